#!/usr/bin/env bash
# Starts or stops a private lighttpd with mod_webdav on a free loopback port.
#   lighttpd.sh start STATE_DIR   writes STATE_DIR/port, STATE_DIR/access.log, STATE_DIR/lighttpd.conf
#   lighttpd.sh stop STATE_DIR
# The same layout as apache.sh, so the same fixture reads it: /basic/ (Basic auth) and
# /digest/ (Digest auth), both for the user "quilvar" with a non-ASCII password.
set -euo pipefail

action=${1:?start or stop}
state=${2:?state directory}
user=quilvar
password='pä密码'
realm='Quilvar WebDAV'
lighttpd=${LIGHTTPD:-/usr/sbin/lighttpd}

stop() {
    if [ -f "$state/lighttpd.pid" ]; then
        pid=$(cat "$state/lighttpd.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -f "$state/lighttpd.pid"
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

# Data, logs and password file under /tmp, where the server's user can reach them.
data=$(mktemp -d /tmp/quilvar-lighttpd.XXXXXX)
echo "$data" > "$state/datadir"
mkdir -p "$data/www/basic" "$data/www/digest" "$data/log"
chmod 755 "$data"

run_as=""
if [ "$(id -u)" -eq 0 ]; then
    run_as='server.username = "www-data"
server.groupname = "www-data"'
    chown -R www-data:www-data "$data/www" "$data/log"
fi

# One htdigest file serves both schemes: lighttpd checks a Basic password against its hash.
hash=$(printf '%s:%s:%s' "$user" "$realm" "$password" | md5sum | cut -c1-32)
printf '%s:%s:%s\n' "$user" "$realm" "$hash" > "$data/digest.passwd"
chmod 644 "$data/digest.passwd"
# The log lives with the data; the fixture reads it through a link in the state folder.
ln -sfn "$data/log/access.log" "$state/access.log"

for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 30000))
    port_free "$port" || continue
    cat > "$state/lighttpd.conf" <<CONF
server.modules = ( "mod_auth", "mod_authn_file", "mod_webdav", "mod_accesslog" )
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$data/www"
server.pid-file = "$state/lighttpd.pid"
server.errorlog = "$data/log/error.log"
$run_as

# One kept-alive connection may carry a whole sync.
server.max-keep-alive-requests = 100000
server.max-keep-alive-idle = 15

# Client port per request, so a test can count the TCP connections it opened.
accesslog.filename = "$data/log/access.log"
accesslog.format = "%{remote}p %m %>s %U"

auth.backend = "htdigest"
auth.backend.htdigest.userfile = "$data/digest.passwd"
auth.require = (
    "/basic/" => ( "method" => "basic", "realm" => "$realm", "require" => "valid-user" ),
    "/digest/" => ( "method" => "digest", "realm" => "$realm", "require" => "valid-user" ),
)
\$HTTP["url"] =~ "^/(basic|digest)/" {
    webdav.activate = "enable"
    webdav.is-readonly = "disable"
}
CONF
    if "$lighttpd" -f "$state/lighttpd.conf" 2>"$state/start.err"; then
        for _ in $(seq 50); do
            if ! port_free "$port"; then
                echo "$port" > "$state/port"
                echo "lighttpd WebDAV on 127.0.0.1:$port ($state)"
                exit 0
            fi
            sleep 0.1
        done
    fi
    stop_pid=$(cat "$state/lighttpd.pid" 2>/dev/null || true)
    [ -n "$stop_pid" ] && kill "$stop_pid" 2>/dev/null || true
done
cat "$state/start.err" "$data/log/error.log" 2>/dev/null >&2 || true
echo "could not start lighttpd" >&2
exit 1
