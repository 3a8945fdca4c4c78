#!/usr/bin/env bash
# Starts or stops a throw-away local PostgreSQL server (for the tests and the sample database).
#   local-postgres.sh start STATE_DIR  initdb in a temporary folder, serve on a free loopback port,
#                                      write the connection facts to STATE_DIR/env
#   local-postgres.sh stop STATE_DIR   stop that server and remove its folder
# PostgreSQL refuses to run as root, so as root the server runs as the postgres user.
set -euo pipefail

action=${1:?start or stop}
state=${2:?state folder}

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pg_bin/initdb" ] || { echo "PostgreSQL server binaries not found; run scripts/install-deps.sh" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
start)
  if [ -f "$state/env" ]; then "$0" stop "$state" || true; fi
  mkdir -p "$state"
  root=$(mktemp -d /tmp/bramlow-pg.XXXXXX)
  chmod 755 "$root"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$root"
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  as_owner sh -c "umask 077; printf '%s\n' '$password' > '$root/pwfile'"
  as_owner "$pg_bin/initdb" -D "$root/db" -U bramlow --pwfile="$root/pwfile" \
    --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C >"$state/initdb.log"
  started=
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 30000))
    if as_owner "$pg_bin/pg_ctl" -D "$root/db" -l "$root/server.log" -w -t 30 \
         -o "-p $port -k $root -c listen_addresses=127.0.0.1 -c max_connections=200 -c fsync=off" \
         start >/dev/null; then
      started=1
      break
    fi
  done
  [ -n "$started" ] || { cat "$root/server.log" >&2; exit 1; }
  # It holds the server's password: readable by its owner alone, also when it existed before.
  rm -f "$state/env"
  (umask 077 && cat >"$state/env") <<ENV
PGHOST=127.0.0.1
PGPORT=$port
PGUSER=bramlow
PGPASSWORD=$password
PGROOT=$root
ENV
  echo "PostgreSQL serving on 127.0.0.1:$port"
  ;;
stop)
  [ -f "$state/env" ] || exit 0
  root=$(sed -n 's/^PGROOT=//p' "$state/env")
  as_owner "$pg_bin/pg_ctl" -D "$root/db" -m fast -w stop >/dev/null || true
  rm -rf "$root" "$state/env"
  ;;
*)
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
