#!/usr/bin/env bash
# Every test: both builds compiled with warnings as errors, the host suite
# over the simulated machine (plain, with the leak check under memcheck and
# the soak, and under AddressSanitizer and UndefinedBehaviorSanitizer), a
# bounded fuzz run of the exports, the Windows DLL's checks and its runs
# under Wine, the consumer projects on both install trees, the release
# (archives, wheels, NuGet and Debian packages, each installed and used),
# and two Windows builds in two folders compared byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
for preset in host host-asan host-fuzz windows; do
    echo "== $preset: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: tests"
    ctest --preset "$preset" -j "$jobs"
done
echo "== release"
bash scripts/release.sh
echo "== release packages, installed with each ecosystem's tools"
/usr/bin/python3 tests/check_packages.py --release build/release --work build/packages-check \
    --version "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/host/CMakeCache.txt)"
echo "== reproducible Windows build"
bash scripts/check-reproducible.sh
