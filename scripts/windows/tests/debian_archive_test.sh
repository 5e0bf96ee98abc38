#!/usr/bin/env bash
# Which Debian archive scripts/windows/toolchain.sh fetches sources from, for apt sources written
# every way apt takes them: each case is a private apt configuration whose sources the script
# must read as apt does.
set -u
toolchain=$(cd "$(dirname "$0")/.." && pwd)/toolchain.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
cases=0 failures=0

# archive_case NAME EXPECTED LIST_FILE_CONTENT PARTS_FILE_NAME PARTS_FILE_CONTENT
# EXPECTED is the address printed, or "fails: TEXT" for a failure whose message holds TEXT.
archive_case() {
  local name=$1 expected=$2 dir=$work/$cases
  cases=$((cases + 1))
  mkdir -p "$dir/parts"
  printf '%s' "$3" >"$dir/sources.list"
  [ -z "$4" ] || printf '%s' "$5" >"$dir/parts/$4"
  printf 'Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\n' "$dir/sources.list" "$dir/parts" >"$dir/apt.conf"
  local out status=0
  out=$(APT_CONFIG=$dir/apt.conf QUENDRA_WINDOWS_CACHE=$dir/cache "$toolchain" archive 2>"$dir/err") || status=$?
  if [[ $expected == "fails: "* ]]; then
    if ((status == 0)) || ! grep -qF "${expected#fails: }" "$dir/err"; then
      failures=$((failures + 1))
      echo "FAIL: $name: expected a failure saying '${expected#fails: }', got exit code $status, '$out', '$(cat "$dir/err")'"
    fi
  elif ((status != 0)) || [ "$out" != "$expected" ]; then
    failures=$((failures + 1))
    echo "FAIL: $name: expected '$expected', got exit code $status, '$out', '$(cat "$dir/err")'"
  fi
}

archive_case "one-line entry with options, beside the security archive" https://mirror.example.org/debian "
# the local mirror
deb http://security.example.org/debian-security $codename-security main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] https://mirror.example.org/debian/ $codename main contrib
" "" ""

archive_case "deb822 file: a disabled stanza, other suites, then the archive" http://ftp.example.net/debian "" debian.sources "Types: deb deb-src
URIs: http://disabled.example.org/debian
Suites: $codename
Components: main
Enabled: no

Types: deb
URIs: https://deb.nodesource.example/node_20.x
Suites: nodistro
Components: main

# The archive, its updates and its security fixes.
Types: deb
URIs: http://ftp.example.net/debian
Suites: $codename $codename-updates
Components: main
"

archive_case "a one-line file in sources.list.d" http://mirror.example.com/debian "" mirror.list "deb http://mirror.example.com/debian $codename main
"

archive_case "only an archive without main" "fails: name no http(s) archive serving $codename main" \
  "deb http://mirror.example.org/debian $codename contrib non-free
" "" ""

archive_case "only other releases and the security archive" "fails: name no http(s) archive serving $codename main" \
  "deb http://mirror.example.org/debian oldstable-$codename main
deb http://security.example.org/debian-security $codename-security main
" "" ""

archive_case "a file that is not a source list is not read" "fails: name no http(s) archive" "" \
  debian.sources.disabled "Types: deb
URIs: http://disabled.example.org/debian
Suites: $codename
Components: main
"

archive_case "an archive on a CD or a local folder is no address to fetch from" "fails: name no http(s) archive" \
  "deb file:/srv/debian $codename main
deb cdrom:[Debian 12]/ $codename main
" "" ""

echo "$cases cases, $failures failed"
((failures == 0))
