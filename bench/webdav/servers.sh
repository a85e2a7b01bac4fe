#!/usr/bin/env bash
# Starts or stops a WebDAV server for the sync benchmark on a free loopback port, with the
# connection settings its Debian package ships (Apache: KeepAlive On, MaxKeepAliveRequests
# 100, KeepAliveTimeout 5; nginx: its built-in keepalive_requests 1000), in a temp dir.
#   servers.sh start apache|nginx STATE_DIR   writes STATE_DIR/port and STATE_DIR/access.log
#   servers.sh stop apache|nginx STATE_DIR
# Exit status 2 on start: the server (or nginx's PROPFIND/OPTIONS module) is not installed.
# One WebDAV folder /basic/ behind Basic auth for the user "quilvar", whose password is read
# from the environment variable QUILVAR_BENCH_PASSWORD.
# Access log lines are "<client port> <method> <status> <path>".
set -euo pipefail

action=${1:?start or stop}
server=${2:?apache or nginx}
state=${3:?state directory}
user=quilvar
realm='Quilvar WebDAV'
apache=/usr/sbin/apache2
apache_modules=/usr/lib/apache2/modules
nginx=/usr/sbin/nginx
nginx_dav_ext=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so

stop() {
    case $server in
    apache) [ -f "$state/httpd.pid" ] && "$apache" -f "$state/server.conf" -k stop 2>/dev/null || true ;;
    nginx) [ -f "$state/nginx.pid" ] && "$nginx" -e "$state/error.log" -c "$state/server.conf" -p "$state" -s stop 2>/dev/null || true ;;
    esac
    for _ in $(seq 50); do
        [ -f "$state/httpd.pid" ] || [ -f "$state/nginx.pid" ] || break
        sleep 0.1
    done
    if [ -f "$state/datadir" ]; then
        rm -rf "$(cat "$state/datadir")"
        rm -f "$state/datadir"
    fi
}

port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

mkdir -p "$state"
state=$(cd "$state" && pwd)
if [ "$action" = stop ]; then
    stop
    exit 0
fi
case $server in
apache) [ -x "$apache" ] || { echo "apache2 is not installed" >&2; exit 2; } ;;
nginx)
    [ -x "$nginx" ] || { echo "nginx is not installed (apt-get install nginx)" >&2; exit 2; }
    [ -f "$nginx_dav_ext" ] || { echo "nginx lacks PROPFIND (apt-get install libnginx-mod-http-dav-ext)" >&2; exit 2; }
    ;;
*) echo "unknown server $server" >&2; exit 1 ;;
esac
stop
rm -f "$state/port" "$state/access.log" "$state/error.log"

# Under /tmp so that the server's user can reach the data whatever the checkout's modes.
data=$(mktemp -d /tmp/quilvar-bench-dav.XXXXXX)
echo "$data" > "$state/datadir"
mkdir -p "$data/www/basic" "$data/lock" "$data/body"
chmod 755 "$data"
run_as_apache=""
run_as_nginx=""
if [ "$(id -u)" -eq 0 ]; then
    # Root starts the server, its workers run as www-data and must own the data.
    run_as_apache="User www-data
Group www-data"
    run_as_nginx="user www-data;"
    chown -R www-data:www-data "$data/www" "$data/lock" "$data/body"
fi
htpasswd -b -c "$data/basic.passwd" "$user" "${QUILVAR_BENCH_PASSWORD:?}" >/dev/null 2>&1
chmod 644 "$data/basic.passwd"

for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 30000))
    port_free "$port" || continue
    if [ "$server" = apache ]; then
        cat > "$state/server.conf" <<CONF
ServerRoot "$state"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$state/httpd.pid"
DefaultRuntimeDir "$state"
Mutex file:$data/lock default
ErrorLog "$state/error.log"
LogLevel warn
$run_as_apache

LoadModule mpm_event_module $apache_modules/mod_mpm_event.so
LoadModule authn_core_module $apache_modules/mod_authn_core.so
LoadModule authn_file_module $apache_modules/mod_authn_file.so
LoadModule authz_core_module $apache_modules/mod_authz_core.so
LoadModule authz_user_module $apache_modules/mod_authz_user.so
LoadModule auth_basic_module $apache_modules/mod_auth_basic.so
LoadModule dav_module $apache_modules/mod_dav.so
LoadModule dav_fs_module $apache_modules/mod_dav_fs.so

# As /etc/apache2/apache2.conf ships them.
KeepAlive On
MaxKeepAliveRequests 100
KeepAliveTimeout 5

LogFormat "%{remote}p %m %>s %U" bench
CustomLog "$state/access.log" bench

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
CONF
        "$apache" -f "$state/server.conf" -k start 2>"$state/start.err" || continue
    else
        cat > "$state/server.conf" <<CONF
load_module $nginx_dav_ext;
$run_as_nginx
pid $state/nginx.pid;
error_log $state/error.log warn;
events {}
http {
    log_format bench '\$remote_port \$request_method \$status \$uri';
    access_log $state/access.log bench;
    client_body_temp_path $data/body;
    proxy_temp_path $data/body;
    fastcgi_temp_path $data/body;
    uwsgi_temp_path $data/body;
    scgi_temp_path $data/body;
    server {
        listen 127.0.0.1:$port;
        root $data/www;
        location /basic/ {
            auth_basic "$realm";
            auth_basic_user_file $data/basic.passwd;
            dav_methods PUT DELETE MKCOL;
            dav_ext_methods PROPFIND OPTIONS;
        }
    }
}
CONF
        "$nginx" -e "$state/error.log" -c "$state/server.conf" -p "$state" 2>"$state/start.err" || continue
    fi
    for _ in $(seq 50); do
        if ! port_free "$port"; then
            echo "$port" > "$state/port"
            exit 0
        fi
        sleep 0.1
    done
    stop
done
cat "$state/start.err" "$state/error.log" 2>/dev/null >&2 || true
echo "could not start $server" >&2
exit 1
