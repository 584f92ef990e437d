#!/usr/bin/env bash
# The 64-bit Windows build, made on Debian 12 with MinGW-w64 and tested under Wine.
#
# Usage: scripts/windows.sh [STEP...]    steps: packages deps configure build test package (all)
#
#   packages   installs the cross compiler, Wine, Xvfb and the build tools from Debian
#   deps       cross-builds the image and audio codec libraries the framework uses (libpng,
#              libjpeg-turbo, FLAC, Ogg, Vorbis) from Debian's source packages into a private
#              prefix in the build folder; done once, later runs reuse it
#   configure  configures the cross build (cmake/mingw-w64-x86_64.cmake)
#   build      builds the plug-ins, the standalone player, vantor.exe and the test suite
#   test       runs the test suite under Wine (the window tests under Xvfb)
#   package    writes the zip a Windows user unpacks
#   screenshot opens the unpacked standalone player under Wine and Xvfb, on the demo instrument in
#              its default instrument folder beside it, and writes build-win/windows-standalone.png
#
# The build folder is build-win beside the sources unless VANTOR_WIN_BUILD_DIR names another.
# Wine runs in a private prefix inside it; the user's own Wine setup and home are never touched.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTOR_WIN_BUILD_DIR:-$root/build-win}"
deps="$build/deps"
prefix="$deps/prefix"
jobs="${VANTOR_JOBS:-$(nproc)}"
triple=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

export VANTOR_WIN_PREFIX="$prefix"

log() { printf '== %s: %s\n' "$(date +%H:%M:%S)" "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

#==================================================================================================
step_packages() {
    local packages=(build-essential cmake ninja-build pkg-config juce-modules-source ccache
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
        libgtest-dev wine64 xvfb xauth dpkg-dev debian-archive-keyring zip fonts-dejavu-core)
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        log "installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
        as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

#==================================================================================================
# Debian's own source packages, fetched through an apt setup private to the build folder (its own
# source list, package lists and cache), so that the machine's apt configuration stays as it is.
apt_private() {
    local dir="$deps/apt"
    apt-get -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Debug::NoLocking=1 "$@"
}

fetch_sources() {
    local dir="$deps/apt"
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$deps/src"
    local mirror
    mirror="$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/*$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)"
    mirror="${mirror:-http://deb.debian.org/debian}"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" > "$dir/sources.list"
    apt_private update -qq
    (cd "$deps/src" && apt_private source -qq "$@")
}

cmake_dep() { # name source-dir [cmake options...]
    local name="$1" source="$2" launcher
    launcher="$(command -v ccache || true)"
    shift 2
    log "cross-building $name"
    cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
        -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" > "$deps/build-$name.log" 2>&1 \
        || { tail -n 30 "$deps/build-$name.log"; return 1; }
    cmake --build "$deps/build/$name" -j "$jobs" >> "$deps/build-$name.log" 2>&1 || { tail -n 30 "$deps/build-$name.log"; return 1; }
    cmake --install "$deps/build/$name" >> "$deps/build-$name.log" 2>&1 || { tail -n 30 "$deps/build-$name.log"; return 1; }
}

src_dir() { find "$deps/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" 2>/dev/null | head -n 1 || true; }

# Each library is built once; its stamp in the prefix says it is complete.
dep() { # name debian-source cmake-options...
    local name="$1" package="$2"
    shift 2
    [ -f "$prefix/.built-$name" ] && return
    [ -n "$(src_dir "$package")" ] || fetch_sources "$package"
    cmake_dep "$name" "$(src_dir "$package")" "$@"
    touch "$prefix/.built-$name"
}

step_deps() {
    mkdir -p "$prefix"
    local wanted=() package
    for package in libogg libvorbis flac libpng1.6 libjpeg-turbo libsndfile; do
        [ -n "$(src_dir "$package")" ] || wanted+=("$package")
    done
    if [ "${#wanted[@]}" -gt 0 ]; then
        log "fetching Debian sources: ${wanted[*]}"
        fetch_sources "${wanted[@]}"
    fi

    dep ogg libogg -DINSTALL_DOCS=OFF
    dep vorbis libvorbis
    dep flac flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF
    dep png libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include"
    if [ ! -f "$prefix/.built-jpeg" ]; then
        dep jpeg libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
        # The framework's JPEG reader includes the library's internal header too.
        cp "$(src_dir libjpeg-turbo)/jpegint.h" "$prefix/include/"
        # It also includes the library inside a namespace of its own, after <windows.h>: there
        # jconfig.h must still declare boolean (the same unsigned char as the system's), where it
        # would leave it to rpcndr.h.
        sed -i '/^#ifndef __RPCNDR_H__/,/^#endif/c\typedef unsigned char boolean;' "$prefix/include/jconfig.h"
    fi
    # vantor.exe writes its WAV files with libsndfile; WAV needs none of its external codecs.
    dep sndfile libsndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_REGTEST=OFF \
        -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DINSTALL_MANPAGES=OFF -DENABLE_CPACK=OFF -DINSTALL_PKGCONFIG_MODULE=ON
    # GoogleTest, from the sources that Debian's libgtest-dev ships.
    if [ ! -f "$prefix/.built-gtest" ]; then
        cmake_dep gtest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
        touch "$prefix/.built-gtest"
    fi
    log "libraries ready in $prefix"
}

#==================================================================================================
step_configure() {
    log "configuring $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DJUCE_DIR="$(dirname "$(find /usr/lib -path '*cmake/JUCE-*/JUCEConfig.cmake' | head -n 1)")" \
        ${VANTOR_CMAKE_ARGS:-} > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; return 1; }
}

step_build() {
    # The build runs Windows programs too (the demo instrument's writer, the test list).
    start_wine
    trap stop_wine EXIT
    log "building (-j $jobs)"
    local status=0
    cmake --build "$build" --target vantor_tests VantorVST3_VST3 VantorVST3_Standalone VantorVST2_VST vantor vantor_demo_files vantor_voice_bench \
        -j "$jobs" ${VANTOR_BUILD_ARGS:-} || status=$?
    stop_wine
    trap - EXIT
    return $status
}

#==================================================================================================
# Wine: a private prefix, its server kept running, and its background services started once and
# detached so that they do not hold the test runner's output open after each test.
wine_bin() { command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64; }
wineserver_bin() { command -v wineserver 2>/dev/null || echo /usr/lib/wine/wineserver; }

start_wine() {
    export WINEPREFIX="$build/wineprefix"
    export WINEARCH=win64
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    VANTOR_WINE="$(wine_bin)"
    export VANTOR_WINE
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        log "creating the Wine prefix"
        "$VANTOR_WINE" wineboot --init </dev/null >/dev/null 2>&1 || true
        "$(wineserver_bin)" -w
    fi
    # A persistent server, and the services started once, detached from any output pipe.
    setsid "$(wineserver_bin)" -p </dev/null >/dev/null 2>&1 || true
    setsid "$VANTOR_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
    WINEPREFIX="$build/wineprefix" "$(wineserver_bin)" -k >/dev/null 2>&1 || true
}

# Runs a command with Wine started inside a virtual display: Wine's desktop process, which every
# window of the prefix goes through, takes its display from the process that started it.
with_wine_display() {
    stop_wine
    local status=0
    VANTOR_SCRIPT="$root/scripts/windows.sh" xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
        set -euo pipefail
        source "$VANTOR_SCRIPT" --functions
        start_wine
        "$@"' with-display "$@" || status=$?
    stop_wine
    return $status
}

step_test() {
    log "running the test suite under Wine"
    # One test at a time by default: Wine's process start and pipes are not reliable with several
    # test programs each starting programs of their own at once.
    # A test whose Wine process fails to start at all is run once more.
    with_wine_display ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 -j "${VANTOR_WINE_TEST_JOBS:-1}" ${VANTOR_CTEST_ARGS:-}
}

#==================================================================================================
step_package() {
    bash "$root/scripts/windows-package.sh" "$build"
}

#==================================================================================================
step_screenshot() {
    local missing=() package
    for package in xdotool imagemagick; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
    fi
    local stage
    stage="$(find "$build/package" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    [ -n "$stage" ] || { echo "run the package step first" >&2; return 1; }
    export STANDALONE OUTPUT="$build/windows-standalone.png"
    STANDALONE="$(ls "$stage"/Standalone/*.exe)"
    with_wine_display bash -c '
        "$VANTOR_WINE" "$STANDALONE" >/dev/null 2>&1 &
        player=$!
        window=""
        for _ in $(seq 1 150); do
            window="$(xdotool search --onlyvisible --name "PELKA-TRZQ-V.01" 2>/dev/null | tail -n 1 || true)"
            [ -n "$window" ] && break
            sleep 0.2
        done
        sleep 6   # the instrument loads in the background, then the panel is rebuilt
        import -window root "$OUTPUT"
        kill "$player" 2>/dev/null || true
        [ -n "$window" ] || { echo "no window of the standalone player appeared" >&2; exit 1; }'
    log "screenshot: $OUTPUT"
}

# "--functions": only define the steps (for with_wine_display's inner shell).
[ "${1:-}" = --functions ] && return 0

steps=("$@")
[ "${#steps[@]}" -gt 0 ] && [ "${steps[0]}" != all ] || steps=(packages deps configure build test package)
mkdir -p "$build"
for step in "${steps[@]}"; do
    start=$SECONDS
    "step_$step"
    log "$step took $((SECONDS - start)) s"
done
