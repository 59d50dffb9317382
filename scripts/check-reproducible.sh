#!/usr/bin/env bash
# Builds the Windows DLL and zentor.exe twice, from copies of this tree in two
# folders of different names and depths, and checks that both builds give
# the same bytes. The copies hold the files git tracks, as they are now.
set -euo pipefail
cd "$(dirname "$0")/.."

work=build/reproducible
rm -rf "$work"
mkdir -p "$work"
trees=("$work/a/src" "$work/other-place/deeper/zentor-src")
for tree in "${trees[@]}"; do
    mkdir -p "$tree"
    git ls-files -z | xargs -0 cp --parents -t "$tree"
    (cd "$tree" &&
        cmake --preset windows -DZENTOR_BUILD_TESTS=OFF >/dev/null &&
        cmake --build --preset windows -j "$(nproc)" --target ZentorOptimizer zentor >/dev/null)
done

status=0
for file in ZentorOptimizer.dll zentor.exe; do
    first=${trees[0]}/build/windows/$file
    second=${trees[1]}/build/windows/$file
    if cmp -s "$first" "$second"; then
        echo "reproducible: $file $(sha256sum "$first" | cut -d' ' -f1)"
    else
        echo "NOT reproducible: $file differs between the two builds"
        cmp -l "$first" "$second" | head -5 || true
        status=1
    fi
done
rm -rf "$work"
exit "$status"
