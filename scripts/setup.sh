#!/usr/bin/env bash
# Installs the Debian packages that building and testing corvix need, when
# they are missing. Safe to run again: with everything present it only checks.
#
# Usage: scripts/setup.sh [SET...]     (default: all)
#   native    build corvix on Linux (what scripts/demo.sh needs)
#   test      the tests: GoogleTest, archives made by real tools, format check
#   windows   the Windows cross build and its test runs under Wine
#   release   the release archives' checks (scripts/release.sh)
#   all       every set above (what scripts/check.sh needs)
set -euo pipefail

native=(g++ cmake ninja-build zlib1g-dev libisal-dev)
test=(libgtest-dev libgmock-dev googletest
  # toml++: the second TOML reader the differential fuzz target checks ours against
  libtomlplusplus-dev
  python3 zip unzip p7zip-full libarchive-tools time clang-format
  # setfacl: working directories with a default access list
  acl)
windows=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  # a virtual display, where a console of corvix.exe's own gets a window
  xvfb xauth)
release=(python3 unzip lintian)

[ $# -gt 0 ] || set -- all
packages=()
# Recommended packages are left out (a compiler's recommend pulls in image
# libraries, for one) except for Wine, whose recommended libraries (GnuTLS
# behind its crypto DLLs, among others) the Windows test runs may load.
recommends=--no-install-recommends
for set in "$@"; do
  case $set in
    native) packages+=("${native[@]}") ;;
    test) packages+=("${native[@]}" "${test[@]}") ;;
    windows)
      packages+=("${native[@]}" "${windows[@]}")
      recommends=
      ;;
    release) packages+=("${release[@]}") ;;
    all)
      packages+=("${native[@]}" "${test[@]}" "${windows[@]}" "${release[@]}")
      recommends=
      ;;
    *)
      echo "setup: unknown set '$set' (native, test, windows, release, all)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq $recommends "${missing[@]}" >/dev/null
