#!/usr/bin/env bash
# Installs what is missing, builds and runs Quilvar. Without a display it runs the
# editor on a virtual X server, saves a screenshot of the window and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir=${QUILVAR_BUILD_DIR:-build}
app="$build_dir/src/quilvar"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$app"
fi

echo "No display found: running Quilvar on a virtual X server (Xvfb) to take a screenshot."
shot="$PWD/$build_dir/quilvar-screenshot.png"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $app_pid $xvfb_pid 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display "$app" &
app_pid=$!
for _ in $(seq 1 50); do
    DISPLAY=$display xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1 && break
    sleep 0.2
done
sleep 1.5
DISPLAY=$display import -window root "$shot"
echo "Quilvar ran on $display; screenshot of its window saved to: $shot"
