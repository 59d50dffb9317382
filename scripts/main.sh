#!/usr/bin/env bash
# The main job: builds the host and Windows builds, writes the release
# archives and their SHA256SUMS into build/release, and shows `zentor status`
# on this machine (on Linux, the simulated machine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Tools that read a time stamp take the commit's, not the clock's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH
jobs=$(nproc)
for preset in host windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" >/dev/null
done
bash scripts/release.sh

build/host/zentor status
