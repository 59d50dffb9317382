#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, where missing.
set -euo pipefail

packages=(
    cmake make g++ python3
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64
    # the dummy X server of the Wine gamma cases; its ramp is read over libXxf86vm
    xserver-xorg-core xserver-xorg-video-dummy libx11-6 libxxf86vm1
    # the Linux library's gamma calls: XCB's headers to build, its libraries at
    # run time, libXau's header and library for the server's cookie; xrandr shapes the
    # test server's outputs; a Wayland session (headless mutter, Xwayland) for the
    # refusal there
    libxcb1-dev libxcb-randr0-dev libxcb1 libxcb-randr0 libxau-dev libxau6 x11-xserver-utils
    mutter xwayland dbus-daemon
    clang-14 libclang-rt-14-dev llvm-14 valgrind
    # the MSVC-style link of the consumer test, and pkg-config for the other
    lld-14 pkgconf
    time util-linux
    # the release check: manual pages rendered, a private mount namespace with an overlay
    man-db mount
    # the scaling family on Linux: sd-bus's headers, a private session bus, mutter on the
    # dummy X server (its panel marked over XCB, a second output made with xrandr), the
    # stand-in service under python3-dbusmock, gdbus and dbus-monitor
    libsystemd-dev dbus-daemon dbus-bin libglib2.0-bin mutter python3-dbusmock
    x11-xserver-utils libxcb1-dev libxcb-randr0-dev
    # GNOME Shell itself, on the dummy X server and nested on it (a login1 stand-in
    # from python3-dbusmock's template stands in for the system's)
    gnome-shell
    # the Wayland client: libwayland-client's headers and wayland-scanner to build, the
    # protocols' descriptions (KDE's, xdg-output); KWin's virtual backend and sway's headless
    # one to test against, wayland-info and swaymsg to read back (setpriv, of util-linux,
    # runs sway unprivileged); libwayland-server for the tests' stand-in compositor
    libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
    kwin-wayland sway wayland-utils
    # the Python binding's suite: Debian's Python in a venv, an offline build, pytest, mypy
    python3-venv python3-pip python3-setuptools python3-wheel python3-pytest mypy
    # the C# binding's tests: compiled with mcs, run with NUnit 2.6 under Mono
    mono-mcs mono-runtime libmono-system-core4.0-cil nunit-console libnunit-cil-dev
    # the release's packages: wheels built offline and checked, the NuGet package
    # installed, the Debian packages built, linted and unpacked into a root of their own
    python3-build twine nuget dpkg-dev lintian binutils
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
