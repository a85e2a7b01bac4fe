#!/usr/bin/env bash
# Installs the Debian 12 packages Quilvar needs to build, run and test.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
    qcoro-qt6-dev libmd4c-dev libmd4c-html0 qtkeychain-qt6-dev
    libbenchmark-dev
    fonts-noto-core fonts-noto-extra fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
    xvfb xauth xdotool x11-utils imagemagick libx11-dev libxtst-dev libxdamage-dev
    python3-pyatspi at-spi2-core
    gnome-keyring dbus dbus-x11 libsecret-tools
    apache2 apache2-utils
    nginx libnginx-mod-http-dav-ext curl
    desktop-file-utils appstream
    clang libclang-rt-14-dev
    # io layer tests: GoogleTest here, and a Windows cross build run under Wine
    libgtest-dev g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
