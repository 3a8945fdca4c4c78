#!/usr/bin/env bash
# Takes docs/screenshot.png: the window on a virtual 1024x768 screen (no window manager, so
# no title bar), grabbed with ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
mkdir -p "$root/docs"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  QT_QPA_PLATFORM=xcb "$1/build/app/Bramlow" & program=$!
  for _ in $(seq 100); do
    xwininfo -root -tree | grep -q "修复会员CardID值" && break
    sleep 0.1
  done
  sleep 1  # let the first paint land
  import -window root "$1/docs/screenshot.png"
  kill "$program"
' _ "$root"
echo "Wrote $root/docs/screenshot.png"
