#!/usr/bin/env bash
# Transcript tests of the demo installers: the silent switches, the exit code, and what a run
# writes into the emulated machine (read back with reg and powershell).
source "$(dirname "$0")/lib.sh" "${1:-}"

MACHINE="$QUENDRA_WINEMU_ROOT"
PF="$MACHINE/Program Files"
PF86="$MACHINE/Program Files (x86)"
LOCAL="$MACHINE/Users/ada/AppData/Local"
export QUENDRA_WINEMU_LOG="$WORK/machine.log"
SWITCHES=(/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS)
UNINSTALL='Software\Microsoft\Windows\CurrentVersion\Uninstall'
BREVANTA='{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1'
DL="$WORK/downloads"
mkdir -p "$DL"

# Installers run with the emulated machine's environment, as the hub passes it on.
run() {
    env "ProgramFiles=$PF" "ProgramFiles(x86)=$PF86" "LOCALAPPDATA=$LOCAL" "$@"
}

# expect_value CASE QUERY_KEY PRINTED_KEY VALUE_NAME DATA: reg query prints the found value.
expect_value() {
    local transcript
    printf -v transcript '\r\n%s\r\n    %s    REG_SZ    %s\r\n\r\n' "$3" "$4" "$5"
    expect "$1" 0 "$transcript" "" -- reg query "$2" /v "$4"
}

make() { winemu-make-installer "$@" >/dev/null; }
make --out "$DL/brevanta-2.1.0.exe" --name Brevanta --version 2.1.0 --key "$BREVANTA" --scope machine \
    --install-dir Brevanta --exe Brevanta.exe
make --out "$DL/brevanta-2.2.0.exe" --name Brevanta --version 2.2.0 --key "$BREVANTA" --scope machine \
    --install-dir Brevanta --exe Brevanta.exe
make --out "$DL/legacy-setup.exe" --name "Legacy Tool" --version 1.0.3 --key Legacy_is1 --scope machine \
    --wow64 --install-dir 'Quendra Labs\Legacy' --exe legacy.exe
make --out "$DL/broken-setup.exe" --name Broken --version 1.0.0 --key Broken_is1 --scope user \
    --install-dir Broken --exe broken.exe --exit-code 3
make --out "$DL/quendra-core-setup.exe" --name "Quendra Core" --version 1.4.0 --key "Quendra Core_is1" \
    --scope user --install-dir "Quendra Core" --exe quendra_core_app.exe
check "installers are executable" test -x "$DL/brevanta-2.1.0.exe" -a -x "$DL/quendra-core-setup.exe"

# --- the switches ---
while IFS= read -r switches; do
    read -ra args <<<"$switches"
    expect_failure "refuses switches: ${switches:-(none)}" 1 "expected exactly the switches" -- \
        run "$DL/brevanta-2.1.0.exe" "${args[@]}"
done <<'CASES'

/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS
/SUPPRESSMSGBOXES /VERYSILENT /NORESTART /FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS
/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTAPPLICATIONS /FORCECLOSEAPPLICATIONS
/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS /RESTARTAPPLICATIONS /SP-
/verysilent /suppressmsgboxes /norestart /forcecloseapplications /restartapplications
CASES
expect "a chosen exit code" 3 "" "" -- run "$DL/broken-setup.exe" "${SWITCHES[@]}"
check "refused and failing runs change nothing" test ! -e "$MACHINE/registry.txt" -a ! -e "$PF" -a ! -e "$LOCAL"

# --- all-users install ---
expect "all-users install" 0 "" "" -- run "$DL/brevanta-2.1.0.exe" "${SWITCHES[@]}"
KEY="HKEY_LOCAL_MACHINE\\$UNINSTALL\\$BREVANTA"
for entry in "DisplayName|Brevanta" "DisplayVersion|2.1.0" "Publisher|Quendra Labs" \
    "InstallLocation|$PF\\Brevanta\\" "UninstallString|\"$PF\\Brevanta\\unins000.exe\""; do
    expect_value "uninstall entry ${entry%%|*}" "HKLM\\$UNINSTALL\\$BREVANTA" "$KEY" "${entry%%|*}" "${entry#*|}"
done
expect "program file version" 0 $'2.1.0\r\n' "" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$PF\\Brevanta\\Brevanta.exe').VersionInfo.ProductVersion"
check "program file is executable" test -x "$PF/Brevanta/Brevanta.exe"

expect "update over the installed copy" 0 "" "" -- run "$DL/brevanta-2.2.0.exe" "${SWITCHES[@]}"
expect_value "updated DisplayVersion" "HKLM\\$UNINSTALL\\$BREVANTA" "$KEY" DisplayVersion 2.2.0
expect "updated program file" 0 $'2.2.0\r\n' "" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$PF\\Brevanta\\Brevanta.exe').VersionInfo.FileVersion"

# --- 32-bit install on 64-bit Windows ---
expect "32-bit install" 0 "" "" -- run "$DL/legacy-setup.exe" "${SWITCHES[@]}"
expect_value "32-bit entry under WOW6432Node" \
    'HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Legacy_is1' \
    'HKEY_LOCAL_MACHINE\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Legacy_is1' \
    InstallLocation "$PF86\\Quendra Labs\\Legacy\\"
expect_failure "32-bit entry not in the 64-bit root" 1 "unable to find" -- \
    reg query "HKLM\\$UNINSTALL\\Legacy_is1" /v DisplayVersion
expect "32-bit program file" 0 $'1.0.3\r\n' "" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$PF86\\Quendra Labs\\Legacy\\legacy.exe').VersionInfo.ProductVersion"

# --- the hub's own per-user installer, and the installed hub ---
expect "per-user install" 0 "" "" -- run "$DL/quendra-core-setup.exe" "${SWITCHES[@]}"
expect_value "per-user entry in HKCU" "HKCU\\$UNINSTALL\\Quendra Core_is1" \
    "HKEY_CURRENT_USER\\$UNINSTALL\\Quendra Core_is1" InstallLocation "$LOCAL\\Programs\\Quendra Core\\"
expect "installed hub starts" 0 "" "" -- "$LOCAL/Programs/Quendra Core/quendra_core_app.exe"
expect "installed hub version" 0 $'1.4.0\r\n' "" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$LOCAL\\Programs\\Quendra Core\\quendra_core_app.exe').VersionInfo.ProductVersion"

# --- an installer with a payload copies it, folders and bytes as they are ---
mkdir -p "$WORK/payload/plugins/tls"
printf 'MZ\0\1 the real program\r\n' >"$WORK/payload/Solvary.exe"
printf 'a plugin\0' >"$WORK/payload/plugins/tls/backend.dll"
make --out "$DL/solvary-setup.exe" --name Solvary --version 1.4.2 --key Solvary_is1 --scope user \
    --install-dir Solvary --exe Solvary.exe --payload "$WORK/payload"
expect "install with a payload" 0 "" "" -- run "$DL/solvary-setup.exe" "${SWITCHES[@]}"
check "payload copied byte for byte" cmp "$WORK/payload/Solvary.exe" "$LOCAL/Programs/Solvary/Solvary.exe"
check "payload folders copied" cmp "$WORK/payload/plugins/tls/backend.dll" "$LOCAL/Programs/Solvary/plugins/tls/backend.dll"
expect_value "payload install's entry" "HKCU\\$UNINSTALL\\Solvary_is1" \
    "HKEY_CURRENT_USER\\$UNINSTALL\\Solvary_is1" DisplayVersion 1.4.2

# --- what the log saw: each installer's arguments in order, and the hub's start ---
grep -v -e '^reg	' -e '^powershell	' "$QUENDRA_WINEMU_LOG" >"$WORK/programs.log"
expect_file "installer runs and the hub start are logged" "brevanta-2.1.0.exe
brevanta-2.1.0.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS
brevanta-2.1.0.exe	/SUPPRESSMSGBOXES	/VERYSILENT	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS
brevanta-2.1.0.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/RESTARTAPPLICATIONS	/FORCECLOSEAPPLICATIONS
brevanta-2.1.0.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS	/SP-
brevanta-2.1.0.exe	/verysilent	/suppressmsgboxes	/norestart	/forcecloseapplications	/restartapplications
broken-setup.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS
brevanta-2.1.0.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS
brevanta-2.2.0.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS
legacy-setup.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS
quendra-core-setup.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS
quendra_core_app.exe
solvary-setup.exe	/VERYSILENT	/SUPPRESSMSGBOXES	/NORESTART	/FORCECLOSEAPPLICATIONS	/RESTARTAPPLICATIONS
" "$WORK/programs.log"
unset QUENDRA_WINEMU_LOG

# --- misuse ---
expect_failure "machine variable missing" 1 "ProgramFiles" -- \
    env -u ProgramFiles "$DL/brevanta-2.1.0.exe" "${SWITCHES[@]}"
expect_failure "the bare stub is no installer" 1 "carries no installer settings" -- \
    winemu-installer-stub "${SWITCHES[@]}"
COMMON=(--out "$DL/x.exe" --name X --version 1.0.0 --key X_is1 --install-dir X --exe x.exe)
mkdir -p "$WORK/payload-without-exe" && echo data >"$WORK/payload-without-exe/readme.txt"
while IFS='|' read -r why extra; do
    read -ra extra_args <<<"${extra//PAYLOAD_WITHOUT_EXE/$WORK/payload-without-exe}"
    expect_failure "maker refuses: $why" 2 "usage:" -- winemu-make-installer "${COMMON[@]}" "${extra_args[@]}"
done <<'CASES'
no scope|
unknown scope|--scope system
wow64 for a per-user install|--scope user --wow64
exit code not a number|--scope user --exit-code x
unknown option|--scope user --silent
payload without the program|--scope user --payload PAYLOAD_WITHOUT_EXE
CASES
check "refused maker writes nothing" test ! -e "$DL/x.exe"

finish
