#!/usr/bin/env bash
# Installs what is missing, builds, starts a local PostgreSQL and times the repair pass against
# a bare loop for 100,000 and 1,000,000 rows (several minutes). Extra arguments go to the
# benchmark, e.g. --rows 20000.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

state="$root/build/bench-postgres"
"$root/scripts/local-postgres.sh" start "$state" >/dev/null
trap '"$root/scripts/local-postgres.sh" stop "$state"' EXIT
# The fill writes cipher texts for the built-in card key.
unset BRAMLOW_CARD_KEY
if [ $# -eq 0 ]; then set -- --rows 100000 --rows 1000000; fi
"$root/build/bench/bench_repair" --server "$state/env" "$@"
