#!/usr/bin/env bash
# Installs every Debian package Bramlow needs to build, run and test.
# Quick when everything is there already; needs root or sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6sql6-odbc
  unixodbc unixodbc-dev tdsodbc
  postgresql odbc-postgresql
  xvfb xauth x11-utils libx11-dev fonts-arphic-uming imagemagick icewm xdotool
  valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
