#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the hub's tests (CTest, inside a
# private session bus with a Secret Service), the vendor site stand-in's tests, the
# Windows stand-ins' transcript tests (both registered or run below) and a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh dev

status=0
if [ -d vendor-site/test ]; then
  echo "== vendor site stand-in"
  node --test vendor-site/test/ || status=1
fi

echo "== hub"
# The tests keep their settings, data and keyring away from the user's own.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
scripts/with-desktop-session.sh ctest --preset dev -j2 || status=1

echo "== controller under AddressSanitizer"
# Disposing the controller while a refresh or a download is under way must never touch freed
# memory, nor may any fault the controller meets. Only the controller's tests and the Windows
# stand-ins they run are built here.
# LeakSanitizer stays off: Qt and D-Bus keep allocations until exit that it would report, and a
# finished hub update parks its task on purpose.
[ -f build/asan/build.ninja ] || cmake --preset asan >/dev/null
cmake --build --preset asan --target test_controllers_quendra_core_controller test_controllers_faults winemu -- -j2
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  scripts/with-desktop-session.sh ctest --preset asan -R '^controllers/' || status=1

echo "== readers of outside input under libFuzzer"
# A short run of every fuzz target keeps each of them building and alive; a long run is
# scripts/fuzz.sh with more seconds.
scripts/fuzz.sh 30 || status=1

exit $status
