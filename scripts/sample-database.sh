#!/usr/bin/env bash
# Starts a throw-away local PostgreSQL in STATE_DIR with the sample database "tervan", whose
# VIPCardMaster holds every form of card number, and prints the ADO connection string for it.
# Stop it with: local-postgres.sh stop STATE_DIR
#   sample-database.sh STATE_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state=${1:?state folder}

"$root/scripts/local-postgres.sh" start "$state" >/dev/null
# shellcheck disable=SC1091
. "$state/env"
export PGPASSWORD
psql -q -h "$PGHOST" -p "$PGPORT" -U "$PGUSER" -d postgres -c "CREATE DATABASE tervan" >/dev/null
psql -q -h "$PGHOST" -p "$PGPORT" -U "$PGUSER" -d tervan -v ON_ERROR_STOP=1 \
  -f "$root/scripts/vipcardmaster-postgres.sql" -f "$root/scripts/sample-cards.sql" >/dev/null
echo "Provider=MSDASQL;Password=$PGPASSWORD;User ID=$PGUSER;Extended Properties=\"DRIVER={PostgreSQL Unicode};SERVER=$PGHOST;PORT=$PGPORT;DATABASE=tervan\""
