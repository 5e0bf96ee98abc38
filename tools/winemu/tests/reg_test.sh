#!/usr/bin/env bash
# Transcript tests of the reg stand-in: value queries, data searches, add and delete.
source "$(dirname "$0")/lib.sh" "${1:-}"

OK=$'The operation completed successfully.\r\n'
NOT_FOUND=$'ERROR: The system was unable to find the specified registry key or value.\r\n'
HKLM_UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
HKCU_UNINSTALL='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
LONG_HKLM_UNINSTALL='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall'
LONG_HKCU_UNINSTALL='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall'
BREVANTA='{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1'
TOOLS='{0D6E41B2-1F0C-4C7A-8E55-2B6D9A0F3C17}_is1'

# --- a machine built with the command itself ---
expect "add a string value" 0 "$OK" "" -- reg add "$HKLM_UNINSTALL\\$BREVANTA" /v DisplayVersion /t REG_SZ /d 2.1.0 /f
expect "add an empty value" 0 "$OK" "" -- reg add "$HKLM_UNINSTALL\\$BREVANTA" /v InstallLocation /t REG_SZ /d "" /f
# Search fixture, written in another order than the one reg lists keys in.
reg add "$HKCU_UNINSTALL\\$TOOLS" /v Comments /d "Companion to Drennik" /f >/dev/null
reg add "$HKCU_UNINSTALL\\$TOOLS" /v DisplayName /d "Drennik Tools" /f >/dev/null
reg add "$HKCU_UNINSTALL\\$TOOLS" /v Publisher /d "Quendra Labs" /f >/dev/null
reg add "$HKCU_UNINSTALL\\DrennikOld" /v DisplayName /d "Brevanta Legacy" /f >/dev/null
reg add "$HKCU_UNINSTALL\\Drennik\\Components" /v Name /d "drennik core" /f >/dev/null
reg add "$HKCU_UNINSTALL\\Drennik" /v DisplayName /d "Drennik (64-bit)" /f >/dev/null
reg add "$HKCU_UNINSTALL\\Drennik" /v DisplayVersion /d "3.0.0" /f >/dev/null

# --- reg query KEY /v NAME ---
FOUND=$'\r\n'"$LONG_HKLM_UNINSTALL\\$BREVANTA"$'\r\n    DisplayVersion    REG_SZ    2.1.0\r\n\r\n'
for key in "$HKLM_UNINSTALL\\$BREVANTA" "$LONG_HKLM_UNINSTALL\\$BREVANTA" \
    'hklm\SOFTWARE\microsoft\windows\currentversion\uninstall\{5c1f0a2e-77b4-4b1c-9d0e-3a0b6e1c2d44}_IS1' \
    'HKey_Local_Machine\Software\Microsoft\Windows\CurrentVersion\Uninstall\{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1\'; do
    expect "found value through $key" 0 "$FOUND" "" -- reg query "$key" /v DisplayVersion
done
expect "value name in other letter case prints the stored name" 0 "$FOUND" "" -- \
    reg query "$HKLM_UNINSTALL\\$BREVANTA" /V displayversion
expect "empty data ends after the type and four spaces" 0 \
    $'\r\n'"$LONG_HKLM_UNINSTALL\\$BREVANTA"$'\r\n    InstallLocation    REG_SZ    \r\n\r\n' "" -- \
    reg query "$HKLM_UNINSTALL\\$BREVANTA" /v InstallLocation

# type, data given to reg add, data as reg query prints it
while IFS='|' read -r type given printed; do
    reg add 'HKCU\Software\Types' /v Value /t "$type" /d "$given" /f >/dev/null
    expect "$type $given" 0 $'\r\nHKEY_CURRENT_USER\\Software\\Types\r\n    Value    '"$type    $printed"$'\r\n\r\n' "" -- \
        reg query 'HKCU\Software\Types' /v Value
done <<'CASES'
REG_DWORD|1|0x1
REG_DWORD|10000|0x2710
REG_DWORD|0xFFFFFFFF|0xffffffff
REG_QWORD|0x100000000|0x100000000
REG_EXPAND_SZ|%ProgramFiles%\Brevanta|%ProgramFiles%\Brevanta
REG_SZ|  two  spaces  |  two  spaces  
CASES
expect_failure "DWORD data out of range is refused" 1 "ERROR:" -- \
    reg add 'HKCU\Software\Types' /v Value /t REG_DWORD /d 4294967296 /f

for args in "$HKLM_UNINSTALL\\{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}|DisplayVersion" \
    "$HKLM_UNINSTALL\\$BREVANTA|Publisher" \
    'HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall|DisplayVersion' \
    "$HKLM_UNINSTALL\\$BREVANTA\\Sub|DisplayVersion"; do
    expect "missing ${args//|/ value }" 1 "" "$NOT_FOUND" -- reg query "${args%|*}" /v "${args#*|}"
done
expect "unknown hive" 1 "" $'ERROR: Invalid key name.\r\nType "REG QUERY /?" for usage.\r\n' -- \
    reg query 'HKXX\Software' /v DisplayVersion
expect "doubled backslash" 1 "" $'ERROR: Invalid key name.\r\nType "REG QUERY /?" for usage.\r\n' -- \
    reg query 'HKLM\Software\\Microsoft' /v DisplayVersion
expect "query without /v or /f" 1 "" $'ERROR: Invalid syntax.\r\nType "REG QUERY /?" for usage.\r\n' -- \
    reg query "$HKLM_UNINSTALL"
expect "/v without a name" 1 "" $'ERROR: Invalid syntax.\r\nType "REG QUERY /?" for usage.\r\n' -- \
    reg query "$HKLM_UNINSTALL" /v

# --- reg query ROOT /s /f TEXT /d ---
SEARCH=$'\r\n'"$LONG_HKCU_UNINSTALL"$'\\Drennik\r\n    DisplayName    REG_SZ    Drennik (64-bit)\r\n\r\n'
SEARCH+="$LONG_HKCU_UNINSTALL"$'\\Drennik\\Components\r\n    Name    REG_SZ    drennik core\r\n\r\n'
SEARCH+="$LONG_HKCU_UNINSTALL\\$TOOLS"$'\r\n    Comments    REG_SZ    Companion to Drennik\r\n    DisplayName    REG_SZ    Drennik Tools\r\n\r\n'
SEARCH+=$'End of search: 4 match(es) found.\r\n'
expect "search over several keys, letter case ignored" 0 "$SEARCH" "" -- reg query "$HKCU_UNINSTALL" /s /f DRENNIK /d
expect "search with options in another order" 0 "$SEARCH" "" -- reg query "$HKCU_UNINSTALL" /d /f drennik /S
expect "search without /s stays in the key" 0 \
    $'\r\n'"$LONG_HKCU_UNINSTALL"$'\\Drennik\r\n    DisplayName    REG_SZ    Drennik (64-bit)\r\n\r\nEnd of search: 1 match(es) found.\r\n' "" -- \
    reg query "$HKCU_UNINSTALL\\Drennik" /f drennik /d
expect "search without a match" 1 $'\r\nEnd of search: 0 match(es) found.\r\n' "" -- \
    reg query "$HKLM_UNINSTALL" /s /f Drennik /d
expect "search under a missing root" 1 "" "$NOT_FOUND" -- \
    reg query 'HKCU\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall' /s /f Drennik /d

# --- overwriting, deleting ---
reg add 'hkcu\software\microsoft\windows\currentversion\uninstall\drennik' /v displayversion /d 3.1.0 /f >/dev/null
expect "overwrite keeps the stored spelling" 0 \
    $'\r\n'"$LONG_HKCU_UNINSTALL"$'\\Drennik\r\n    DisplayVersion    REG_SZ    3.1.0\r\n\r\n' "" -- \
    reg query "$HKCU_UNINSTALL\\Drennik" /v DisplayVersion
expect "delete a value" 0 "$OK" "" -- reg delete "$HKCU_UNINSTALL\\Drennik" /v DisplayVersion /f
expect "deleted value is gone" 1 "" "$NOT_FOUND" -- reg query "$HKCU_UNINSTALL\\Drennik" /v DisplayVersion
expect "delete a key with its subkeys" 0 "$OK" "" -- reg delete "$HKCU_UNINSTALL\\DRENNIK" /f
expect "deleted subkey is gone" 1 "" "$NOT_FOUND" -- reg query "$HKCU_UNINSTALL\\Drennik\\Components" /v Name
expect "delete a missing key" 1 "" "$NOT_FOUND" -- reg delete "$HKCU_UNINSTALL\\Drennik" /f
expect "other keys stay" 0 $'\r\n'"$LONG_HKCU_UNINSTALL\\$TOOLS"$'\r\n    Publisher    REG_SZ    Quendra Labs\r\n\r\n' "" -- \
    reg query "$HKCU_UNINSTALL\\$TOOLS" /v Publisher

# --- concurrent writers must not lose each other's values ---
for i in $(seq 1 20); do
    reg add 'HKCU\Software\Parallel' /v "Value$i" /d "parallel-$i" /f >/dev/null &
done
wait
reg query 'HKCU\Software\Parallel' /s /f parallel- /d >"$WORK/parallel"
check "twenty concurrent adds all land" grep -q "End of search: 20 match(es) found." "$WORK/parallel"

# --- the machine and its registry file ---
expect_failure "no machine folder set" 1 "QUENDRA_WINEMU_ROOT" -- \
    env -u QUENDRA_WINEMU_ROOT reg query "$HKLM_UNINSTALL\\$BREVANTA" /v DisplayVersion
mkdir -p "$WORK/broken"
printf 'DisplayName\tREG_SZ\tvalue before any key\n' >"$WORK/broken/registry.txt"
expect_failure "unreadable registry file is an error, not an empty registry" 1 "line 1" -- \
    env QUENDRA_WINEMU_ROOT="$WORK/broken" reg query 'HKLM\Software' /v DisplayName

# --- argument log ---
export QUENDRA_WINEMU_LOG="$WORK/reg.log"
reg query "$HKLM_UNINSTALL\\$BREVANTA" /v DisplayVersion >/dev/null
reg query "$HKCU_UNINSTALL" /s /f "Drennik Tools" /d >/dev/null
reg query 'HKXX' /v x 2>/dev/null
expect_file "every run appends its arguments" \
    "reg	query	$HKLM_UNINSTALL\\$BREVANTA	/v	DisplayVersion
reg	query	$HKCU_UNINSTALL	/s	/f	Drennik Tools	/d
reg	query	HKXX	/v	x
" "$WORK/reg.log"
unset QUENDRA_WINEMU_LOG

finish
