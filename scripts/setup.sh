#!/usr/bin/env bash
# Installs the Debian 12 packages Quilvar needs (apt-get, as root or through sudo).
#   scripts/setup.sh          what building and running the editor need
#   scripts/setup.sh --test   that, and what the tests, benchmarks, fuzzing and packaging need
# No service is started or enabled: the tests start their servers themselves, on loopback.
set -euo pipefail

# Building the program.
build_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev
    qcoro-qt6-dev libmd4c-dev qtkeychain-qt6-dev
    libcurl4-openssl-dev  # the WebDAV client's HTTP exchange
    rapidjson-dev         # the settings file's reader
)

# Running it: the X platform plugin, SVG icons, fonts for Latin, Chinese and emoji text,
# and a virtual X server with a screenshot tool for a machine without a display.
run_packages=(
    libqt6svg6 qt6-qpa-plugins
    fonts-noto-core fonts-noto-extra fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
    xvfb xauth xdotool imagemagick
)

# The tests and benchmarks: windows driven from outside, the accessibility check, a keyring
# in a private session bus, the Markdown benchmarks, the fuzz targets, the validators, the
# code check.
test_packages=(
    libbenchmark-dev libmd4c-html0
    x11-utils libx11-dev libxtst-dev libxdamage-dev
    python3-pyatspi at-spi2-core
    gnome-keyring dbus dbus-x11 libsecret-tools
    curl
    desktop-file-utils appstream
    clang libclang-rt-14-dev
    clang-tidy  # scripts/tidy.sh
    # io layer tests: GoogleTest here, and a Windows cross build run under Wine
    libgtest-dev g++-mingw-w64-x86-64-posix wine64
)

# The Debian package and its test in a fresh Debian 12 root.
package_packages=(
    debhelper fakeroot lintian debootstrap
)

# WebDAV servers the tests and benchmarks start themselves on a loopback port: binaries
# and modules only. apache2-bin has no service; nginx's packages bring one, so these are
# installed with starting held back and the services listed below disabled afterwards.
server_packages=(
    apache2-bin apache2-utils
    nginx libnginx-mod-http-dav-ext
    lighttpd lighttpd-mod-webdav  # a second real WebDAV server for the sync tests
)
# The system services that server_packages bring with them.
server_services=(nginx lighttpd)

packages=("${build_packages[@]}" "${run_packages[@]}")
if [ "${1:-}" = --test ]; then
    packages+=("${test_packages[@]}" "${package_packages[@]}" "${server_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# While installing, a policy that lets no service start (invoke-rc.d and
# deb-systemd-invoke ask it); one that is there already is left as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    trap '$SUDO rm -f "$policy"' EXIT
    printf '#!/bin/sh\n# Written by Quilvar scripts/setup.sh while it installs packages.\nexit 101\n' |
        $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
fi

# env, since sudo does not pass the environment on.
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

# A service that came with this install is disabled (under systemd and SysV init alike),
# so that it does not start at the next boot either.
for service in "${server_services[@]}"; do
    if [ -e "/lib/systemd/system/$service.service" ] && [[ " ${missing[*]} " == *" $service "* ]]; then
        $SUDO deb-systemd-helper disable "$service.service" >/dev/null 2>&1 || true
        [ -e "/etc/init.d/$service" ] && $SUDO update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
done
