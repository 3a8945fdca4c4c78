#!/usr/bin/env bash
# Installs what is missing, builds, starts a local PostgreSQL sample database and starts the
# tool with its default connection string pointing there. Stops the database when the tool ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

state="$root/build/sample-postgres"
"$root/scripts/local-postgres.sh" start "$state" >/dev/null
trap '"$root/scripts/local-postgres.sh" stop "$state"' EXIT
# shellcheck disable=SC1091
. "$state/env"
export PGPASSWORD
psql -q -h "$PGHOST" -p "$PGPORT" -U "$PGUSER" -d postgres -c "CREATE DATABASE tervan" >/dev/null
psql -q -h "$PGHOST" -p "$PGPORT" -U "$PGUSER" -d tervan -v ON_ERROR_STOP=1 \
  -f "$root/scripts/vipcardmaster-postgres.sql" -f "$root/scripts/sample-cards.sql" >/dev/null

export BRAMLOW_CONNECTION_STRING="Provider=MSDASQL;Password=$PGPASSWORD;User ID=$PGUSER;Extended Properties=\"DRIVER={PostgreSQL Unicode};SERVER=$PGHOST;PORT=$PGPORT;DATABASE=tervan\""
unset PGPASSWORD
echo "Sample database ready; press 连接数据库, then Cancel to use it."
"$root/build/app/Bramlow"
