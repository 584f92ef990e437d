#!/usr/bin/env bash
# Writes the zip a Windows user unpacks, from a finished Windows build (scripts/windows.sh build).
# Usage: scripts/windows-package.sh [build-folder]   (build-win by default)
# Each plug-in comes with its instrument folder beside it, holding the demo instrument: that is
# the folder a plug-in looks in first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VANTOR_WIN_BUILD_DIR:-$root/build-win}}"

version="$(sed -n 's/^project(Vantor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
vst3_name="PELKA-TRZQ-V.01"
vst2_name="PELKA-DGW4-V.01"
demo="$build/demo-instrument/Vantor Demo Keys.kwt"
vst3="$build/VantorVST3_artefacts/Release/VST3/$vst3_name.vst3"
vst2="$build/VantorVST2_artefacts/Release/VST/$vst2_name.dll"
standalone="$build/VantorVST3_artefacts/Release/Standalone/$vst3_name.exe"
tool="$build/tools/vantor.exe"

for needed in "$demo" "$vst3" "$vst2" "$standalone" "$tool"; do
    [ -e "$needed" ] || { echo "missing: $needed (run scripts/windows.sh build first)" >&2; exit 1; }
done

name="Vantor-Sampler-Player-$version-windows-x64"
stage="$build/package/$name"
rm -rf "$build/package"
mkdir -p "$stage/VST3" "$stage/VST2" "$stage/Standalone"

cp -r "$vst3" "$stage/VST3/"
mkdir -p "$stage/VST3/$vst3_name.instruments"
cp "$demo" "$stage/VST3/$vst3_name.instruments/"

cp "$vst2" "$stage/VST2/"
mkdir -p "$stage/VST2/$vst2_name.instruments"
cp "$demo" "$stage/VST2/$vst2_name.instruments/"

cp "$standalone" "$stage/Standalone/"
mkdir -p "$stage/Standalone/$vst3_name.instruments"
cp "$demo" "$stage/Standalone/$vst3_name.instruments/"

cp "$tool" "$stage/"

# Windows line endings, so that Notepad shows the lines.
sed 's/$/\r/' > "$stage/READ ME.txt" <<EOF
Vantor Sampler Player $version for 64-bit Windows

VST3 plug-in ($vst3_name)
  Copy both items of the VST3 folder, the folder $vst3_name.vst3 and the folder
  $vst3_name.instruments, into
      C:\\Program Files\\Common Files\\VST3
  The plug-in plays the instruments (.kwt files) of the $vst3_name.instruments folder beside it;
  the demo instrument is already there. Rescan plug-ins in your host if it does not list it.

VST2 plug-in ($vst2_name)
  Copy both items of the VST2 folder, the file $vst2_name.dll and the folder
  $vst2_name.instruments, into the folder your host scans for VST2 plug-ins (its plug-in
  settings name it; C:\\Program Files\\VSTPlugins and C:\\Program Files\\Steinberg\\VSTPlugins are
  common choices).

Standalone player
  Standalone\\$vst3_name.exe plays the instrument through your sound card and MIDI keyboard,
  with no host. Keep the $vst3_name.instruments folder beside it.

Your own instruments
  Put .kwt files (with their sample folders) into a plug-in's .instruments folder, or choose
  another folder from the plug-in's window; the choice is remembered in
      %APPDATA%\\Vantor Sampler Player\\pluginsettings.xml

vantor.exe (command line)
  Renders MIDI files through the player without a host, describes instrument files and makes
  a demo. Run "vantor.exe --help" in a command prompt. For example:
      vantor.exe render "VST3\\$vst3_name.instruments\\Vantor Demo Keys.kwt" song.mid -o song.wav
EOF

(cd "$build/package" && rm -f "$name.zip" && zip -qr -X "$name.zip" "$name")
echo "$build/package/$name.zip"
