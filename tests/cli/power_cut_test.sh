#!/usr/bin/env bash
# A power cut right after a content run: on a small XFS image, quendal-batch rewrites the
# contents of many files; the file system is then shut down at once the way a power cut
# stops it (its log is flushed, data still in memory is lost), mounted again, and every
# file must hold its old or its new bytes: none empty, none zero-filled, none partial,
# none missing, no temporary file left.
#
# Usage: power_cut_test.sh PROGRAM
# Environment:
#   QUENDAL_POWER_CUT_FILES    how many files (default 300)
#   QUENDAL_POWER_CUT_REWRITE  the rewrite to test instead of PROGRAM's, a shell command
#                              that replaces "alpha" by "omega" in every file below "$DIR"
#                              (e.g. 'find "$DIR" -type f -exec sd -s alpha omega {} +')
# Exit codes: 0 passed, 1 failed, 77 cannot run here (the reason is printed).
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}

PROGRAM=${1:?usage: power_cut_test.sh PROGRAM}
files=${QUENDAL_POWER_CUT_FILES:-300}
# shellcheck disable=SC2016 # expanded by the shell that runs it
rewrite=${QUENDAL_POWER_CUT_REWRITE:-'"$PROGRAM" -q -s -l "$DIR" --replace-in-file alpha --with-in-file omega --in-file-case-sensitive'}
export PROGRAM

[ "$(id -u)" -eq 0 ] || skip "mounting a file system image needs root"
[ -e /dev/loop-control ] || skip "no loop devices here (/dev/loop-control is missing)"
for tool in mkfs.xfs xfs_io mount umount mountpoint cmp; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps.sh test installs xfsprogs)"
done
if ! grep -qw xfs /proc/filesystems; then
  modprobe xfs 2>/dev/null || true
  grep -qw xfs /proc/filesystems || skip "this kernel has no XFS (modprobe xfs did not load it)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quendal-power-cut.XXXXXX")
mnt=$work/mnt
cleanup() {
  if mountpoint -q "$mnt"; then
    umount "$mnt" || umount -l "$mnt" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$mnt" "$work/old" "$work/new"

truncate -s 300M "$work/image"
mkfs.xfs -q -f "$work/image" >"$work/mkfs.log" 2>&1 || skip "mkfs.xfs failed: $(cat "$work/mkfs.log")"
mount -o loop "$work/image" "$mnt" 2>"$work/mount.log" ||
  skip "cannot mount an image through a loop device here: $(cat "$work/mount.log")"

# The files, in three folders, of 4 to 64 KiB; their old and new bytes are kept outside
# the image to compare with. The old ones are made durable before the run, so that what is
# lost can only be the run's doing.
mkdir -p "$work"/{old,new}/{0,1,2}
awk -v files="$files" -v dir="$work" 'BEGIN {
  for (i = 0; i < files; i++) {
    name = (i % 3) "/file_" i ".txt"
    line = "alpha " i ": a line of text with a word to replace\n"
    size = 4096 * (1 + i % 16)
    text = ""
    while (length(text) < size) text = text line
    text = substr(text, 1, size)
    printf "%s", text > (dir "/old/" name)
    gsub(/alpha/, "omega", text)
    printf "%s", text > (dir "/new/" name)
    close(dir "/old/" name)
    close(dir "/new/" name)
    print name
  }
}' >"$work/names"
mapfile -t names <"$work/names"
cp -r "$work/old" "$mnt/data"
sync -f "$mnt"

export DIR=$mnt/data
bash -c "$rewrite" >"$work/run.log" 2>&1 || fail "the rewrite itself failed: $(cat "$work/run.log")"
# The power cut: the log is written, everything else in memory is lost.
xfs_io -x -c "shutdown -f" "$mnt"
umount "$mnt"
mount -o loop "$work/image" "$mnt" 2>"$work/mount.log" || fail "cannot mount the image again: $(cat "$work/mount.log")"

old=0 new=0 empty=0 zeroed=0 partial=0 missing=0
for name in "${names[@]}"; do
  file=$mnt/data/$name
  if [ ! -f "$file" ]; then
    missing=$((missing + 1))
  elif cmp -s "$file" "$work/new/$name"; then
    new=$((new + 1))
  elif cmp -s "$file" "$work/old/$name"; then
    old=$((old + 1))
  elif [ ! -s "$file" ]; then
    empty=$((empty + 1))
  elif [ "$(tr -d '\0' <"$file" | head -c 1 | wc -c)" -eq 0 ]; then
    zeroed=$((zeroed + 1))
  else
    partial=$((partial + 1))
  fi
done
extra=$(find "$mnt/data" -type f | wc -l)
extra=$((extra - files + missing))
echo "after the power cut, of $files files: $new new, $old old, $empty empty," \
  "$zeroed zero-filled, $partial partial, $missing missing; $extra other files"
[ $((empty + zeroed + partial + missing + extra)) -eq 0 ] || fail "files were lost or damaged"
echo "PASSED"
