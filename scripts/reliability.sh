#!/usr/bin/env bash
# The figures of docs/reliability.md that a plain host build gives: builds
# it, runs the leak check and the soaks (the host suite's leak_check, soak,
# linux.soak and, on a dummy X server, linux.gamma_soak) and prints their
# tables, then the Linux library's bounds against a misbehaving desktop
# and driver (bench/host_bounds.py), with the date and the commit they are
# of. Exits non-zero when one fails.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset host >/dev/null
cmake --build --preset host -j2 >/dev/null
commit=$(git rev-parse --short HEAD 2>/dev/null || echo "not a git checkout")
git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
echo "Run: \`bash scripts/reliability.sh\`, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit"
# ctest prefixes each line of a test's output with the test's number.
ctest --preset host -R '^(leak_check|soak|linux\.soak|linux\.gamma_soak)$' -V |
    sed -nE 's/^[0-9]+: //p' |
    grep -E '^\||^[0-9]+ cycles in|^heap in use|^anonymous resident|^open descriptors|^NVML:|^steady|GREW'
echo
/usr/bin/python3 bench/host_bounds.py --library build/host/libZentorOptimizer.so.1 \
    --stand-in-nvml build/host/tests/linux/nvml
