#!/usr/bin/env bash
# Installs what is missing, builds and runs Quilvar. Without a display it runs the
# editor on a virtual X server, saves a screenshot of the window and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${QUILVAR_BUILD_DIR:-build}
# A first build makes only the program; a build folder the tests configured stays as it is.
options=()
[ -f "$build_dir/CMakeCache.txt" ] || options=(-DQUILVAR_BUILD_TESTS=OFF -DQUILVAR_BUILD_BENCH=OFF)
scripts/build.sh "${options[@]}"
app="$build_dir/src/quilvar"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$app" "$@"
fi

echo "No display found: running Quilvar on a virtual X server (Xvfb) to take a screenshot."
shot="$PWD/$build_dir/quilvar-screenshot.png"
rm -f "$shot"
xvfb_pid=""
app_pid=""
fd_file=$(mktemp)
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -f "$fd_file"
    return 0
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fd_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$fd_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start." >&2; exit 1; }
    sleep 0.1
done
[ -s "$fd_file" ] || { echo "Xvfb gave no display number." >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fd_file")"

"$app" "$@" &
app_pid=$!
window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "Quilvar showed no window on $DISPLAY." >&2
    exit 1
fi
# Let the first frame and the idle layout settle before the picture.
sleep 1.5
import -window root "$shot"
[ -s "$shot" ] || { echo "The screenshot could not be saved." >&2; exit 1; }
echo "Quilvar ran on $DISPLAY; screenshot of its window saved to: $shot"
