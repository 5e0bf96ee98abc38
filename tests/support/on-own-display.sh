#!/usr/bin/env bash
# Runs a test program the way a desktop runs the hub, for what only a real display and a real
# desktop bus can show: a display of its own (Xvfb, its number chosen by the server) and a private
# session bus with the accessibility bus on it. Qt's AT-SPI bridge is switched on whether or not
# a screen reader says it is there.
set -euo pipefail
if [ -z "${QUENDRA_ON_OWN_DISPLAY:-}" ]; then
  # A runtime folder of its own too: the accessibility bus keeps its socket there, and two
  # sessions must not share one.
  QUENDRA_ON_OWN_DISPLAY="$(mktemp -d)"
  chmod 700 "$QUENDRA_ON_OWN_DISPLAY"
  export QUENDRA_ON_OWN_DISPLAY XDG_RUNTIME_DIR="$QUENDRA_ON_OWN_DISPLAY"
  exec dbus-run-session -- "$0" "$@" 2> >(grep -v --line-buffered 'Failed to set fd limit' >&2)
fi

scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch" "$QUENDRA_ON_OWN_DISPLAY"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${QUENDRA_DISPLAY_SIZE:-1920x1080}x24" -nolisten tcp 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "on-own-display: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"
# The accessibility bus runs from the start, as in a desktop session: Qt joins it once it is there.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset AT_SPI_BUS_ADDRESS
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
"$@"
