#!/usr/bin/env bash
# Builds everything the tests need (the plug-ins included) and runs the whole test suite.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTOR_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" "$build"
cmake --build "$build" --target vantor_tests -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
