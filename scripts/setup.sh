#!/usr/bin/env bash
# Installs the Debian packages that building and testing corvix need, when
# they are missing. Safe to run again: with everything present it only checks.
set -euo pipefail

packages=(
  # native build
  g++ cmake ninja-build pkg-config
  zlib1g-dev libisal-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev googletest
  # Windows cross build and its test runs
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  # tests and benchmarks: archives made by real tools, format check
  python3 zip unzip p7zip-full libarchive-tools time clang-format
)

missing=()
for p in "${packages[@]}"; do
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
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
