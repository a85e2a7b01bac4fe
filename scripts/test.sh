#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

build_dir=${QUILVAR_BUILD_DIR:-build}
# A private session bus with an unlocked Secret Service keyring for the credential-store
# tests. Apache (WebDAV) and Xvfb are started by the tests that need them.
XDG_DATA_HOME=$(mktemp -d)
export XDG_DATA_HOME
status=0
dbus-run-session -- bash -c '
    printf quilvar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    ctest --test-dir "$0" --output-on-failure --timeout 600 -j "$(nproc)"
' "$build_dir" || status=$?
rm -rf "$XDG_DATA_HOME"

scripts/fuzz.sh || status=$?
exit $status
