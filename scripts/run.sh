#!/usr/bin/env bash
# Installs what is missing, builds, starts a local PostgreSQL sample database and starts the
# tool with its default connection string pointing there. Stops the database when the tool ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

state="$root/build/sample-postgres"
trap '"$root/scripts/local-postgres.sh" stop "$state"' EXIT
BRAMLOW_CONNECTION_STRING=$("$root/scripts/sample-database.sh" "$state")
export BRAMLOW_CONNECTION_STRING
echo "Sample database ready; press 连接数据库, then Cancel to use it."
"$root/build/app/Bramlow"
