#!/usr/bin/env bash
# The benchmarks: builds the host build, runs the suite with repetitions
# (interleaved, so that a change in the machine's load spreads over all of
# them), and checks the targets: the transform's ratio to the bare pow
# calls, allocations and platform calls per export, per-path growth of
# grabMainScreen; then the Linux library: its GPU queries over the stand-in
# NVML and zentor gpu as a process, its scaling exports on mutter, and its
# gamma exports on a dummy X server beside xrandr, whose X round trips must
# be the same on every call. Exits non-zero when one is missed.
# Extra arguments go to the benchmark programs (e.g. --benchmark_filter=GPU).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target zentor_bench zentor_linux_bench linux_gamma_bench >/dev/null

run() {
    "$@" --benchmark_repetitions="${ZENTOR_BENCH_REPETITIONS:-10}" \
        --benchmark_enable_random_interleaving=true \
        --benchmark_out_format=json 2>/dev/null
}
results=build/host/bench/results.json
linux_results=build/host/bench/linux_results.json
run build/host/bench/zentor_bench --benchmark_out="$results" "$@"
# The Linux library finds the stand-in NVML as it would find the driver's.
LD_LIBRARY_PATH=build/host/tests/linux/nvml \
    run build/host/bench/zentor_linux_bench --benchmark_out="$linux_results" "$@"
commit=$(git rev-parse --short HEAD 2>/dev/null || echo "not a git checkout")
git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
echo "Run: \`bash scripts/bench.sh\`, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit"
echo "Machine: $(nproc) cores (nproc), CPU \"$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')\"," \
    "g++ $(g++ -dumpfullversion), Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo '(version unknown)')"
echo
python3 bench/report.py "$results" "$linux_results" --markdown build/host/bench/results.md

# The Linux library's scaling exports on the real service: mutter on a
# dummy X server of the run's own, and nested on one.
cmake --build --preset host -j "$(nproc)" --target ZentorOptimizer mark_panel >/dev/null
echo
/usr/bin/python3 bench/display_config_bench.py --library build/host/libZentorOptimizer.so.1 \
    --mark-panel build/host/tests/linux/mark_panel
echo
echo "The Linux library's gamma family on a dummy Xorg of its own (build/host/bench/linux_gamma_bench):"
echo
build/host/bench/linux_gamma_bench
