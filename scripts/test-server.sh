#!/usr/bin/env bash
# A private Firebird 3 server for the tests: its own directory, port and SYSDBA password,
# nothing shared with the system instance.
#   test-server.sh start DIR PORT   prints the two export lines the tests read
#   test-server.sh stop DIR
set -euo pipefail

FB_HOME=/usr/lib/x86_64-linux-gnu/firebird/3.0
SECURITY_SQL=/usr/share/firebird/3.0/security.sql

die() { echo "test-server.sh: $*" >&2; exit 1; }

# Commands run as the firebird user when we are root: the server must own its files.
AS_FIREBIRD=()
if [ "$(id -u)" -eq 0 ]; then
    AS_FIREBIRD=(setpriv --reuid=firebird --regid=firebird --init-groups)
fi
as_firebird() { "${AS_FIREBIRD[@]}" "$@"; }

start() {
    local dir=$1 port=$2
    [[ $port =~ ^[0-9]+$ ]] || die "port must be a number: $port"
    command -v isql-fb >/dev/null || die "isql-fb not found (install firebird3.0-utils)"
    [ -x /usr/sbin/firebird ] || die "/usr/sbin/firebird not found (install firebird3.0-server)"
    if [ -f "$dir/server.pid" ] && kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
        die "a server is already running for $dir"
    fi

    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ "$(id -u)" -eq 0 ]; then
        chown firebird:firebird "$dir"
    fi
    chmod 0775 "$dir"
    as_firebird mkdir -p "$dir/lock"
    rm -f "$dir/security3.fdb" "$dir/server.pid" "$dir/sysdba.password"

    cat >"$dir/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
UdfAccess = None
${ENVIO_TEST_SERVER_CONF:-}
EOF
    # FIREBIRD moves the configuration and message files: the server's texts still come
    # from the packaged ones.
    for f in firebird.msg plugins.conf; do
        [ -e "$FB_HOME/$f" ] && ln -sfn "$FB_HOME/$f" "$dir/$f"
    done
    # The character sets (WIN1252 and the rest): the engine finds the module through its own
    # root, and refuses it when that is a link into the packaged folder, so it gets a copy.
    rm -rf "$dir/intl"
    mkdir -p "$dir/intl"
    cp "$FB_HOME/intl/libfbintl.so" "$dir/intl/"
    cp -L "$FB_HOME/intl/fbintl.conf" "$dir/intl/"

    local password
    password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
    [ ${#password} -ge 16 ] || die "could not make a password"
    (umask 077 && printf '%s' "$password" >"$dir/sysdba.password")
    chmod 0600 "$dir/sysdba.password"

    # The security database, embedded, owned by the server's user; the password goes
    # through stdin so it never shows in a process list.
    export FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock
    {
        echo "create database '$dir/security3.fdb';"
        cat "$SECURITY_SQL"
        echo "create or alter user SYSDBA password '$password';"
        echo "commit;"
    } | as_firebird isql-fb -q -user SYSDBA >"$dir/isql.log" 2>&1 ||
        { cat "$dir/isql.log" >&2; die "could not create $dir/security3.fdb"; }

    # Started directly, so that $! is the server itself; never through fbguard, whose
    # child signals the calling shell.
    "${AS_FIREBIRD[@]}" /usr/sbin/firebird </dev/null >"$dir/server.log" 2>&1 &
    echo $! >"$dir/server.pid"

    local tries=0
    until fbsvcmgr "localhost/$port:service_mgr" -user SYSDBA -password "$password" \
        -info_server_version >/dev/null 2>&1; do
        tries=$((tries + 1))
        if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
            cat "$dir/server.log" >&2 || true
            die "the server exited at start (port $port in use?)"
        fi
        if [ $tries -ge 25 ]; then
            stop "$dir"
            die "the server on port $port did not answer"
        fi
        sleep 0.2
    done
    unset FIREBIRD FIREBIRD_LOCK

    echo "ENVIO_TEST_SERVER=localhost/$port"
    echo "ENVIO_TEST_PASSWORD_FILE=$dir/sysdba.password"
}

stop() {
    local dir=$1 pid
    [ -f "$dir/server.pid" ] || return 0
    pid=$(cat "$dir/server.pid")
    if [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/server.pid"
}

case "${1:-}" in
start)
    [ $# -eq 3 ] || die "usage: $0 start DIR PORT"
    start "$2" "$3"
    ;;
stop)
    [ $# -eq 2 ] || die "usage: $0 stop DIR"
    stop "$2"
    ;;
*)
    die "usage: $0 start DIR PORT | stop DIR"
    ;;
esac
