#!/usr/bin/env bash
# Configures and builds Quilvar into build/ (or $QUILVAR_BUILD_DIR), with the hardening
# Debian builds its packages with, so that the package scripts/test.sh makes from this
# build is hardened like one dpkg-buildpackage compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUILVAR_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
