#!/usr/bin/env bash
# The hub as its next version, for a self-update to update to: the same sources and the same
# build settings as the windows preset (build/windows-next), the product version's last number
# raised by one, staged into DEST by scripts/windows/stage.sh. Writes both versions to
# build/windows/versions.env (VERSION=..., NEXT_VERSION=...).
#
#   scripts/windows/next-version.sh DEST
set -euo pipefail
cd "$(dirname "$0")/../.."
dest=${1:?usage: $0 DEST}
prefix=$(scripts/windows/toolchain.sh)
version=$(sed -n 's/^set(QUENDRA_VERSION \([0-9]*\.[0-9]*\.[0-9]*\))$/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no product version in CMakeLists.txt" >&2; exit 1; }
next=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version")

export QUENDRA_WINDOWS_PREFIX_DIR=$prefix CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
build=build/windows-next
cmake --preset windows -B "$build" -DQUENDRA_VERSION_OVERRIDE="$next" -DQUENDRA_BUILD_TESTS=OFF \
  -DQUENDRA_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --config RelWithDebInfo --target quendra_core_app -- -j"$(nproc)"
scripts/windows/stage.sh "$prefix" "$dest" "$build/src/RelWithDebInfo/quendra_core_app.exe"
mkdir -p build/windows
printf 'VERSION=%s\nNEXT_VERSION=%s\n' "$version" "$next" >build/windows/versions.env
echo "version $next staged in $dest"
