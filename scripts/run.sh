#!/usr/bin/env bash
# Builds the hub and starts it. Without a display it starts Xvfb, saves a screenshot of the
# window and names the file. Pass --screenshot-only to stop after the screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh demo

app=build/demo/src/quendra_core_app
# The hub keeps its account tokens in the Secret Service. Without a desktop session, give it one
# whose keyring is kept under build/demo, so a session survives a restart of the hub.
launch=("$app")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export QUENDRA_KEYRING_DIR="$PWD/build/demo/keyring"
  launch=(scripts/with-desktop-session.sh "$app")
fi
screenshot="$PWD/build/demo/quendra-core.png"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:77
  Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  # In a process group of its own, so the hub and its session end together.
  setsid "${launch[@]}" &
  app_pid=$!
  sleep "${QUENDRA_SCREENSHOT_DELAY:-6}"
  import -window root "$screenshot"
  echo "Screenshot of the hub: $screenshot"
  if [ "${1:-}" = "--screenshot-only" ]; then
    kill -- -"$app_pid" 2>/dev/null || true
    exit 0
  fi
  wait "$app_pid"
else
  exec "${launch[@]}"
fi
