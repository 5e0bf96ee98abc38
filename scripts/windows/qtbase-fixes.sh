#!/usr/bin/env bash
# One fix to qtbase 6.4.2's sources for a build without direct2d: QtGui compiles its DirectWrite
# font database only with direct2d, but the windows platform plugin uses it whenever directwrite3
# is on, and fails to link. Make the plugin ask for both.
#   qtbase-fixes.sh QTBASE_SOURCE_FOLDER
set -euo pipefail
file=$1/src/plugins/platforms/windows/qwindowsintegration.cpp
[ "$(grep -c '^#if QT_CONFIG(directwrite3)$' "$file")" = 2 ] ||
  { echo "qtbase-fixes: $file is not the 6.4.2 file this fix is for" >&2; exit 1; }
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$file"
