#!/usr/bin/env bash
# Builds the hub and starts it. Without a display it starts Xvfb, saves a screenshot of the
# window and names the file. Pass --screenshot-only to stop after the screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh demo

app=build/demo/src/quendra_core_app
screenshot="$PWD/build/demo/quendra-core.png"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:77
  Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  "$app" &
  app_pid=$!
  sleep "${QUENDRA_SCREENSHOT_DELAY:-6}"
  import -window root "$screenshot"
  echo "Screenshot of the hub: $screenshot"
  if [ "${1:-}" = "--screenshot-only" ]; then
    kill "$app_pid" 2>/dev/null || true
    exit 0
  fi
  wait "$app_pid"
else
  exec "$app"
fi
