#!/usr/bin/env bash
# Builds corvix and runs it on a sample package, in a scratch working
# directory (build/demo) so that the ./tmp the tool clears is its own.
# It builds in build/native, the tree of the README's "Building by hand".
# Usage: scripts/demo.sh [package]   (default: examples/sample-v1.2.zip)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only what building corvix needs; scripts/check.sh installs the test tools.
"$root/scripts/setup.sh" native
package=$(realpath "${1:-$root/examples/sample-v1.2.zip}")
build="$root/build/native"

# A new tree is made without the tests, whose libraries the demo does not
# install; a tree made before keeps its settings.
configure=(cmake -S "$root" -B "$build" -G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  configure+=(-DCORVIX_BUILD_TESTS=OFF)
fi
echo "== configuring $build"
"${configure[@]}"
echo "== building corvix (a few minutes the first time)"
cmake --build "$build" --target corvix -j "$(nproc)"
corvix="$build/cmd/corvix/corvix"
echo "== built $corvix"

work="$root/build/demo"
mkdir -p "$work"
cd "$work"
echo
echo "\$ corvix $package    (in $work)"
status=0
"$corvix" "$package" || status=$?
echo "exit status: $status"
echo "--- last records of $work/backupfile.log:"
tail -n 25 backupfile.log
echo
echo "corvix is $corvix"
