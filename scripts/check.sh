#!/usr/bin/env bash
# Checks the source format, then builds everything and runs every test: the
# native build, a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the Windows cross build with its tests under Wine; then the release
# archives.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" all

# The public corpora of the conformance tests (JSON, TOML, ZIP); the check
# requires them, and the builds below make their tests fail without them.
corpora=$(realpath -m "${CORVIX_CORPORA_DIR:-$root/../shared/corpora}")
for corpus in json toml zip; do
  if [[ ! -d "$corpora/$corpus" ]]; then
    echo "check.sh: the $corpus corpus is missing: no folder $corpora/$corpus (set CORVIX_CORPORA_DIR)" >&2
    exit 1
  fi
done

jobs=$(nproc)
step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

configure_and_test() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCORVIX_WERROR=ON -DCORVIX_BUILD_TESTS=ON \
    -DCORVIX_CORPORA_DIR="$corpora" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

step "source format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

step "native build and tests"
configure_and_test build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo

step "sanitizer build and tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCORVIX_SANITIZE=ON

step "Windows cross build and tests under Wine"
export WINEPREFIX="$root/build/wine" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# One wineserver for the whole run, stopped at the end. Its first start makes
# the prefix; Wine's background services start here with their output in a
# file, so they hold no pipe that CTest waits on.
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd.exe /c exit >"$root/build/wine-start.log" 2>&1 || true
configure_and_test build/windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake"

step "corvix.exe in a console window of its own (Wine on a virtual display)"
# Under the display-less Wine above a new console has no window and these
# tests skip; on a virtual X display (its own prefix and wineserver) they run.
console_log="$root/build/console-test.log"
WINEPREFIX="$root/build/wine-display" xvfb-run -a sh -c \
  'mkdir -p "$WINEPREFIX"; wineserver -p; wine cmd.exe /c exit >/dev/null 2>&1
   status=0; wine "$0" >"$1" 2>&1 || status=$?; wineserver -k; exit $status' \
  build/windows/tests/cli/console_test.exe "$console_log" || {
  cat "$console_log"
  exit 1
}
if grep -q '^\[  SKIPPED \]' "$console_log"; then
  cat "$console_log"
  echo "check: the console tests skipped on the virtual display" >&2
  exit 1
fi

step "release archives from these builds"
"$root/scripts/release.sh" build/native build/windows

step "all checks passed"
