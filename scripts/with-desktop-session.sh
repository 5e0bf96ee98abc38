#!/usr/bin/env bash
# Runs a command inside a private session bus with an unlocked Secret Service
# (gnome-keyring-daemon), as a desktop session has. Used by the tests, and by scripts/run.sh on a
# machine without a desktop session.
#
# The keyring lives in a fresh folder of its own that is removed at the end, so the command never
# sees (or unlocks) the user's own keyring, whatever XDG_DATA_HOME says. QUENDRA_KEYRING_DIR
# names a folder to keep it in instead, so secrets survive from one run to the next.
set -euo pipefail
if [ -z "${QUENDRA_IN_DESKTOP_SESSION:-}" ]; then
  export QUENDRA_IN_DESKTOP_SESSION=1
  # The bus daemon warns on every start where it may not raise its file limit; nothing to act on.
  exec dbus-run-session -- "$0" "$@" 2> >(grep -v --line-buffered 'Failed to set fd limit' >&2)
fi
if [ -n "${QUENDRA_KEYRING_DIR:-}" ]; then
  keyring_home="$QUENDRA_KEYRING_DIR"
  mkdir -p "$keyring_home"
else
  keyring_home="$(mktemp -d)"
  trap 'rm -rf "$keyring_home"' EXIT
fi
# The password creates (or unlocks) the login keyring, which is the default collection.
# An empty password does not: the daemon then leaves no keyring to store secrets in.
eval "$(printf 'quendra-session' | XDG_DATA_HOME="$keyring_home" \
  gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
# The daemon claims its bus name a moment after it returns; a client calling before that would
# have the bus start a second daemon, one that knows nothing of the folder above.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done
# Stop here rather than let the command fail later on a keyring that cannot store anything.
if ! printf 'probe' | secret-tool store --label='session probe' quendra-session-probe 1 2>/dev/null ||
   [ "$(secret-tool lookup quendra-session-probe 1 2>/dev/null)" != probe ]; then
  echo "with-desktop-session: the Secret Service does not store secrets" >&2
  exit 1
fi
secret-tool clear quendra-session-probe 1
"$@"
