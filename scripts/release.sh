#!/usr/bin/env bash
# The release, in build/release: both builds' archives
# (ZentorOptimizer-<version>-win64.zip, ZentorOptimizer-<version>-linux-x86_64.tar.gz),
# the Python wheels (win_amd64, manylinux), the NuGet package, the Debian
# packages (libzentoroptimizer1, libzentoroptimizer-dev, zentor) and
# SHA256SUMS over all of them.
#
# Needs the host and windows presets configured and built (scripts/main.sh
# does both) and the tools scripts/install-deps.sh installs. It checks all
# of that before it writes anything, builds the set in a folder of its own
# and checks it there, and only then puts it in place of build/release: a
# release that fails leaves the previous one as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

host=build/host
windows=build/windows
problems=()
for build in "$host" "$windows"; do
    if [[ ! -f $build/CPackConfig.cmake ]]; then
        problems+=("$PWD/$build is not a configured build (cmake --preset ${build#build/})")
    fi
done
for file in "$host/libZentorOptimizer.so.1" "$host/zentor" \
    "$host/bindings/dotnet/ZentorOptimizer.Net.dll" "$host/bindings/dotnet/ZentorOptimizer.Net.xml" \
    "$windows/ZentorOptimizer.dll" "$windows/zentor.exe"; do
    if [[ ! -f $file ]]; then
        problems+=("$PWD/$file is missing (cmake --build --preset $(cut -d/ -f2 <<<"$file"))")
    fi
done
# Debian's own Python, whose build, setuptools and wheel make the wheels.
python=/usr/bin/python3
for module in build setuptools wheel; do
    if ! "$python" -c "import $module" 2>/dev/null; then
        problems+=("$python can't import $module (scripts/install-deps.sh installs it)")
    fi
done
for tool in cpack dpkg-deb dpkg-shlibdeps readelf sha256sum; do
    command -v "$tool" >/dev/null || problems+=("$tool is not installed (scripts/install-deps.sh)")
done
version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2>/dev/null; }
version=$(version "$host")
if [[ -f $windows/CMakeCache.txt && $(version "$windows") != "$version" ]]; then
    problems+=("$host is version $version, $windows version $(version "$windows"): configure both again")
fi
if ((${#problems[@]})); then
    printf 'release: %s\n' "${problems[@]}" >&2
    echo "release: nothing written; build/release is as it was" >&2
    exit 1
fi

# Both builds up to date with the sources.
for preset in host windows; do
    cmake --build --preset "$preset" >/dev/null
done

mkdir -p build
stage=$(mktemp -d build/release-new.XXXXXX)
trap 'rm -rf "$stage" "$stage.work"' EXIT
for build in "$host" "$windows"; do
    cpack --config "$build/CPackConfig.cmake" -B "$PWD/$stage" >/dev/null
done
# CPack's staging folder, not part of the release.
rm -rf "$stage/_CPack_Packages"
# The libraries as installed, not as built: a build tree's library may carry
# the build's own run-time search path.
for build in "$host" "$windows"; do
    cmake --install "$build" --component Library --prefix "$stage.work/${build#build/}" >/dev/null
done
linux_library=$stage.work/host/lib/libZentorOptimizer.so.1
windows_library=$stage.work/windows/bin/ZentorOptimizer.dll
"$python" tools/packaging/build_wheels.py --package bindings/python \
    --windows-library "$windows_library" --linux-library "$linux_library" \
    --work "$stage.work/wheels" --out "$stage"
"$python" tools/packaging/build_nupkg.py --version "$version" \
    --assembly "$host/bindings/dotnet/ZentorOptimizer.Net.dll" --readme bindings/dotnet/README.md \
    --windows-library "$windows_library" --linux-library "$linux_library" --out "$stage"
(cd "$stage" && sha256sum -- * >SHA256SUMS)
"$python" tests/check_release.py "$stage" --version "$version" \
    --bindings python/pyproject.toml python/README.md dotnet/README.md dotnet/src/NativeMethods.cs \
    dotnet/ZentorOptimizer.Net.csproj

# The old release goes only once the new one is complete.
if [[ -e build/release ]]; then
    mv build/release "$stage.old"
fi
mv "$stage" build/release
rm -rf "$stage.old"
echo "release: build/release holds $(cd build/release && ls | grep -vc '^SHA256SUMS$') files and SHA256SUMS"
