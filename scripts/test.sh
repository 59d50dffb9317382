#!/usr/bin/env bash
# Every test: both builds compiled with warnings as errors, the host suite
# (plain and under AddressSanitizer and UndefinedBehaviorSanitizer)
# over the simulated machine, the Windows DLL's checks and its runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
for preset in host host-asan windows; do
    echo "== $preset: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: tests"
    ctest --preset "$preset" -j "$jobs"
done
