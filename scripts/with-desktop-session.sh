#!/usr/bin/env bash
# Runs a command inside a private session bus with an unlocked Secret Service
# (gnome-keyring-daemon), as a desktop session has. Used by the tests.
set -euo pipefail
if [ -z "${QUENDRA_IN_DESKTOP_SESSION:-}" ]; then
  export QUENDRA_IN_DESKTOP_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
if [ -z "${XDG_DATA_HOME:-}" ]; then
  keyring_home="$(mktemp -d)"
  trap 'rm -rf "$keyring_home"' EXIT
  export XDG_DATA_HOME="$keyring_home"
fi
mkdir -p "$XDG_DATA_HOME"
# An empty password unlocks the new login keyring at once.
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
"$@"
