# Installs, with apt-get, the Debian packages a task needs that are not there yet.
# Usage (sourced or run): scripts/deps.sh build|test|run|bench ...
set -euo pipefail

quendal_packages() {
  local build="g++ cmake ninja-build pkgconf libicu-dev libpcre2-dev qt6-base-dev qt6-base-dev-tools libgtest-dev libgmock-dev"
  # Man pages from --help, the Debian packages, and the checks of the desktop files, the
  # JSON output and the shell completions.
  local packaging="help2man dpkg-dev fakeroot lintian appstream desktop-file-utils librsvg2-bin python3 bash-completion"
  case "$1" in
    build) echo "$build" ;;
    # Samba's server and client check the attribute word as a Windows client sees it.
    test) echo "$build clang-format clang libclang-rt-14-dev attr xvfb xauth fonts-dejavu-core xfsprogs patch samba smbclient $packaging" ;;
    run) echo "$build fonts-dejavu-core" ;;
    bench) echo "$build hyperfine rename mmv sd rpl perl time sed coreutils attr" ;;
    *) echo "unknown package set: $1" >&2; return 2 ;;
  esac
}

quendal_missing() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
  done
}

quendal_install() {
  local wanted="" set missing
  for set in "$@"; do wanted="$wanted $(quendal_packages "$set")"; done
  # shellcheck disable=SC2086
  missing=$(quendal_missing $wanted | sort -u | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  echo "Installing: $missing" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  quendal_install "$@"
fi
