#!/usr/bin/env bash
# Cuts the embedded icon font, src/assets/fonts/MaterialIcons-Regular.ttf, from the Material
# Icons font of Debian's fonts-material-design-icons-iconfont (Apache-2.0; see
# src/assets/fonts/NOTICE): only the glyphs the program names in src/theme/material_icons.h, with
# fonttools' pyftsubset. Run it after adding a glyph there and commit the result; builds embed
# the committed file and fetch nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
font=/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf
missing=()
[ -f "$font" ] || missing+=(fonts-material-design-icons-iconfont)
command -v pyftsubset >/dev/null || missing+=(fonttools)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
glyphs=$(sed -n 's/.*constexpr Glyph [A-Za-z]*{0x\([0-9a-fA-F]*\)}.*/U+\1/p' src/theme/material_icons.h | paste -sd, -)
[ -n "$glyphs" ] || { echo "no glyphs found in src/theme/material_icons.h" >&2; exit 1; }
pyftsubset "$font" --unicodes="$glyphs" --layout-features= --output-file=src/assets/fonts/MaterialIcons-Regular.ttf
echo "src/assets/fonts/MaterialIcons-Regular.ttf: $(stat -c %s src/assets/fonts/MaterialIcons-Regular.ttf) bytes, glyphs $glyphs"
