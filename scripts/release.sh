#!/usr/bin/env bash
# The release: both builds' archives (ZentorOptimizer-<version>-win64.zip and
# ZentorOptimizer-<version>-linux-x86_64.tar.gz) and SHA256SUMS beside them,
# in build/release. Expects the host and windows presets built.
set -euo pipefail
cd "$(dirname "$0")/.."

rm -rf build/release
for preset in host windows; do
    cmake --build --preset "$preset" --target package >/dev/null
done
# CPack's staging folder, not part of the release.
rm -rf build/release/_CPack_Packages

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/host/CMakeCache.txt)
python3 tests/check_release.py build/release --version "$version" \
    --bindings python/pyproject.toml python/README.md dotnet/README.md dotnet/src/NativeMethods.cs
(cd build/release && sha256sum -c --quiet SHA256SUMS)
