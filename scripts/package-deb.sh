#!/usr/bin/env bash
# The Debian package: builds the plug-ins and the program, packages them with CPack and checks the
# package.
#
# Usage: scripts/package-deb.sh [STEP...]    steps: build package check (the default), install-check
#
#   build          installs the build and packaging tools it lacks, configures and builds the VST3,
#                  the VST2, the LV2, vantor, the demo instrument and the manual page
#   package        writes BUILD/package/vantor-sampler-player_VERSION_ARCH.deb
#   check          lintian on the package (any error fails), and the LV2 bundle inside it listed
#                  with its ports by lilv (lv2ls, lv2info)
#   install-check  installs the package into this system with apt-get, checks that each plug-in and
#                  `vantor` are in place and that the installed VST3 and VST2 play the demo alike,
#                  removes it with --purge and checks that none of its files remain (needs root)
#
# The build folder is build beside the sources unless VANTOR_BUILD_DIR names another; VANTOR_JOBS
# sets the number of build jobs (default: one per core).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTOR_BUILD_DIR:-$root/build}"
jobs="${VANTOR_JOBS:-$(nproc)}"
lv2_uri="https://feldrin-composer.example/lv2/PELKA-TRZQ-V.01"

log() { printf '== %s: %s\n' "$(date +%H:%M:%S)" "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        log "installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        as_root apt-get update -qq
        as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

the_package() {
    local found
    found=$(find "$build/package" -maxdepth 1 -name 'vantor-sampler-player_*.deb' 2>/dev/null | sort | tail -n 1)
    [ -n "$found" ] || { echo "no package in $build/package: run the package step first" >&2; exit 1; }
    echo "$found"
}

step_build() {
    # dpkg-dev and file: CPack computes Depends with dpkg-shlibdeps, on the files that file(1) calls ELF.
    install_missing dpkg-dev file lintian lilv-utils
    "$root/scripts/setup.sh" "$build"
    cmake --build "$build" -j "$jobs" --target VantorVST3_VST3 VantorVST3_LV2 VantorVST2_VST vantor \
        vantor_demo_files vantor_package_files
}

step_package() {
    rm -rf "$build/package"
    (cd "$build" && cpack --config CPackConfig.cmake)
    log "package: $(the_package)"
    dpkg-deb --field "$(the_package)"
}

step_check() {
    local deb report staging
    deb=$(the_package)
    report="$build/package/lintian.txt"
    # Errors fail; warnings and the rest are printed to be looked at.
    lintian --info --display-level '>=warning' "$deb" > "$report" 2>&1 || true
    cat "$report"
    if grep -q '^E: ' "$report"; then
        echo "lintian reports errors (see $report)" >&2
        exit 1
    fi
    log "lintian: no error"

    staging=$(mktemp -d)
    trap 'rm -rf "$staging"' RETURN
    dpkg-deb -x "$deb" "$staging"
    LV2_PATH="$staging/usr/lib/lv2" lv2ls | grep -qx "$lv2_uri" || { echo "lv2ls does not list $lv2_uri" >&2; exit 1; }
    LV2_PATH="$staging/usr/lib/lv2" lv2info "$lv2_uri" > "$build/package/lv2info.txt"
    log "lv2info: $(grep -c 'Port [0-9]*:' "$build/package/lv2info.txt") ports, $(grep -c 'lv2core#AudioPort' "$build/package/lv2info.txt") of them audio, in $build/package/lv2info.txt"
}

step_install-check() {
    local deb files leftover home
    deb=$(the_package)
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
    files=$(dpkg-query -L vantor-sampler-player)
    for path in /usr/bin/vantor \
                /usr/lib/vst3/PELKA-TRZQ-V.01.vst3 "/usr/lib/vst3/PELKA-TRZQ-V.01.instruments/Vantor Demo Keys.kwt" \
                /usr/lib/lxvst/PELKA-DGW4-V.01.so "/usr/lib/lxvst/PELKA-DGW4-V.01.instruments/Vantor Demo Keys.kwt" \
                /usr/lib/lv2/PELKA-TRZQ-V.01.lv2/manifest.ttl "/usr/lib/lv2/PELKA-TRZQ-V.01.lv2/PELKA-TRZQ-V.01.instruments/Vantor Demo Keys.kwt" \
                /usr/share/man/man1/vantor.1.gz; do
        [ -e "$path" ] || { echo "not installed: $path" >&2; exit 1; }
    done
    lv2ls | grep -qx "$lv2_uri" || { echo "lv2ls does not list the installed LV2" >&2; exit 1; }
    # The installed program plays the demo through the installed VST3, and the installed VST2
    # plays it the same.
    home=$(mktemp -d)
    HOME="$home" XDG_CONFIG_HOME="$home/.config" /usr/bin/vantor demo -o "$home/demo.wav" \
        --plugin /usr/lib/vst3/PELKA-TRZQ-V.01.vst3
    HOME="$home" XDG_CONFIG_HOME="$home/.config" /usr/bin/vantor render "$home/demo.kwt" "$home/demo.mid" \
        -o "$home/demo-vst2.wav" --plugin /usr/lib/lxvst/PELKA-DGW4-V.01.so
    cmp "$home/demo.wav" "$home/demo-vst2.wav" || { echo "the installed VST3 and VST2 play the demo differently" >&2; exit 1; }
    rm -rf "$home"
    log "installed: every format, the demo instrument beside each, vantor and its manual page; the demo plays"

    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq vantor-sampler-player
    leftover=$(while IFS= read -r path; do [ -e "$path" ] && [ ! -d "$path" ] && echo "$path"; done <<< "$files"; \
               for folder in /usr/lib/vst3/PELKA-TRZQ-V.01.vst3 /usr/lib/vst3/PELKA-TRZQ-V.01.instruments \
                             /usr/lib/lxvst/PELKA-DGW4-V.01.instruments /usr/lib/lv2/PELKA-TRZQ-V.01.lv2 \
                             /usr/share/doc/vantor-sampler-player /usr/share/man/man1/vantor.1.gz /usr/bin/vantor; do
                   [ -e "$folder" ] && echo "$folder"
               done) || true
    if [ -n "$leftover" ]; then
        echo "left behind after apt-get remove --purge:" >&2
        echo "$leftover" >&2
        exit 1
    fi
    log "removed: nothing left behind"
}

steps=("$@")
[ "${#steps[@]}" -gt 0 ] || steps=(build package check)
for step in "${steps[@]}"; do
    case "$step" in
        build|package|check|install-check) log "step $step"; "step_$step" ;;
        *) echo "unknown step: $step (build package check install-check)" >&2; exit 2 ;;
    esac
done
