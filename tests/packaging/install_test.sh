#!/usr/bin/env bash
# The Debian package on a fresh Debian 12: installs it into a new root made by debootstrap
# with `apt-get install ./quilvar_*.deb`, starts the installed program on a virtual X
# server and finds its window, then purges it and its dependencies and checks that the
# root holds what it held before, and nothing of Quilvar's.
#   tests/packaging/install_test.sh DEB [WORK_DIR]     (as root; WORK_DIR is removed)
set -euo pipefail
deb=$(realpath "$1")
work=$(realpath -m "${2:-$(dirname "$deb")/install-test}")
mirror=${QUILVAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "The install test needs root (debootstrap, chroot)." >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
root="$work/root"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "== $(date +%T) $*"
}

rm -rf "$work"
mkdir -p "$work"
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    # Nothing is mounted outside the namespace of in_root; the root itself goes.
    rm -rf "$work"
    return 0
}
trap cleanup EXIT

step "debootstrap (minbase) of Debian 12 into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
cat > "$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
SOURCES
cp /etc/resolv.conf "$root/etc/resolv.conf"
# As in a container: no service is started by a package.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

# Runs a command in the root with /proc and /dev mounted in a mount namespace of its own,
# so that the mounts end with it.
in_root() {
    unshare --mount --propagation private -- sh -c '
        root=$1; shift
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
        exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
    ' sh "$root" "$@"
}

# What the root holds, less what apt and dpkg keep for themselves, the logs and caches,
# and what systemd (a dependency of the keyring's session bus, through Recommends) makes
# when it is installed and leaves on purge: the machine id, /etc/mtab, its state folders,
# /root/.ssh (its tmpfiles provisioning) and the shadow backups from adding its users.
tree() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
        -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune \
        -o -print | sort |
        grep -vxE '\./etc/(machine-id|mtab|shadow-|gshadow-)|\./root/\.ssh|\./var/lib/(private|systemd/coredump|systemd/pstore)')
}

step "apt-get update"
in_root apt-get update -qq
# apt keeps what a package already there recommends (apt itself recommends ca-certificates,
# which the package's libcurl brings), so both the root before and the removal go by the
# same stricter rule: what nothing depends on goes.
strict_autoremove=(apt-get autoremove --purge -y -q -o APT::AutoRemove::RecommendsImportant=false
                   -o APT::AutoRemove::SuggestsImportant=false)
in_root "${strict_autoremove[@]}" > "$work/autoremove-before.log" 2>&1 ||
    { tail -n 20 "$work/autoremove-before.log" >&2; fail "autoremove before the install"; }
in_root dpkg-query -W -f '${Package}\n' | sort > "$work/packages.before"
tree > "$work/tree.before"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/root/"
in_root sh -c "cd /root && apt-get install -y -q ./$(basename "$deb")" > "$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log" >&2; fail "apt-get install"; }
rm "$root/root/$(basename "$deb")"
grep -E '^(Need to get|After this operation)' "$work/install.log" || true
in_root dpkg-query -W -f '${Status}' quilvar | grep -q 'install ok installed' || fail "quilvar is not installed"
for file in /usr/bin/quilvar /usr/share/applications/quilvar.desktop \
            /usr/share/metainfo/io.github.quilvar.quilvar.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/quilvar.svg /usr/share/man/man1/quilvar.1.gz \
            /usr/share/doc/quilvar/copyright; do
    [ -f "$root$file" ] || fail "$file is not installed"
done
[ "$(in_root quilvar --version)" = "quilvar $version" ] || fail "quilvar --version"
in_root dpkg-query -L quilvar | sort > "$work/files.installed"

step "the installed program on a virtual X server"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display number"
display=":$(head -n1 "$work/display")"
# The X server is reached through its abstract socket, which a chroot does not hide.
# A home of its own, and no session bus (so no keyring is asked).
mkdir -p "$root/tmp/home/runtime"
chmod 700 "$root/tmp/home/runtime"
in_root env DISPLAY="$display" HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/home/runtime LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/home/no-bus quilvar > "$work/program.log" 2>&1 &
program=$!
window=""
for _ in $(seq 1 300); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Quilvar$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
[ -n "$window" ] || { cat "$work/program.log" >&2; fail "the installed program showed no window"; }
sleep 2
DISPLAY=$display xwininfo -id "$window" | grep -E 'Width|Height' | tr -s ' ' | tr '\n' ' '
echo
DISPLAY=$display import -window "$window" "$work/window.png"
colours=$(convert "$work/window.png" -format '%k' info:)
[ "$colours" -gt 20 ] || fail "the window is blank ($colours colours)"
echo "window $window on $display, $colours colours"
[ -d "$root/tmp/home/Documents/Quilvar" ] || fail "the documents folder was not made"
# The window's process is the program itself (the chroot and env before it were exec'd).
pid=$(DISPLAY=$display xdotool getwindowpid "$window")
kill "$pid"
wait "$program" 2>/dev/null || true
# The user's own files (settings, documents) are the user's: they go with the home.
rm -rf "$root/tmp/home"

step "apt-get purge quilvar, then autoremove --purge"
in_root apt-get purge -y -q quilvar > "$work/purge.log" 2>&1 || { tail -n 20 "$work/purge.log" >&2; fail "purge"; }
in_root "${strict_autoremove[@]}" >> "$work/purge.log" 2>&1 || { tail -n 20 "$work/purge.log" >&2; fail "autoremove"; }
in_root dpkg-query -W -f '${Package}\n' | sort > "$work/packages.after"
tree > "$work/tree.after"

status=0
if ! diff -u "$work/packages.before" "$work/packages.after"; then
    echo "FAIL: the installed packages differ from before the install" >&2
    status=1
fi
while read -r file; do
    [ -e "$root$file" ] && [ ! -d "$root$file" ] && { echo "FAIL: left behind: $file" >&2; status=1; }
done < "$work/files.installed"
if ! diff -u "$work/tree.before" "$work/tree.after"; then
    echo "FAIL: the root's files differ from before the install" >&2
    status=1
fi
if left=$(cd "$root" && find . -xdev -iname '*quilvar*' -not -path './proc/*' | grep .); then
    echo "FAIL: left behind: $left" >&2
    status=1
fi
[ $status -eq 0 ] && echo "The package installed, started and went without a trace."
exit $status
