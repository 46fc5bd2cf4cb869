#!/usr/bin/env bash
# Builds corvix and runs it on a sample package, in a scratch working
# directory (build/demo) so that the ./tmp the tool clears is its own.
# Usage: scripts/demo.sh [package]   (default: examples/sample-v1.2.zip)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only what building corvix needs; scripts/check.sh installs the test tools.
"$root/scripts/setup.sh" native
package=$(realpath "${1:-$root/examples/sample-v1.2.zip}")

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORVIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target corvix -j "$(nproc)" >/dev/null

work="$root/build/demo"
mkdir -p "$work"
cd "$work"
echo "\$ corvix $package    (in $work)"
status=0
"$root/build/release/cmd/corvix/corvix" "$package" || status=$?
echo "exit status: $status"
echo "--- last records of $work/backupfile.log:"
tail -n 25 backupfile.log
