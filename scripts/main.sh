#!/usr/bin/env bash
# The main job: builds the host and Windows builds, writes the release
# (archives, wheels, NuGet and Debian packages, SHA256SUMS) into
# build/release, and shows `zentor status` twice: on this machine, through
# the Linux library, and then on the simulated machine, through the
# simulated library.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
for preset in host windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" >/dev/null
done
bash scripts/release.sh

echo "== zentor status: this machine, through the Linux library"
build/host/zentor status
echo "== zentor status: the simulated machine, through the simulated library (kept in a file of the demo's own)"
ZENTOR_SIM_STATE=build/demo/machine.json \
    build/host/zentor --library build/host/simulated/libZentorOptimizerSimulated.so.1 status
