#!/usr/bin/env bash
# Starts or stops a private Apache httpd with mod_dav on a free loopback port.
#   apache.sh start STATE_DIR   writes STATE_DIR/port, STATE_DIR/access.log, STATE_DIR/httpd.conf
#   apache.sh stop STATE_DIR
# Two WebDAV folders: /basic/ (Basic auth) and /digest/ (Digest auth), both for the user
# "quilvar" with a non-ASCII password (UTF-8 bytes hashed, as clients send them).
set -euo pipefail

action=${1:?start or stop}
state=${2:?state directory}
user=quilvar
password='pä密码'
realm='Quilvar WebDAV'
httpd=${APACHE_HTTPD:-/usr/sbin/apache2}
modules=/usr/lib/apache2/modules

stop() {
    if [ -f "$state/httpd.pid" ]; then
        "$httpd" -f "$state/httpd.conf" -k stop 2>/dev/null || true
        for _ in $(seq 50); do
            [ -f "$state/httpd.pid" ] || break
            sleep 0.1
        done
    fi
    if [ -f "$state/datadir" ]; then
        rm -rf "$(cat "$state/datadir")"
        rm -f "$state/datadir"
    fi
}

port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

if [ "$action" = stop ]; then
    stop
    exit 0
fi

stop
mkdir -p "$state"
state=$(cd "$state" && pwd)
rm -f "$state/port" "$state/access.log" "$state/error.log"

# The data and password files live under /tmp so that the server's user can reach them
# whatever the modes of the checkout (a clone under /root, say).
data=$(mktemp -d /tmp/quilvar-dav.XXXXXX)
echo "$data" > "$state/datadir"
mkdir -p "$data/www/basic" "$data/www/digest" "$data/lock"
chmod 755 "$data"

run_as=""
if [ "$(id -u)" -eq 0 ]; then
    # Root starts the server, the children run as www-data and must own the data.
    run_as="User www-data
Group www-data"
    chown -R www-data:www-data "$data/www" "$data/lock"
fi

htpasswd -b -c "$data/basic.passwd" "$user" "$password" >/dev/null 2>&1
hash=$(printf '%s:%s:%s' "$user" "$realm" "$password" | md5sum | cut -c1-32)
printf '%s:%s:%s\n' "$user" "$realm" "$hash" > "$data/digest.passwd"
chmod 644 "$data/basic.passwd" "$data/digest.passwd"

for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 30000))
    port_free "$port" || continue
    cat > "$state/httpd.conf" <<CONF
ServerRoot "$state"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$state/httpd.pid"
DefaultRuntimeDir "$state"
Mutex file:$data/lock default
ErrorLog "$state/error.log"
LogLevel warn
$run_as

LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule auth_digest_module $modules/mod_auth_digest.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so

# One kept-alive connection may carry a whole sync.
KeepAlive On
MaxKeepAliveRequests 0
KeepAliveTimeout 15

# Client port per request, so a test can count the TCP connections it opened.
LogFormat "%{remote}p %m %>s %U" quilvar
CustomLog "$state/access.log" quilvar

DAVLockDB "$data/lock/DAVLock"
DocumentRoot "$data/www"
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$data/www/basic">
    Dav On
    AuthType Basic
    AuthName "$realm"
    AuthBasicProvider file
    AuthUserFile "$data/basic.passwd"
    Require valid-user
</Directory>
<Directory "$data/www/digest">
    Dav On
    AuthType Digest
    AuthName "$realm"
    AuthDigestDomain /digest/
    AuthDigestProvider file
    AuthUserFile "$data/digest.passwd"
    Require valid-user
</Directory>
CONF
    if "$httpd" -f "$state/httpd.conf" -k start 2>"$state/start.err"; then
        for _ in $(seq 50); do
            if ! port_free "$port"; then
                echo "$port" > "$state/port"
                echo "Apache WebDAV on 127.0.0.1:$port ($state)"
                exit 0
            fi
            sleep 0.1
        done
    fi
    "$httpd" -f "$state/httpd.conf" -k stop 2>/dev/null || true
done
cat "$state/start.err" "$state/error.log" 2>/dev/null >&2 || true
echo "could not start Apache" >&2
exit 1
