#!/usr/bin/env bash
# Builds both Debian packages from a finished build, checks the desktop files, unpacks the
# packages and runs what they hold.
#
#   check_packages.sh SOURCE_DIR BUILD_DIR LINTIAN(yes|no) MAN_PAGES(yes|no) WINDOW(yes|no)
#
# Exits 77 (skipped, with the reason) when a tool is missing or the build is not complete:
# the packages are made from the built files, so every target must be built first.
set -euo pipefail
source_dir=$1 build_dir=$2 run_lintian=$3 man_pages=$4 window=$5 expected_version=$6

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

tools="cpack dpkg-deb dpkg-shlibdeps fakeroot desktop-file-validate appstreamcli rsvg-convert"
[ "$run_lintian" = yes ] && tools="$tools lintian"
for tool in $tools; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh test installs it)"
done

needed=("$build_dir/cli/quendal-batch" "$build_dir/packaging/quendal-batch/changelog.gz")
[ "$man_pages" = yes ] && needed+=("$build_dir/cli/quendal-batch.1.gz")
if [ "$window" = yes ]; then
  needed+=("$build_dir/app/quendal" "$build_dir/packaging/quendal/changelog.gz")
  [ "$man_pages" = yes ] && needed+=("$build_dir/app/quendal.1.gz")
fi
for file in "${needed[@]}"; do
  [ -e "$file" ] || skip "$file is not built (build every target first)"
done

assets=$source_dir/app/assets
echo "== desktop entry and metainfo"
desktop-file-validate "$assets/quendal.desktop"
grep -qx 'Exec=quendal %f' "$assets/quendal.desktop" || fail "Exec= does not pass a folder"
if [ "$window" = yes ]; then
  appstreamcli validate --no-net --pedantic "$build_dir/app/org.example.quendal.metainfo.xml"
fi
rsvg-convert --width 16 --height 16 "$assets/quendal.svg" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== packages"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
batch_deb=$(echo "$work"/quendal-batch_*.deb)
window_deb=$(echo "$work"/quendal_*.deb)
[ -f "$batch_deb" ] || fail "no quendal-batch package"

# The command-line package needs no Qt.
depends=$(dpkg-deb -f "$batch_deb" Depends)
echo "quendal-batch depends on: $depends"
case "$depends" in *qt* | *Qt*) fail "quendal-batch depends on Qt" ;; esac

# Unpacks a package and checks that it holds every listed file.
unpack() {
  local deb=$1 into=$2
  shift 2
  dpkg-deb -x "$deb" "$into"
  local file
  for file in "$@"; do
    [ -e "$into/$file" ] || fail "$(basename "$deb") lacks /$file"
  done
}

batch_files=(usr/bin/quendal-batch usr/share/doc/quendal-batch/copyright
  usr/share/doc/quendal-batch/changelog.gz usr/share/bash-completion/completions/quendal-batch
  usr/share/zsh/vendor-completions/_quendal-batch
  usr/share/fish/vendor_completions.d/quendal-batch.fish)
[ "$man_pages" = yes ] && batch_files+=(usr/share/man/man1/quendal-batch.1.gz)
unpack "$batch_deb" "$work/batch" "${batch_files[@]}"
version=$("$work/batch/usr/bin/quendal-batch" --version)
[ "$version" = "quendal-batch $expected_version" ] || fail "unpacked quendal-batch --version says '$version'"
echo "unpacked: $version"

if [ "$window" = yes ]; then
  [ -f "$window_deb" ] || fail "no quendal package"
  window_files=(usr/bin/quendal usr/share/applications/quendal.desktop
    usr/share/metainfo/org.example.quendal.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/quendal.svg usr/share/doc/quendal/copyright)
  for size in 16 22 24 32 48 64 128 256; do
    window_files+=("usr/share/icons/hicolor/${size}x${size}/apps/quendal.png")
  done
  [ "$man_pages" = yes ] && window_files+=(usr/share/man/man1/quendal.1.gz)
  unpack "$window_deb" "$work/window" "${window_files[@]}"
  version=$("$work/window/usr/bin/quendal" --version)
  [ "$version" = "quendal $expected_version" ] || fail "unpacked quendal --version says '$version'"
  echo "unpacked: $version"
fi

if [ "$run_lintian" = yes ]; then
  echo "== lintian"
  # Errors fail the test; warnings and notes are shown.
  status=0
  report=$(lintian --fail-on error "$work"/*.deb 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors"
fi
echo "packages are fine"
