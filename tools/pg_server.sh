#!/usr/bin/env bash
# A throwaway PostgreSQL server on loopback for the tests and benchmarks.
#
#   eval "$(tools/pg_server.sh start)"   fresh cluster in a temporary folder; prints the
#                                        export lines of KVSDK_PG_HOME and KVSDK_PG_DSN
#   tools/pg_server.sh restart [home]    restarts the server (drops every connection)
#   tools/pg_server.sh pause [home]      shuts the server down, keeping its folder and port
#   tools/pg_server.sh resume [home]     starts a paused server again (an outage in between)
#   tools/pg_server.sh stop [home]       shuts it down and removes the folder
#
# KVSDK_PG_DSN is a libpq connection string without dbname (host, port, user, password):
# the tests append " dbname=<name>". The role may create databases; it is no superuser.
# The server refuses to run as root, so under root it runs as the `postgres` user.
set -euo pipefail

kRole="kvsdk"
kStartAttempts=5  # a free port can be taken by someone else before the server binds it

pg_bindir() {
  local dir
  if command -v pg_config > /dev/null && [ -x "$(pg_config --bindir)/initdb" ]; then
    pg_config --bindir
    return
  fi
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2> /dev/null | sort -V -r); do
    [ -x "$dir/initdb" ] && { echo "$dir"; return; }
  done
  command -v initdb > /dev/null && { dirname "$(command -v initdb)"; return; }
  echo "pg_server: no PostgreSQL server binaries found (install the postgresql package)" >&2
  return 1
}

# Runs a server program as the unprivileged owner of the cluster.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

home_arg() {
  local home="${1:-${KVSDK_PG_HOME:-}}"
  if [ -z "$home" ] || [ ! -d "$home/data" ]; then
    echo "pg_server: no server folder given (argument or KVSDK_PG_HOME)" >&2
    return 1
  fi
  echo "$home"
}

start() {
  local bindir home password port attempt
  bindir="$(pg_bindir)"
  home="$(mktemp -d "${TMPDIR:-/tmp}/kvsdk-pg.XXXXXX")"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$home"
  chmod 700 "$home"
  password="$(python3 -c 'import secrets; print(secrets.token_hex(16))')"
  # Local socket connections (the folder is private to the owner) need no password;
  # TCP connections of the test role do.
  if ! as_owner "$bindir/initdb" -D "$home/data" -U postgres --auth-local=trust \
      --auth-host=scram-sha-256 --encoding=UTF8 --locale=C > "$home/initdb.log" 2>&1; then
    cat "$home/initdb.log" >&2
    rm -rf "$home"
    return 1
  fi
  for attempt in $(seq 1 "$kStartAttempts"); do
    port="$(free_port)"
    if as_owner "$bindir/pg_ctl" -D "$home/data" -l "$home/server.log" -w -t 60 \
        -o "-p $port -k $home -c listen_addresses=127.0.0.1" start > /dev/null; then
      break
    fi
    if [ "$attempt" -eq "$kStartAttempts" ]; then
      tail -20 "$home/server.log" >&2 || true
      rm -rf "$home"
      return 1
    fi
  done
  echo "$port" > "$home/port"
  as_owner "$bindir/psql" -h "$home" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE $kRole LOGIN CREATEDB PASSWORD '$password'" > /dev/null
  echo "export KVSDK_PG_HOME='$home'"
  echo "export KVSDK_PG_DSN='host=127.0.0.1 port=$port user=$kRole password=$password'"
}

# Runs pg_ctl with the action and the server's own port, socket folder and address.
control() {
  local home
  home="$(home_arg "${2:-}")"
  as_owner "$(pg_bindir)/pg_ctl" -D "$home/data" -l "$home/server.log" -w -t 60 -m fast \
    -o "-p $(cat "$home/port") -k $home -c listen_addresses=127.0.0.1" "$1" > /dev/null
}

stop() {
  local home
  home="$(home_arg "${1:-}")"
  as_owner "$(pg_bindir)/pg_ctl" -D "$home/data" -w -t 60 -m fast stop > /dev/null || true
  rm -rf "$home"
}

case "${1:-}" in
  start) start ;;
  restart) control restart "${2:-}" ;;
  pause) control stop "${2:-}" ;;
  resume) control start "${2:-}" ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start | restart [home] | pause [home] | resume [home] | stop [home]" >&2; exit 2 ;;
esac
