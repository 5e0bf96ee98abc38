#!/usr/bin/env bash
# The folder a Windows installer installs: the programs, every DLL they load that Windows itself
# does not provide (Qt, QtKeychain, the mingw runtime), found by walking their import tables, and
# the Qt plugins the hub loads. Everything in it is stripped. It fails, and leaves no folder, when
# a plugin is missing from the prefix or when a file imports a DLL that is neither in the folder
# nor one of Windows' own (windows-dlls.txt).
#
#   scripts/windows/stage.sh [--plugins "PLUGIN..."] PREFIX DEST PROGRAM.exe...
#   scripts/windows/stage.sh --check DEST      only the check of the import tables
#
# --plugins names the plugins of another program instead of the hub's (paths below plugins/).
#
# The plugins the hub loads: the Windows platform; the Windows Vista style, Qt's default style on
# Windows, which the application object loads at start; the Schannel TLS backend for HTTPS; and
# the image formats an app's icon may come in besides PNG, which Qt reads itself (an icon whose
# address does not end in ".svg" is decoded as a raster image, by its content).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
triple=x86_64-w64-mingw32
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll
         imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll imageformats/qsvg.dll)

fail() { echo "stage: $*" >&2; exit 1; }

# The DLL names a PE file imports, one a line.
imports() { "$triple-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

# Fails naming each file of DEST that imports a DLL which is neither in DEST nor Windows' own.
# Windows finds a DLL whatever the letter case of its name.
check() {
  local dest=$1 file dll missing=0
  local -A beside=() system=()
  # Windows looks for a plugin's DLLs beside the program, not in the plugin's folder.
  while IFS= read -r -d '' file; do beside[${file,,}]=1; done < <(find "$dest" -maxdepth 1 -type f -iname '*.dll' -printf '%f\0')
  while read -r dll; do
    [ -n "$dll" ] && [ "${dll:0:1}" != '#' ] && system[${dll,,}]=1
  done <"$here/windows-dlls.txt"
  while IFS= read -r -d '' file; do
    for dll in $(imports "$file"); do
      local name=${dll,,}
      [ -n "${beside[$name]:-}" ] || [ -n "${system[$name]:-}" ] || [[ $name == api-ms-win-* ]] && continue
      echo "stage: ${file#"$dest"/} imports $dll, which is neither beside it nor a DLL of Windows" >&2
      missing=1
    done
  done < <(find "$dest" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  ((missing == 0))
}

if [ "${1:-}" = --check ]; then
  [ $# = 2 ] && [ -d "$2" ] || fail "usage: $0 --check DEST"
  check "$2"
  exit
fi
if [ "${1:-}" = --plugins ]; then
  [ $# -ge 2 ] || fail "--plugins needs a list"
  read -r -a plugins <<<"$2"
  shift 2
fi
[ $# -ge 3 ] || fail "usage: $0 [--plugins \"PLUGIN...\"] PREFIX DEST PROGRAM.exe... | $0 --check DEST"
prefix=$1 dest=$2; shift 2
search=("$prefix/bin" "/usr/lib/gcc/$triple/12-posix" "/usr/$triple/lib")

for plugin in "${plugins[@]}"; do
  [ -f "$prefix/plugins/$plugin" ] || fail "the prefix $prefix has no plugin $plugin, which the hub loads"
done
for program in "$@"; do [ -f "$program" ] || fail "no program $program"; done

work=$(mktemp -d "$(dirname "$(realpath -m "$dest")")/.stage.XXXXXX")
trap 'rm -rf "$work"' EXIT
for program in "$@"; do cp "$program" "$work/"; done
for plugin in "${plugins[@]}"; do
  mkdir -p "$work/$(dirname "$plugin")"
  cp "$prefix/plugins/$plugin" "$work/$plugin"
done

# Until no file imports a DLL of the search folders that is missing beside the programs.
changed=1
while ((changed)); do
  changed=0
  while IFS= read -r -d '' file; do
    for dll in $(imports "$file"); do
      [ -f "$work/$dll" ] && continue
      for dir in "${search[@]}"; do
        if [ -f "$dir/$dll" ]; then
          cp "$dir/$dll" "$work/$dll"
          changed=1
          break
        fi
      done
    done
  done < <(find "$work" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
done

find "$work" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec "$triple-strip" --strip-all {} +
check "$work"
rm -rf "$dest"
mv "$work" "$dest"
trap - EXIT
