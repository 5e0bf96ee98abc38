#!/usr/bin/env bash
# Transcript tests of the powershell stand-in: version resources of emulated executables.
source "$(dirname "$0")/lib.sh" "${1:-}"

PF="$WORK/machine/Program Files"
USER_PROGRAMS="$WORK/machine/Users/O'Neil/AppData/Local/Programs"
mkdir -p "$PF/Brevanta" "$PF/Plain" "$PF/Partial" "$USER_PROGRAMS/Tool"
# Executable bytes (with NULs and a stray marker inside a line) before the version block.
{ printf 'MZ\x90\0\x03\0\0\0PE\0\0xWINEMU-VERSIONINFO\nProductVersion=9.9.9\n\xff\xfe\n'
  printf 'WINEMU-VERSIONINFO\r\nProductVersion=2.1.0+17\r\nFileVersion=2.1.0.0\r\n'; } >"$PF/Brevanta/Brevanta.exe"
printf 'MZ\x90\0 no version resource\nxWINEMU-VERSIONINFO\nProductVersion=9.9.9\n' >"$PF/Plain/plain.exe"
printf 'WINEMU-VERSIONINFO\nProductVersion=\nFileVersion=1.2.3.4\n' >"$PF/Partial/partial.exe"
printf '#!/bin/sh\nexit 0\nWINEMU-VERSIONINFO\nProductVersion=1.0.0\n' >"$USER_PROGRAMS/Tool/tool.exe"

query() { # PATH PROPERTY: the hub's query, with the path's apostrophes doubled
    printf "(Get-Item -LiteralPath '%s').VersionInfo.%s" "${1//\'/\'\'}" "$2"
}

# Windows-style path (backslashes), property, expected output
while IFS='|' read -r path property printed; do
    path=${path//@PF@/$PF}
    path=${path//@USER@/$USER_PROGRAMS}
    expect "$property of $path" 0 "$printed"$'\r\n' "" -- \
        powershell -NoProfile -Command "$(query "$path" "$property")"
done <<'CASES'
@PF@\Brevanta\Brevanta.exe|ProductVersion|2.1.0+17
@PF@\Brevanta\Brevanta.exe|FileVersion|2.1.0.0
@PF@/Brevanta/Brevanta.exe|ProductVersion|2.1.0+17
@PF@\Plain\plain.exe|ProductVersion|
@PF@\Plain\plain.exe|FileVersion|
@PF@\Partial\partial.exe|ProductVersion|
@PF@\Partial\partial.exe|FileVersion|1.2.3.4
@USER@\Tool\tool.exe|ProductVersion|1.0.0
@USER@\Tool\tool.exe|FileVersion|
CASES

expect "names in other letter case and spaces between tokens" 0 $'2.1.0.0\r\n' "" -- \
    powershell -noprofile -command "( get-item -literalpath '$PF\\Brevanta\\Brevanta.exe' ).versioninfo.fileversion"
expect "a folder has no version info" 0 "" "" -- \
    powershell -NoProfile -Command "$(query "$PF\\Brevanta" ProductVersion)"

MISSING="$USER_PROGRAMS\\Tool\\missing.exe"
expect_failure "missing file" 1 "Get-Item : Cannot find path '$MISSING' because it does not exist." -- \
    powershell -NoProfile -Command "$(query "$MISSING" ProductVersion)"

while IFS= read -r command; do
    command=${command//@USER@/$USER_PROGRAMS}
    expect_failure "unsupported command: $command" 1 "powershell:" -- powershell -NoProfile -Command "$command"
done <<'CASES'
Get-ChildItem
(Get-Item -LiteralPath '@USER@\Tool\tool.exe').VersionInfo.CompanyName
(Get-Item -LiteralPath '@USER@\Tool\tool.exe').VersionInfo.ProductVersion; Remove-Item x
(Get-Item -Path '@USER@\Tool\tool.exe').VersionInfo.ProductVersion
(Get-Item -LiteralPath '@USER@\Tool\tool.exe).VersionInfo.ProductVersion
CASES
# An apostrophe that is not doubled ends the literal early.
expect_failure "undoubled apostrophe" 1 "powershell:" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$USER_PROGRAMS\\Tool\\tool.exe').VersionInfo.ProductVersion"
expect_failure "no -Command" 1 "powershell:" -- powershell -NoProfile

# PowerShell ends a single-quoted string at any of five quote characters, and reads any of them
# doubled as one: a typographic quote left single breaks out of the literal.
quote_all() { # PATH: every one of the five quote characters doubled
    local p=$1 q
    for q in "'" "‘" "’" "‚" "‛"; do p=${p//$q/$q$q}; done
    printf '%s' "$p"
}
TYPO="$WORK/machine/Users/O’Neil‚‛"
mkdir -p "$TYPO/Tool"
cp "$USER_PROGRAMS/Tool/tool.exe" "$TYPO/Tool/tool.exe"
expect "typographic quotes doubled stay in the path" 0 $'1.0.0\r\n' "" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$(quote_all "$TYPO\\Tool\\tool.exe")').VersionInfo.ProductVersion"
expect_failure "a typographic quote left single ends the literal" 1 "powershell:" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$TYPO\\Tool\\tool.exe').VersionInfo.ProductVersion"
CRAFTED="$PF\\Dir‘; Remove-Item -Recurse ~; ‘x\\tool.exe"
expect_failure "a crafted folder name with its quotes doubled is only a path" 1 \
    "Get-Item : Cannot find path '$CRAFTED' because it does not exist." -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$(quote_all "$CRAFTED")').VersionInfo.ProductVersion"
expect_failure "the same name undoubled breaks out" 1 "powershell:" -- \
    powershell -NoProfile -Command "(Get-Item -LiteralPath '$CRAFTED').VersionInfo.ProductVersion"

export QUENDRA_WINEMU_LOG="$WORK/powershell.log"
powershell -NoProfile -Command "$(query "$USER_PROGRAMS\\Tool\\tool.exe" ProductVersion)" >/dev/null
powershell -NoProfile -Command "$(query "$MISSING" FileVersion)" 2>/dev/null
expect_file "every run appends its arguments" \
    "powershell	-NoProfile	-Command	(Get-Item -LiteralPath '${USER_PROGRAMS//\'/\'\'}\\Tool\\tool.exe').VersionInfo.ProductVersion
powershell	-NoProfile	-Command	(Get-Item -LiteralPath '${MISSING//\'/\'\'}').VersionInfo.FileVersion
" "$WORK/powershell.log"
unset QUENDRA_WINEMU_LOG

finish
