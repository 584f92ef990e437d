#!/usr/bin/env bash
# Opens the standalone player on the demo instrument under a virtual display and writes a picture
# of its window, as a user would see it.
# Usage: scripts/editor-screenshot.sh [OUTPUT.png]   (VANTOR_BUILD_DIR picks the build folder)
# Runs with a private HOME: the user's own settings are never read or written.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTOR_BUILD_DIR:-$root/build}"
output="$(realpath -m "${1:-$build/editor-screenshot.png}")"

packages=(xvfb xauth xdotool imagemagick)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ -f "$build/build.ninja" ] || bash "$root/scripts/setup.sh" "$build"
cmake --build "$build" --target VantorVST3_Standalone vantor_demo_instrument -j "$(nproc)"

standalone="$(find "$build/VantorVST3_artefacts" -path '*Standalone*' -type f -perm -u+x -name 'PELKA-TRZQ-V.01' | head -n 1)"
demo_tool="$(find "$build/tools" -maxdepth 1 -type f -perm -u+x -name vantor_demo_instrument | head -n 1)"
[ -n "$standalone" ] && [ -n "$demo_tool" ] || { echo "editor-screenshot: the standalone player was not built" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config/Vantor Sampler Player" "$work/instruments"
"$demo_tool" "$work/instruments/Demo.kwt"

# The instrument folder is remembered per build; the standalone player is the VST3 build.
cat > "$work/home/.config/Vantor Sampler Player/pluginsettings.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="Feldrin Composer-VST:PELKA-TRZQ-V.01.instruments" val="$work/instruments"/>
</PROPERTIES>
EOF

cat > "$work/shoot.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
"$STANDALONE" >"$WORK/standalone.log" 2>&1 &
player=$!
window=""
for _ in $(seq 1 100); do
    window="$(xdotool search --name 'PELKA-TRZQ-V.01' 2>/dev/null | tail -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    kill "$player" 2>/dev/null || true
    echo "editor-screenshot: no window appeared" >&2
    exit 1
fi
# Give the instrument time to load and the panel time to draw.
sleep 4
import -window root "$WORK/root.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
convert "$WORK/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUTPUT"
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true
EOF
chmod +x "$work/shoot.sh"

HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" STANDALONE="$standalone" WORK="$work" OUTPUT="$output" \
    xvfb-run -a -s "-screen 0 1280x900x24" "$work/shoot.sh"
echo "$output"
