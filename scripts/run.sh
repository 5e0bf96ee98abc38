#!/usr/bin/env bash
# Builds the hub against the local vendor site stand-in and starts it in a small demo world:
# the stand-in serving the demo catalog, manifests and installers on 127.0.0.1:47800, and an
# emulated Windows machine (the "reg" and "powershell" stand-ins on PATH) where an older
# Brevanta and an up-to-date Solvary are already installed.
#
# Without a display it starts Xvfb, saves a screenshot of the window and names the file.
# Options: --screenshot-only  stop after the screenshot
#          --fresh            forget the demo machine, accounts and sign-in of earlier runs
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

screenshot_only=0
fresh=0
for arg in "$@"; do
  case "$arg" in
    --screenshot-only) screenshot_only=1 ;;
    --fresh) fresh=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
scripts/build.sh demo

build="$repo/build/demo"
world="$build/world"
bin="$build/tools/winemu/bin"
app="$build/src/quendra_core_app"
port=47800

if ((fresh)); then rm -rf "$world"; fi
mkdir -p "$world"

# Site content is made anew on every run; accounts, the emulated machine and the desktop
# session's keyring and settings are kept, so a signed-in user stays signed in.
scripts/make-demo-world.sh "$bin" "$world" >/dev/null

machine="$world/machine"
home="$world/home"
export QUENDRA_WINEMU_ROOT="$machine"
export LOCALAPPDATA="$machine/Users/demo/AppData/Local"
export ProgramFiles="$machine/Program Files"
export USERPROFILE="$machine/Users/demo"
program_files_x86="$machine/Program Files (x86)"
mkdir -p "$LOCALAPPDATA/Programs" "$ProgramFiles" "$program_files_x86" "$USERPROFILE/Downloads" \
  "$home/config" "$home/data" "$home/cache" "$world/site-data"
export PATH="$bin:$PATH"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$home/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

if [ ! -f "$machine/.prepared" ]; then
  for installer in "$world"/installers/*.exe; do
    env "ProgramFiles(x86)=$program_files_x86" "$installer" \
      /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS
  done
  touch "$machine/.prepared"
fi

pids=()
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
cleanup() {
  # The hub first, then the display and the site it uses.
  # (The shell reports a job it killed when it reaps it; that report is not for the user.)
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill_tree "${pids[i]}"
    { wait "${pids[i]}"; } 2>/dev/null || true
  done
}
trap cleanup EXIT

node vendor-site/src/server.js --port "$port" --content "$world/site" --data "$world/site-data" \
  --rate 4000000 > "$world/site.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q "listening on" "$world/site.log" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q "listening on" "$world/site.log"; then
  cat "$world/site.log" >&2
  exit 1
fi
echo "Vendor site stand-in: http://127.0.0.1:$port (verification mails: $world/site-data/outbox, one file each, addressed on its To: line)"

# Inside a desktop session the hub uses its bus; otherwise it gets a private one with a
# Secret Service of its own, whose keyring is kept with the demo home, and a notification server.
run_hub() {
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    env "ProgramFiles(x86)=$program_files_x86" "$app"
  else
    # The private session also needs a notification server for the hub's update notices.
    env "ProgramFiles(x86)=$program_files_x86" QUENDRA_KEYRING_DIR="$XDG_DATA_HOME" \
      scripts/with-desktop-session.sh bash -c 'dunst >/dev/null 2>&1 & exec "$0"' "$app"
  fi
}

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:77
  Xvfb "$DISPLAY" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  run_hub &
  hub=$!
  pids+=($hub)
  sleep "${QUENDRA_SCREENSHOT_DELAY:-6}"
  screenshot="$build/quendra-core.png"
  import -window root "$screenshot"
  echo "Screenshot of the hub: $screenshot"
  xwininfo -root -tree | grep -F '"Quendra Core"' | head -n 1 | sed 's/^ */Window: /' || true
  if ((screenshot_only)); then exit 0; fi
  wait "$hub"
else
  run_hub
fi
