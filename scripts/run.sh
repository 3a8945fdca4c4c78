#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -x "$root/build/app/Bramlow" ]; then
  exec "$root/build/app/Bramlow"
fi
echo "The Bramlow window is not built yet."
