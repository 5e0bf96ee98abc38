#!/usr/bin/env bash
# Copies Windows programs into a folder together with everything they need to start there: the
# DLLs they load (Qt, QtKeychain, the mingw runtime), found by walking their import tables, and
# the Qt plugins the hub loads (platform, style, TLS, SVG image format and icon engine).
#   scripts/windows/deploy.sh PREFIX DEST PROGRAM.exe...
set -euo pipefail
prefix=$1 dest=$2; shift 2
triple=x86_64-w64-mingw32
search=("$prefix/bin" /usr/lib/gcc/$triple/12-posix /usr/$triple/lib)

mkdir -p "$dest"
for program in "$@"; do cp -p "$program" "$dest/"; done
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll \
              imageformats/qsvg.dll iconengines/qsvgicon.dll; do
  [ -f "$prefix/plugins/$plugin" ] || continue
  mkdir -p "$dest/$(dirname "$plugin")"
  cp -p "$prefix/plugins/$plugin" "$dest/$plugin"
done

# Until no file imports a DLL that is missing beside the programs. DLLs of Windows itself are in
# none of the search folders and are left alone.
changed=1
while [ $changed = 1 ]; do
  changed=0
  while IFS= read -r -d '' file; do
    for dll in $($triple-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
      [ -f "$dest/$dll" ] && continue
      for dir in "${search[@]}"; do
        if [ -f "$dir/$dll" ]; then
          cp -p "$dir/$dll" "$dest/$dll"
          changed=1
          break
        fi
      done
    done
  done < <(find "$dest" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
done
