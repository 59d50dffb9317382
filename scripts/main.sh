#!/usr/bin/env bash
# The main job: builds the host and Windows builds, writes the release
# (archives, wheels, NuGet and Debian packages, SHA256SUMS) into
# build/release, and shows `zentor status`
# on this machine (on Linux, the simulated machine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
for preset in host windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" >/dev/null
done
bash scripts/release.sh

# The simulated machine, kept in a file of the demo's own across its runs.
ZENTOR_SIM_STATE=build/demo/machine.json build/host/zentor status
