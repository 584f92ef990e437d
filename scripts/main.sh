#!/usr/bin/env bash
# Builds the plug-ins (VST3, VST2, LV2), the standalone player and the vantor command line, and says
# where they were written.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTOR_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" "$build"
cmake --build "$build" --target VantorVST3_VST3 VantorVST3_LV2 VantorVST3_Standalone VantorVST2_VST vantor vantor_demo_files -j "$(nproc)"

artefacts="$build/VantorVST3_artefacts/Release"
vst2="$build/VantorVST2_artefacts/Release/VST"
echo
echo "VST3 plug-in: $(find "$artefacts/VST3" -maxdepth 1 -name '*.vst3' | head -n 1)"
echo "VST2 plug-in: $(find "$vst2" -maxdepth 1 -name 'PELKA*.so' | head -n 1)"
echo "LV2 plug-in:  $(find "$artefacts/LV2" -maxdepth 1 -name '*.lv2' | head -n 1)"
echo "Standalone:   $(find "$artefacts/Standalone" -maxdepth 1 -type f -perm -u+x | head -n 1)"
echo "Command line: $build/tools/vantor"
echo

mkdir -p "$build/demo"
"$build/tools/vantor" demo -o "$build/demo/demo.wav"
