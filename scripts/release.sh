#!/usr/bin/env bash
# Builds the release archives into build/dist:
#   corvix-<version>-Linux-x86_64.tar.gz and corvix_<version>-<revision>_amd64.deb
#   corvix-<version>-Windows-x86_64.zip (a self-contained corvix.exe and the README)
# then checks that corvix.exe imports only system DLLs and carries its version
# resource and manifest, that lintian finds nothing wrong with the .deb, that
# the installed Linux corvix reports the sample package, and that a program
# built against the installed library (examples/embed) does too.
#
# The command is built hardened (CMake option CORVIX_HARDEN, on by default):
# the checks below read that back from the .deb's binary and corvix.exe.
#
# Usage: scripts/release.sh                   Release builds in build/release-*
#        scripts/release.sh LINUX_DIR WIN_DIR  package these built trees instead
#                                              (the test command does this)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" native windows release
jobs=$(nproc)
dist="$root/build/dist"
rm -rf "$dist"
mkdir -p "$dist"

if [ $# -eq 2 ]; then
  linux_build=$(realpath "$1")
  windows_build=$(realpath "$2")
else
  linux_build="$root/build/release-linux"
  windows_build="$root/build/release-windows"
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$linux_build" -j "$jobs"
  cmake -S . -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVIX_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" >/dev/null
  cmake --build "$windows_build" -j "$jobs"
fi
(cd "$linux_build" && cpack -B "$dist" >/dev/null)
(cd "$windows_build" && cpack -B "$dist" >/dev/null)
rm -rf "$dist/_CPack_Packages"

# corvix.exe must run on a fresh Windows machine: only system DLLs.
exe="$windows_build/cmd/corvix/corvix.exe"
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|shell32|advapi32|msvcrt|ucrtbase|ws2_32|ntdll|bcrypt|api-ms-win-.*)\.dll$'
for dll in $imports; do
  if ! [[ $dll =~ $allowed ]]; then
    echo "release: corvix.exe imports $dll, which a fresh Windows machine lacks" >&2
    exit 1
  fi
done

# corvix.exe carries the project's version in its version resource, and its
# manifest (asInvoker, longPathAware), read back from the file itself. The
# checker must also refuse a version the file does not carry.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")
python3 "$root/scripts/exe_resources.py" "$exe" "$version"
if python3 "$root/scripts/exe_resources.py" "$exe" "$version.1" >/dev/null 2>&1; then
  echo "release: the resource check accepted a version corvix.exe does not carry" >&2
  exit 1
fi

# corvix.exe keeps DEP (NX), ASLR and high-entropy ASLR: the PE header's
# DllCharacteristics has NX_COMPAT (0x100), DYNAMIC_BASE (0x40) and
# HIGH_ENTROPY_VA (0x20).
characteristics=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^DllCharacteristics\s*//p')
if (((0x$characteristics & 0x160) != 0x160)); then
  echo "release: corvix.exe lacks NX, ASLR or high-entropy ASLR (DllCharacteristics $characteristics)" >&2
  exit 1
fi

# The .deb passes lintian: no error and no warning (lintian prints them), and
# no hardening tag at any level (those are informational).
lintian_out=$(lintian --display-info --fail-on error,warning "$dist"/corvix_*_amd64.deb) || {
  echo "$lintian_out"
  exit 1
}
if grep -q 'hardening' <<<"$lintian_out"; then
  echo "$lintian_out"
  echo "release: lintian finds the .deb's binary not hardened" >&2
  exit 1
fi

# The command in the .deb: relocations resolved at start-up and read-only
# afterwards (BIND_NOW, GNU_RELRO), position-independent, fortified, and no
# compiler identification left in it.
deb_root="$root/build/release-deb"
rm -rf "$deb_root"
dpkg-deb -x "$dist"/corvix_*_amd64.deb "$deb_root"
bin="$deb_root/usr/bin/corvix"
readelf -dW "$bin" | grep 'BIND_NOW' >/dev/null &&
  readelf -lW "$bin" | grep 'GNU_RELRO' >/dev/null &&
  readelf -hW "$bin" | grep 'Type:.*DYN' >/dev/null &&
  readelf --dyn-syms -W "$bin" | grep '__[a-z_]*_chk' >/dev/null &&
  ! readelf -SW "$bin" | grep ' \.comment ' >/dev/null || {
  echo "release: $bin is not built hardened:" >&2
  readelf -dlSW "$bin" | grep -E 'FLAGS|RELRO|\.comment|Type:' >&2
  exit 1
}

# The installed corvix, from the .tar.gz, reports a sample package.
check="$root/build/release-check"
rm -rf "$check"
mkdir -p "$check/prefix" "$check/run"
tar -xzf "$dist"/corvix-*-Linux-*.tar.gz -C "$check/prefix" --strip-components=1
gzip -t "$check/prefix/share/man/man1/corvix.1.gz"
test -f "$check/prefix/share/bash-completion/completions/corvix"
# The archive is no Debian package: no Debian-only files. Its README names
# what the command needs at run time.
if tar -tzf "$dist"/corvix-*-Linux-*.tar.gz | grep 'changelog.Debian\|/lintian/' >/dev/null; then
  echo "release: the .tar.gz carries files only a .deb needs" >&2
  exit 1
fi
grep -q '^#* Runtime dependencies' "$check/prefix/share/doc/corvix/README.md"
dpkg-deb --contents "$dist"/corvix_*_amd64.deb |
  grep './usr/share/doc/corvix/changelog.Debian.gz' >/dev/null
(cd "$check/run" && "$check/prefix/bin/corvix" "$root/examples/sample-v1.4.zip" >report.txt)
grep -q '"master": "AA:BB:CC:00:00:21"' "$check/run/report.txt" || {
  echo "release: the installed corvix did not report the sample package" >&2
  cat "$check/run/report.txt" "$check/run/backupfile.log" >&2
  exit 1
}
dpkg-deb --contents "$dist"/corvix_*_amd64.deb | grep './usr/bin/corvix' >/dev/null
unzip -l "$dist"/corvix-*-Windows-*.zip | grep 'corvix.exe' >/dev/null

# A program built against the installed library (cmake --install of the
# Linux build, then examples/embed as a project of its own) reports the
# sample in a directory it names.
embed="$root/build/embed-check"
rm -rf "$embed"
mkdir -p "$embed/run"
cmake --install "$linux_build" --prefix "$embed/prefix" >/dev/null
test -f "$embed/prefix/include/corvix/corvix.hpp"
cmake -S "$root/examples/embed" -B "$embed/build" -G Ninja -DCMAKE_PREFIX_PATH="$embed/prefix" >/dev/null
cmake --build "$embed/build" >/dev/null
"$embed/build/corvix_embed" "$root/examples/sample-v1.4.zip" "$embed/run" >"$embed/out.txt"
grep -qx "embed: reported master=AA:BB:CC:00:00:21 backup=AA:BB:CC:00:00:22 log=$embed/run/backupfile.log" \
  "$embed/out.txt" && grep -q '"master": "AA:BB:CC:00:00:21"' "$embed/out.txt" &&
  test -d "$embed/run/tmp/userdata" || {
  echo "release: the program built against the installed library did not report the sample" >&2
  cat "$embed/out.txt" >&2
  exit 1
}
# The release archives carry the command alone.
if tar -tzf "$dist"/corvix-*-Linux-*.tar.gz | grep -q 'include/corvix\|lib/cmake'; then
  echo "release: the archive carries the library for programs" >&2
  exit 1
fi

echo "release archives in $dist:"
ls -1 "$dist"
