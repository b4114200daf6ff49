#!/usr/bin/env bash
# A power cut in the middle of a run, then --undo: on a small XFS image that also holds the
# state folder (so the journal is cut with the files), quendal-batch renames, sets attribute
# bits on, or rewrites the contents of many files; the file system is shut down the way a
# power cut stops it (its log is flushed, data still in memory is lost) at several moments
# of the run, mounted again, and `--undo` must give back the tree exactly as it was before
# the run: the same names, contents, mode bits and user.DOSATTRIB values, no temporary file
# and no keep folder left, and an undo that exits 0 and warns of nothing.
#
# The undo itself is cut too: an undo of each kind of run, cut the same way, is finished by
# the next one, and the tree must be the one before the run in the same way.
#
# The moments are fractions of a measured run, so that some cuts fall while the run works;
# each case tells how many files the run had changed on the disk when the power went.
#
# Usage: power_cut_undo_test.sh PROGRAM
# Environment:
#   QUENDAL_POWER_CUT_NAMES  how many files to rename and to change the bits of (default 3000)
#   QUENDAL_POWER_CUT_TEXTS  how many files to rewrite (default 400)
#   QUENDAL_POWER_CUT_KINDS  the kinds of run to cut (default "names bits texts undo-names
#                            undo-bits undo-texts")
#   QUENDAL_POWER_CUT_MOMENTS the moments to cut at instead of the table below, e.g.
#                            "25 %,30 %,5 ms"
#   QUENDAL_POWER_CUT_KEEP   a folder where each failing case leaves its journals (after the
#                            cut and after the undo), snapshots and logs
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

PROGRAM=${1:?usage: power_cut_undo_test.sh PROGRAM}
name_files=${QUENDAL_POWER_CUT_NAMES:-3000}
text_files=${QUENDAL_POWER_CUT_TEXTS:-400}
# A run or an undo of these files takes well under a second, also under the sanitizers; the
# limit only ends one that hangs, so it is far from anything a busy machine needs.
program_limit=300

[ "$(id -u)" -eq 0 ] || skip "mounting a file system image needs root"
[ -e /dev/loop-control ] || skip "no loop devices here (/dev/loop-control is missing)"
for tool in mkfs.xfs xfs_io mount umount mountpoint getfattr md5sum timeout; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/deps.sh test installs xfsprogs and attr)"
done
if ! grep -qw xfs /proc/filesystems; then
  modprobe xfs 2>/dev/null || true
  grep -qw xfs /proc/filesystems || skip "this kernel has no XFS (modprobe xfs did not load it)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quendal-power-cut-undo.XXXXXX")
mnt=$work/mnt
cleanup() {
  if mountpoint -q "$mnt"; then
    umount "$mnt" || umount -l "$mnt" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$mnt"

# The runs, by kind; each works below $mnt/data. An undo-KIND run is the undo of a whole
# run of KIND, made first; the undo after the cut finishes it.
declare -A run_args=(
  [names]="-s $mnt/data/names --replace file --with doc --case upper"
  [bits]="-s $mnt/data/names --set h --clear ar"
  [texts]="-s $mnt/data/texts --replace-in-file alpha --with-in-file omega --in-file-case-sensitive"
  [undo-names]="--undo"
  [undo-bits]="--undo"
  [undo-texts]="--undo"
)
read -r -a kinds <<<"${QUENDAL_POWER_CUT_KINDS:-names bits texts undo-names undo-bits undo-texts}"

# The moments of the cut: "N ms" after the start, or "N %" of the measured run.
cuts=(
  "0 ms"
  "3 ms"
  "20 %"
  "40 %"
  "60 %"
  "80 %"
  "150 %"
)
if [ -n "${QUENDAL_POWER_CUT_MOMENTS:-}" ]; then
  IFS=, read -r -a cuts <<<"$QUENDAL_POWER_CUT_MOMENTS"
fi

# Cases that are known not to be undone exactly, as "KIND N UNIT" (e.g. "names 40 %"): they
# are run and told, but do not fail the test.
known=()

mount_image() {
  mount -o loop "$work/image" "$mnt" 2>"$work/mount.log"
}

# The image every case starts from, made once: the state folder and a tree of files of
# several kinds of names and bits, all durable before any run.
make_template() {
  truncate -s 300M "$work/template"
  mkfs.xfs -q -f "$work/template" >"$work/mkfs.log" 2>&1 || skip "mkfs.xfs failed: $(cat "$work/mkfs.log")"
  mount -o loop "$work/template" "$mnt" 2>"$work/mount.log" ||
    skip "cannot mount an image through a loop device here: $(cat "$work/mount.log")"
  mkdir -m 700 "$mnt/state"
  mkdir -p "$mnt/data/names" "$mnt/data/texts"
  awk -v files="$name_files" -v dir="$mnt/data/names" 'BEGIN {
    for (i = 0; i < files; i++) {
      folder = dir "/" (i % 4) (i % 8 < 4 ? "" : "/deep")
      if (i < 8) system("mkdir -p \"" folder "\"")
      name = (i % 10 == 9) ? "my file " i ".txt" : "file_" i ".txt"
      printf "file %d\n", i > (folder "/" name)
      close(folder "/" name)
    }
  }'
  # Bits to start from: archive on some, archive and read-only on others, system on
  # others, none (no user.DOSATTRIB at all) on the rest.
  "$PROGRAM" -q -y --no-journal -s "$mnt/data/names" -n '*1.txt' --set a
  "$PROGRAM" -q -y --no-journal -s "$mnt/data/names" -n '*2.txt' --set ar
  "$PROGRAM" -q -y --no-journal -s "$mnt/data/names" -n '*3.txt' --set s
  mkdir -p "$mnt/data/texts"/{0,1,2}
  awk -v files="$text_files" -v dir="$mnt/data/texts" 'BEGIN {
    for (i = 0; i < files; i++) {
      name = dir "/" (i % 3) "/text_" i ".txt"
      line = "alpha " i ": a line of text with a word to replace\n"
      size = 4096 * (1 + i % 16)
      text = ""
      while (length(text) < size) text = text line
      printf "%s", substr(text, 1, size) > name
      close(name)
    }
  }'
  chmod 600 "$mnt/data/texts/1/text_1.txt"
  umount "$mnt"
}

# Puts the template's tree back on the image and mounts it.
reset_image() {
  cp --sparse=always "$work/template" "$work/image"
  mount_image || fail "cannot mount the image: $(cat "$work/mount.log")"
}

# The power cut: the log is written, everything else in memory is lost.
cut_power() {
  xfs_io -x -c "shutdown -f" "$mnt"
}

remount() {
  umount "$mnt"
  mount_image || fail "cannot mount the image again: $(cat "$work/mount.log")"
}

# What is compared, one line a fact, each line starting with the path it is about: every
# entry's type and mode bits, every file's contents and user.DOSATTRIB value.
snapshot() {
  (
    cd "$mnt/data"
    find . -mindepth 1 -printf '%P\ttype %y mode %m\n'
    find . -type f -print0 | xargs -0 -r md5sum | sed -E 's|^([0-9a-f]+)  \./(.*)$|\2\tmd5 \1|'
    # (getfattr fails on the files that have no such attribute)
    { getfattr -R -P -n user.DOSATTRIB -e hex . 2>/dev/null || true; } |
      awk '/^# file: / { path = substr($0, 9) } /^user\.DOSATTRIB=/ { print path "\tdosattrib " substr($0, 16) }'
  ) | LC_ALL=C sort
}

# How many files changed from snapshot $1 to snapshot $2: the paths with a fact only one of
# them has, counted on the side that has more (a rename counts once, a word removed too).
changed_paths() {
  local gained lost
  gained=$(LC_ALL=C comm -13 "$1" "$2" | cut -f1 | LC_ALL=C sort -u | wc -l)
  lost=$(LC_ALL=C comm -23 "$1" "$2" | cut -f1 | LC_ALL=C sort -u | wc -l)
  echo $((gained > lost ? gained : lost))
}

# How many files of snapshot $3 an attribute write left halfway: the mode as in snapshot
# $2 (the uncut run's), the stored word as in snapshot $1, both of which differ.
half_written() {
  awk -F'\t' '
    FNR == 1 { file++ }
    { split($2, words, " "); fact[file, $1, words[1]] = $2; paths[$1] = 1 }
    END {
      n = 0
      for (p in paths) {
        if (fact[3, p, "type"] == fact[2, p, "type"] && fact[2, p, "type"] != fact[1, p, "type"] &&
            fact[3, p, "dosattrib"] == fact[1, p, "dosattrib"] &&
            fact[1, p, "dosattrib"] != fact[2, p, "dosattrib"]) n++
      }
      print n
    }' "$1" "$2" "$3"
}

# Temporary files and keep folders anywhere on the image, and keep folders of runs.
leftovers() {
  find "$mnt" \( -name '.quendal-*' -o -name '*.keep' -o -name '*.$$$' \) -print
}

# Puts the template's tree back, snapshots it in $work/before, and for an undo-KIND makes
# a whole run of KIND, durably; the tree the run to cut starts from is in $work/start.
prepare() {
  local kind=$1
  reset_image
  snapshot >"$work/before"
  if [ "${kind#undo-}" != "$kind" ]; then
    start_run "${kind#undo-}"
    wait "$run_pid" || fail "the ${kind#undo-} run itself failed: $(cat "$work/run.log")"
    sync -f "$mnt"
  fi
  snapshot >"$work/start"
}

# Starts a run of `kind`, returns its pid in $run_pid.
start_run() {
  local kind=$1
  # In a subshell of its own, which tells the signal that ended the run (SIGBUS, when the
  # journal's mapping goes with the file system) in the run's log.
  # shellcheck disable=SC2086 # the arguments are words
  (
    XDG_STATE_HOME=$mnt/state timeout "$program_limit" "$PROGRAM" -q -y ${run_args[$kind]}
    exit $?
  ) >"$work/run.log" 2>&1 &
  run_pid=$!
}

now_ms() {
  echo $(($(date +%s%N) / 1000000))
}

# The length of an uncut run of `kind` in ms (the shorter of two: the machine may be busy),
# and how many paths it changes.
measure() {
  local kind=$1 start end
  run_ms=
  for _ in 1 2; do
    prepare "$kind"
    start=$(now_ms)
    start_run "$kind"
    wait "$run_pid" || fail "the $kind run itself failed: $(cat "$work/run.log")"
    end=$(now_ms)
    if [ -z "$run_ms" ] || [ $((end - start)) -lt "$run_ms" ]; then
      run_ms=$((end - start))
    fi
    sync -f "$mnt"
    snapshot >"$work/after"
    run_changes=$(changed_paths "$work/start" "$work/after")
    umount "$mnt"
  done
}

is_known() {
  local case=$1 entry
  for entry in "${known[@]}"; do
    [ "$entry" = "$case" ] && return 0
  done
  return 1
}

failures=0
known_seen=0
mid_run=0
# One case: the run of `kind` cut `amount unit` after its start, then undone.
run_case() {
  local kind=$1 amount=$2 unit=$3 delay_ms undo_rc=0 undone on_disk problems=()
  if [ "$unit" = "%" ]; then
    delay_ms=$((run_ms * amount / 100))
  else
    delay_ms=$amount
  fi
  prepare "$kind"
  start_run "$kind"
  if [ "$delay_ms" -gt 0 ]; then
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  fi
  cut_power
  local run_rc=0
  wait "$run_pid" 2>/dev/null || run_rc=$?  # (a run killed by SIGBUS is told below)
  remount
  snapshot >"$work/cut"
  on_disk=$(changed_paths "$work/start" "$work/cut")
  if [ "$on_disk" -gt 0 ] && [ "$on_disk" -lt "$run_changes" ]; then
    mid_run=$((mid_run + 1))
  fi
  rm -rf "$work/journals"
  cp -r "$mnt/state/quendal/runs" "$work/journals" 2>/dev/null || mkdir "$work/journals"

  XDG_STATE_HOME=$mnt/state timeout "$program_limit" "$PROGRAM" -y --undo >"$work/undo.log" 2>&1 || undo_rc=$?
  sync -f "$mnt"
  snapshot >"$work/undone"

  if [ "$undo_rc" -ne 0 ]; then
    # A run cut before it changed anything, or an undo that ended before the cut, leaves
    # nothing to undo, which undo tells.
    if ! { cmp -s "$work/before" "$work/cut" && [ "$(wc -l <"$work/undo.log")" -eq 1 ] &&
      grep -q ': no run to undo in ' "$work/undo.log"; }; then
      problems+=("undo exited $undo_rc")
    fi
  elif grep -v -e 'was cut short when the run was stopped; its change was never made$' \
    "$work/undo.log" | sed -E 's/, 0 skipped$//' |
    grep -Eiq 'warn|skip|not undone|cannot|error|fail|damag|broken|changed since|in use'; then
    problems+=("undo warned")
  fi
  undone=$(changed_paths "$work/before" "$work/undone")
  if ! cmp -s "$work/before" "$work/undone"; then
    problems+=("the tree differs from before the run")
  fi
  if [ -n "$(leftovers)" ]; then
    problems+=("left behind: $(leftovers | sed "s|^$mnt/||" | head -5 | tr '\n' ' ')")
  fi

  local case="$kind $amount $unit"
  local halfway
  halfway=$(half_written "$work/start" "$work/after" "$work/cut")
  printf '%-10s cut at %5s %-2s (%4d ms): %4d of %d changed on the disk%s, run exit %d; undo exit %d: %s\n' \
    "$kind" "$amount" "$unit" "$delay_ms" "$on_disk" "$run_changes" \
    "$([ "$halfway" -eq 0 ] || echo " ($halfway attribute write halfway)")" "$run_rc" "$undo_rc" \
    "$(tail -n 1 "$work/undo.log")"
  if [ "${#problems[@]}" -gt 0 ]; then
    if is_known "$case"; then
      echo "  KNOWN FINDING (not failing): ${problems[*]}"
      known_seen=$((known_seen + 1))
    else
      echo "  FAILED: ${problems[*]}"
      failures=$((failures + 1))
    fi
    echo "  undo said:"
    sed 's/^/    /' "$work/undo.log" | head -20
    echo "  differences from before the run ($undone paths; < before, > after undo):"
    diff "$work/before" "$work/undone" | grep '^[<>]' | head -20 | sed 's/^/    /' || true
    echo "  the journals' last lines after the cut:"
    for journal in "$work/journals"/*.journal; do
      [ -e "$journal" ] || continue
      echo "    $(basename "$journal") (a run of zero bytes shown as <0 x N>):"
      tail -n 6 "$journal" | awk '{
        out = ""
        while (match($0, /\0+/)) {
          out = out substr($0, 1, RSTART - 1) "<0 x " RLENGTH ">"
          $0 = substr($0, RSTART + RLENGTH)
        }
        print "      " substr(out $0, 1, 200)
      }'
    done
    if [ -n "${QUENDAL_POWER_CUT_KEEP:-}" ]; then
      local kept="$QUENDAL_POWER_CUT_KEEP/$kind-$amount-${unit/\%/pct}"
      mkdir -p "$kept"
      cp -r "$work/journals" "$kept/journals-after-the-cut"
      cp -r "$mnt/state/quendal/runs" "$kept/journals-after-the-undo"
      cp "$work/before" "$work/cut" "$work/undone" "$work/undo.log" "$work/run.log" "$kept/"
      echo "  kept in $kept"
    fi
  elif is_known "$case"; then
    echo "  a known finding no longer seen"
  fi
  umount "$mnt"
}

make_template
for kind in "${kinds[@]}"; do
  measure "$kind"
  echo "$kind: an uncut run takes $run_ms ms and changes $run_changes files"
  for cut in "${cuts[@]}"; do
    read -r amount unit <<<"$cut"
    run_case "$kind" "$amount" "$unit"
  done
done

echo "$mid_run of $((${#kinds[@]} * ${#cuts[@]})) cuts fell while the run was changing files"
[ "$mid_run" -gt 0 ] || echo "note: no cut fell mid-run on this machine"
[ "$known_seen" -eq 0 ] || echo "$known_seen known findings seen (not failing)"
[ "$failures" -eq 0 ] || fail "$failures cases were not undone exactly"
echo "PASSED"
