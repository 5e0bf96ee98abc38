#!/usr/bin/env bash
# Builds the Windows release with mingw-w64 and runs it under Wine (64-bit, private prefix, Xvfb,
# a user profile folder with a non-ASCII name):
#
# - the staged folder, what a Windows installer installs (build/windows/stage, made by
#   scripts/windows/stage.sh: stripped, the plugins the hub loads, complete by its import tables),
#   and its size beside that of a bare Qt Widgets program staged the same way;
# - the Windows tests, when the prefix has Qt Test; detection in non-ASCII folders once more with
#   Windows' Russian code pages and a Cyrillic profile folder;
# - the time from starting the staged hub to its first paint, beside the bare program's;
# - one end-to-end run of the staged hub installed in %LOCALAPPDATA%\Programs\Quendra Core and
#   started from there, as a user's hub runs, against the vendor site stand-in: a stored session,
#   a refresh, an app installed by the Windows demo installer and shown "Up to date", and the
#   hub's own update, whose installer closes the running hub, replaces it and starts it again
#   from the install folder; that copy ends cleanly when its window is closed.
#
#   scripts/windows/test.sh [--e2e-only]      (--e2e-only: neither the tests nor the start-up figure)
#
# The Windows prefix comes from scripts/windows/toolchain.sh: QUENDRA_WINDOWS_PREFIX (a folder or a
# tarball) or the one built in the cache; with neither it is built first (about an hour).
# Screenshots of the run are left in build/windows/e2e/.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD

e2e_only=0
for arg in "$@"; do
  case $arg in
    --e2e-only) e2e_only=1 ;;
    *) echo "usage: $0 [--e2e-only]" >&2; exit 2 ;;
  esac
done

started=$(date +%s)
say() { printf '[%s] %s\n' "$(date +%T)" "$*"; }
fail() { say "FAILED: $*"; exit 1; }

scripts/install-deps.sh --windows
prefix=$(scripts/windows/toolchain.sh)
say "Windows prefix: $prefix"

# ---------------------------------------------------------------------------------------- build
export QUENDRA_WINDOWS_PREFIX_DIR=$prefix CCACHE_BASEDIR=${CCACHE_BASEDIR:-$repo}
build=$repo/build/windows
config=RelWithDebInfo
# A build folder of another prefix or another generator is configured afresh.
if ! grep -qxE "QUENDRA_WINDOWS_PREFIX:(UNINITIALIZED|STRING)=$prefix" "$build/CMakeCache.txt" 2>/dev/null ||
   ! grep -qxF 'CMAKE_GENERATOR:INTERNAL=Ninja Multi-Config' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
[ -f "$build/CMakeCache.txt" ] && [ -f "$build/build.ninja" ] || cmake --preset windows >/dev/null
cmake --build --preset windows -- -j"$(nproc)"
has_tests=0
grep -q '^QUENDRA_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" && [ -f "$build/CTestTestfile.cmake" ] && has_tests=1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# The host's demo installer maker, which writes the Windows installers too.
host_tools=$repo/build/winemu-host
[ -f "$host_tools/build.ninja" ] || cmake -S tools/winemu -B "$host_tools" -G Ninja >/dev/null
cmake --build "$host_tools" --target winemu_make_installer >/dev/null

# ------------------------------------------------------------------------- the release folder
say "staging the release"
stage=$build/stage
scripts/windows/stage.sh "$prefix" "$stage" "$build/src/$config/quendra_core_app.exe"
# The floor, a bare Qt Widgets window, staged the same way with the plugins it loads.
scripts/windows/stage.sh --plugins "platforms/qwindows.dll styles/qwindowsvistastyle.dll" \
  "$prefix" "$build/stage-floor" "$build/bench/$config/bench_bare_window.exe"
# Bytes of the files, and of the files packed as the installer packs them (Inno Setup's lzma2 at
# its default level, max: an 8 MiB dictionary, solid, after its call instruction filter for
# programs). The installer adds its own setup program.
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ sum += $1 } END { print sum }'; }
packed_bytes() {
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | tar --null -T - -cf - --owner=0 --group=0 --mtime=@0) |
    xz --format=raw --x86 --lzma2=preset=9,dict=8MiB,nice=64 -T1 | wc -c
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
hub_size=$(folder_bytes "$stage") floor_size=$(folder_bytes "$build/stage-floor")
hub_packed=$(packed_bytes "$stage") floor_packed=$(packed_bytes "$build/stage-floor")
say "installed folder: hub $(mib "$hub_size"), bare Qt Widgets program $(mib "$floor_size"), $(ratio "$hub_size" "$floor_size") (goal: at most 30 MB)"
say "packed as the installer packs it (an estimate; the setup program itself comes on top):" \
    "hub $(mib "$hub_packed"), bare Qt Widgets program $(mib "$floor_packed"), $(ratio "$hub_packed" "$floor_packed") (goal: installer at most 10 MB)"

work=$build/e2e
rm -rf "$work" && mkdir -p "$work"
standins=$build/tools/winemu/bin

# ------------------------------------------------------------------------------- Wine, display
pids=()
# A user profile folder whose name the ANSI and the OEM code page write differently.
export USER='Zoë Müller' LOGNAME='Zoë Müller'
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  [ -d "$WINEPREFIX" ] && /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 30 -u "$display_fd" number || fail "Xvfb did not start"
export DISPLAY=:$number

# make_prefix: sets up the Wine prefix WINEPREFIX for the user USER.
make_prefix() {
  "$wine" wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  # Wine 8 calls itself Windows 7, which Qt 6 does not support; a crash must end the program with
  # its code instead of waiting on a dialog; and the UI text wants a sans font (Wine's Tahoma).
  "$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null
  "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
  cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  # Wine keeps the Unix QT_* variables from Windows programs; the prefix's own environment tells
  # Qt Test, which finds no console, to write its report to the output ctest reads.
  "$wine" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null
  [ -d "$WINEPREFIX/drive_c/users/$USER" ] || fail "Wine made no profile folder for $USER"
}
say "making the Wine prefix"
make_prefix
winpath() { "$wine" winepath -w "$1" 2>/dev/null; }
profile=$WINEPREFIX/drive_c/users/$USER

# -------------------------------------------------------------------------------- Windows tests
status=0
runtime="$(winpath "$prefix/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"
if ((e2e_only)); then
  say "Windows tests skipped (--e2e-only)"
elif ((has_tests)); then
  say "Windows tests under Wine"
  WINEPATH="$runtime" ctest --test-dir "$build" -C "$config" --output-on-failure -j2 || status=1
  # Windows in Russian writes program output in code page 866 and its own text in 1251: Wine takes
  # them from the locale, made here for this run only, in a prefix of its own whose user profile
  # (and so every temporary folder) has a Cyrillic name.
  say "detection in non-ASCII folders with Russian code pages and a Cyrillic profile folder"
  locales=$build/locales
  mkdir -p "$locales"
  [ -d "$locales/ru_RU.UTF-8" ] || localedef -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8" 2>/dev/null ||
    [ -d "$locales/ru_RU.UTF-8" ] || fail "could not make the ru_RU.UTF-8 locale (package locales)"
  (export LOCPATH=$locales LANG=ru_RU.UTF-8 LC_MESSAGES=C.UTF-8 USER='Зоя Мюллер' LOGNAME='Зоя Мюллер' \
     WINEPREFIX=$work/wineprefix-ru
   make_prefix
   result=0
   WINEPATH="$runtime" "$wine" "$(winpath "$build/tests/$config/test_windows_windows_detection.exe")" \
     detectionInNonAsciiFolders || result=$?
   /usr/lib/wine/wineserver -k 2>/dev/null || true
   exit $result) || status=1
else
  say "NO WINDOWS TESTS: the prefix $prefix has no Qt Test. Only the end-to-end run follows."
  say "(scripts/windows/toolchain.sh build, or complete with QUENDRA_WINDOWS_PREFIX, makes one that has.)"
fi

# ----------------------------------------------------------------------- start-up, a figure
if ((!e2e_only)); then
  say "exec to first paint under Wine, the staged hub beside the staged bare Qt Widgets program"
  c++ -std=c++20 -O2 -o "$build/wine-first-paint" bench/wine_first_paint.cpp -lxcb -lxcb-damage
  "$build/wine-first-paint" 5 "$wine" "$(winpath "$build/stage-floor/bench_bare_window.exe")" \
    "$(winpath "$stage/quendra_core_app.exe")" || status=1
fi

# -------------------------------------------------------------------------------- end to end
say "end-to-end run of the Windows hub"
port=47831  # the windows preset's QUENDRA_VENDOR_SITE_URL
if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
  fail "port $port is taken; the Windows hub is built to reach the vendor site stand-in there"
fi
scripts/make-demo-world.sh "$host_tools/bin" "$work/world" --windows "$standins" "$stage" >/dev/null
node vendor-site/src/server.js --port "$port" --content "$work/world/site" --data "$work/site-data" \
  --log "$work/requests.log" >"$work/site.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q "listening on" "$work/site.log" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$work/site.log" || { cat "$work/site.log"; fail "the vendor site stand-in did not start"; }

log=$work/programs.log
: >"$log"
export QUENDRA_WINEMU_LOG=$(winpath "$log")
# Where the hub finds "powershell"; Wine's own is a placeholder that prints nothing.
export WINEPATH=$(winpath "$standins")
switches=(/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS)
for installer in "$work"/world/installers/*.exe; do
  "$wine" "$installer" "${switches[@]}" || fail "pre-installing $(basename "$installer")"
done
# The hub as its installer leaves it: the staged folder in the per-user program folder, and the
# uninstall key {AppId}_is1 (packaging/windows/quendra-core.iss).
installed=$profile/AppData/Local/Programs/Quendra\ Core
mkdir -p "$installed"
cp -r "$stage/." "$installed/"
uninstall='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{D4A7E2B9-6C13-4F58-8B0E-95C1F7A3E620}_is1'
"$wine" reg add "$uninstall" /v DisplayName /d 'Quendra Core' /f >/dev/null
"$wine" reg add "$uninstall" /v DisplayVersion /d "$version" /f >/dev/null
"$wine" reg add "$uninstall" /v InstallLocation /d "$(winpath "$installed")\\" /f >/dev/null

# A stored session: an account made through the account API, its tokens left in the preferences
# as an older hub kept them; the hub moves them into the Credential Manager.
graphql=http://127.0.0.1:$port/api/core/graphql
gql() { curl -fsS "$graphql" -H 'Content-Type: application/json' -d "$1"; }
gql '{"query":"mutation($e:String!,$p:String!){register(email:$e,password:$p){success}}","variables":{"e":"ada@example.com","p":"windows e2e"}}' >/dev/null
code=$(sed -n 's/^Code: //p' "$work"/site-data/outbox/* | tail -n 1)
answer=$(gql '{"query":"mutation($c:String!){verifyAccount(code:$c){accessToken refreshToken}}","variables":{"c":"'"$code"'"}}')
token() { node -e 'process.stdout.write(JSON.parse(process.argv[1]).data.verifyAccount[process.argv[2]])' "$answer" "$1"; }
settings='HKCU\Software\Quendra Labs\Quendra Core'
"$wine" reg add "$settings" /v qd_hub_account_email /d ada@example.com /f >/dev/null
"$wine" reg add "$settings" /v qd_hub_access_token /d "$(token accessToken)" /f >/dev/null
"$wine" reg add "$settings" /v qd_hub_refresh_token /d "$(token refreshToken)" /f >/dev/null

# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
  local until=$(($(date +%s) + $1)); shift
  until "$@" >/dev/null 2>&1; do
    (($(date +%s) < until)) || return 1
    sleep 0.5
  done
}
# The hub's window; fails when there is none. X tools are given a time limit: an X tool that
# misses its window (import without one waits for a click) must not hold the run up.
hub_window() {
  local window
  window=$(timeout 10 xdotool search --name '^Quendra Core$' | tail -n 1)
  [ -n "$window" ] && echo "$window"
}
# Clicks at a point of the 1100 x 760 window.
click() {
  local window; window=$(hub_window) || fail "the hub shows no window to click in"
  eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
  timeout 10 xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  sleep 1
}
shot() {
  local window
  window=$(hub_window) && timeout 20 import -window "$window" "$work/$1.png" || true
}
close_window() {
  local window
  window=$(hub_window) && timeout 10 xdotool key --window "$window" alt+F4 2>/dev/null || true
}
logged() { grep -qF "$1" "$log"; }
# The "Up to date" chip of the Drennik card, in the theme's green.
drennik_up_to_date() {
  local window
  window=$(hub_window) && timeout 20 import -window "$window" -crop 100x24+944+430 +repage "$work/chip.png" &&
    [ "$(convert "$work/chip.png" -fill black +opaque '#34D399' -fill white -opaque '#34D399' -format '%[fx:mean*w*h]' info:)" \
      -gt 50 ]
}
# Process ids of the hubs running from the install folder.
installed_hubs() { ps -eo pid=,args= | grep -F 'AppData\Local\Programs\Quendra Core\quendra_core_app.exe' | grep -v grep | awk '{print $1}'; }
installed_version() {
  "$wine" reg query "$uninstall" /v DisplayVersion | sed -n 's/^ *DisplayVersion *REG_SZ *//p' | tr -d '\r'
}

"$wine" "$(winpath "$installed/quendra_core_app.exe")" >"$work/hub.out" 2>&1 &
hub=$!
wait_for 60 hub_window || fail "the hub's window did not appear"
first=$(installed_hubs)
[ -n "$first" ] || fail "the hub does not run from the install folder"
# The first refresh finds the hub's own release, which opens the self-update dialog, and ends
# with the cards, which fetch their icons.
# cards_shown N: the Nth start of a hub has shown its cards.
cards_shown() { (($(grep -c 'ostrel/icon.svg' "$work/requests.log") >= $1 && $(grep -c 'kalmora/icon.svg' "$work/requests.log") >= $1)); }
wait_for 90 cards_shown 1 || { shot failed; fail "the first refresh did not show the catalog"; }
sleep 3
shot home-with-update-dialog
click 537 439  # the dialog's "Later"
sleep 1
shot home

click 99 522  # Drennik's "Install"
wait_for 60 logged "Drennik-Setup-1.3.0.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS" ||
  fail "the Drennik installer did not run with the silent switches"
# 4 s after the install a refresh detects the new copy, in the non-ASCII profile folder, through
# powershell.exe.
wait_for 60 logged "Drennik\\Drennik.exe').VersionInfo.ProductVersion" || fail "the installed Drennik was not detected"
wait_for 30 drennik_up_to_date || { shot failed; fail "Drennik is not shown \"Up to date\""; }
shot installed
"$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Drennik_is1' /v DisplayVersion |
  grep -q 'DisplayVersion    REG_SZ    1.3.0' || fail "no uninstall key for Drennik"

click 141 182  # the banner's "Update Quendra Core"
wait_for 120 logged "QuendraCore-Setup-9.9.0.exe	/VERYSILENT" || fail "the hub's installer did not run"
# The installer closes the running hub to replace its files, as Windows ends a session, and
# starts it again once they are in place.
ended() { ! kill -0 "$1" 2>/dev/null; }
wait_for 120 ended "$hub" || { shot failed; fail "the running hub was not closed for its update"; }
hub_status=0
wait "$hub" || hub_status=$?
((hub_status == 0)) || fail "the updating hub ended with exit code $hub_status instead of 0"
again() { local pid; pid=$(installed_hubs | head -n 1); [ -n "$pid" ] && [ "$pid" != "$first" ]; }
wait_for 60 again || fail "the hub was not started again from %LOCALAPPDATA%\\Programs\\Quendra Core"
[ "$(installed_version)" = 9.9.0 ] || fail "the uninstall key says version $(installed_version) after the update"
wait_for 60 hub_window || fail "the updated hub shows no window"
wait_for 90 cards_shown 2 || { shot failed; fail "the updated hub did not show the catalog"; }
sleep 2
shot updated
pid=$(installed_hubs | head -n 1)
close_window
wait_for 30 bash -c "! kill -0 $pid" || fail "the updated hub did not end when its window was closed"

# The updated hub once more, started here to see how it ends: exit code 0, no crash.
"$wine" "$(winpath "$installed/quendra_core_app.exe")" >"$work/installed.out" 2>&1 &
hub=$!
wait_for 60 hub_window || fail "the updated hub did not start again"
wait_for 90 cards_shown 3 || fail "the updated hub did not show the catalog again"
close_window
wait_for 30 ended "$hub" || fail "the updated hub did not end when its window was closed"
hub_status=0
wait "$hub" || hub_status=$?
((hub_status == 0)) || fail "the updated hub ended with exit code $hub_status after its window was closed"
say "end-to-end run passed; screenshots in $work"

say "scripts/windows/test.sh took $(( ($(date +%s) - started + 30) / 60 )) minutes"
exit $status
