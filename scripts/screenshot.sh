#!/usr/bin/env bash
# Takes the README's pictures on a virtual 1024x768 screen with the IceWM window manager, each
# cropped to the window with its frame and title bar:
#   docs/screenshot.png  the window as it starts
#   docs/summary.png     the window with the summary box after a repair pass on the sample
#                        database (clicks: 连接数据库, 取消 in the dialog, 修复会员CardID值)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
mkdir -p "$root/docs"

# The sample database, thrown away afterwards.
state="$root/build/screenshot-postgres"
trap '"$root/scripts/local-postgres.sh" stop "$state"' EXIT
BRAMLOW_CONNECTION_STRING=$("$root/scripts/sample-database.sh" "$state")
export BRAMLOW_CONNECTION_STRING

# IceWM draws the title bar buttons that a window asks for; its title font needs the CJK
# glyphs. No task bar, so nothing but the window is on the screen.
wm_config=$(mktemp -d)
trap 'rm -rf "$wm_config"; "$root/scripts/local-postgres.sh" stop "$state"' EXIT
cat >"$wm_config/preferences" <<'PREFERENCES'
TitleFontNameXft="AR PL UMing CN:size=12:bold"
ShowTaskBar=0
PREFERENCES

xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail -c '
  root=$1
  ICEWM_PRIVCFG=$2 icewm >/dev/null 2>&1 &
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done

  # The first visible window of that exact title, waited for up to ten seconds.
  window_named() {
    for _ in $(seq 100); do
      id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
      [ -n "$id" ] && { echo "$id"; return; }
      sleep 0.1
    done
    echo "no window \"$1\" appeared" >&2
    exit 1
  }
  gone() {
    for _ in $(seq 100); do
      xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
    echo "window \"$1\" did not close" >&2
    exit 1
  }
  # The screen cropped to a window and the frame around it.
  grab_framed() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed "s/.*= //; s/,//g")
    width=$((WIDTH + left + right)) height=$((HEIGHT + top + bottom))
    import -window root -crop "${width}x${height}+$((X - left))+$((Y - top))" +repage "$2"
  }

  QT_QPA_PLATFORM=xcb "$root/build/app/Bramlow" & program=$!
  main=$(window_named "修复会员CardID值")
  sleep 1  # let the first paint land
  grab_framed "$main" "$root/docs/screenshot.png"

  # Button centres in the window, from its layout.
  xdotool mousemove --window "$main" 230 174 click 1   # 连接数据库
  dialog=$(window_named "数据链接属性")
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  xdotool mousemove --window "$dialog" $((WIDTH - 40)) $((HEIGHT - 22)) click 1   # 取消
  gone "数据链接属性"
  sleep 0.5
  xdotool mousemove --window "$main" 230 238 click 1   # 修复会员CardID值
  window_named "Bramlow" >/dev/null
  xdotool mousemove 0 0
  sleep 1
  grab_framed "$main" "$root/docs/summary.png"
  kill "$program"
' _ "$root" "$wm_config"
echo "Wrote $root/docs/screenshot.png and $root/docs/summary.png"
