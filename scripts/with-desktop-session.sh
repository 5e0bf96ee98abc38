#!/usr/bin/env bash
# Runs a command inside a private session bus with an unlocked Secret Service
# (gnome-keyring-daemon), as a desktop session has. Used by the tests.
set -euo pipefail
if [ -z "${QUENDRA_IN_DESKTOP_SESSION:-}" ]; then
  export QUENDRA_IN_DESKTOP_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
# The keyring always lives in a fresh folder of its own, so the command never sees (or unlocks)
# the user's own keyring, whatever XDG_DATA_HOME says.
keyring_home="$(mktemp -d)"
trap 'rm -rf "$keyring_home"' EXIT
# The password creates and unlocks the new login keyring, which becomes the default collection.
# An empty password does not: the daemon then leaves no keyring to store secrets in.
eval "$(printf 'quendra-session' | XDG_DATA_HOME="$keyring_home" \
  gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
# Stop here rather than let the tests fail one by one on a keyring that cannot store anything.
if ! printf 'probe' | secret-tool store --label='session probe' quendra-session-probe 1 2>/dev/null ||
   [ "$(secret-tool lookup quendra-session-probe 1 2>/dev/null)" != probe ]; then
  echo "with-desktop-session: the Secret Service does not store secrets" >&2
  exit 1
fi
secret-tool clear quendra-session-probe 1
"$@"
