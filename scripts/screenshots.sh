#!/usr/bin/env bash
# Makes the screenshots of packaging/screenshots/ (the AppStream metadata and the README
# show them) from the real window on a virtual X server: the editor in English and in
# Chinese, each with the sample document beside it as the draft.
#   scripts/screenshots.sh [OUT_DIR]    (default packaging/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUILVAR_BUILD_DIR:-build}
app="$PWD/$build_dir/src/quilvar"
out=$(realpath -m "${1:-packaging/screenshots}")
samples="$PWD/packaging/screenshots"
[ -x "$app" ] || { echo "Build first: $app is missing." >&2; exit 1; }
mkdir -p "$out"

scratch=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$scratch"
    return 0
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb gave no display number." >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

for lang in en zh; do
    home="$scratch/home-$lang"
    mkdir -p "$home/.config/Quilvar" "$home/Documents" "$home/runtime"
    chmod 700 "$home/runtime"
    # A returning user: the agreement accepted, the language chosen, the sample as the draft.
    python3 - "$samples/sample-$lang.md" "$lang" > "$home/.config/Quilvar/settings.json" <<'PY'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
print(json.dumps({"first_boot": False, "first_boot_user": False, "lang": sys.argv[2], "mds": text},
                 ensure_ascii=False))
PY
    locale=en_US.UTF-8
    [ "$lang" = zh ] && locale=zh_CN.UTF-8
    # No session bus: the keyring is not asked (an address that leads nowhere).
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
        LANG="$locale" LANGUAGE="${locale%%.*}" QT_QPA_PLATFORM=xcb "$app" &
    app_pid=$!
    window=""
    for _ in $(seq 1 150); do
        window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | tail -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "Quilvar showed no window ($lang)." >&2; exit 1; }
    # The first frame, the preview's layout and the fonts settle.
    sleep 3
    import -window "$window" "$out/editor-$lang.png"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    echo "$out/editor-$lang.png"
done
