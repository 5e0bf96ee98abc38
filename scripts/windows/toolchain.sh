#!/usr/bin/env bash
# The Windows x64 prefix the hub is cross-built against: Qt 6.4 (Core, Gui, Widgets, Network over
# Schannel, Svg, Test), QCoro (Core, Network), QtKeychain, nlohmann-json and libsodium (static),
# built from Debian's source packages with Debian's mingw-w64 (posix threads). Built once into a
# cache folder.
#
#   scripts/windows/toolchain.sh            make sure a prefix is ready; print its folder
#   scripts/windows/toolchain.sh build      build the full prefix from source into the cache
#   scripts/windows/toolchain.sh complete   add what the handed-in prefix lacks for the tests (Qt
#                                           Test built from the same qtbase sources and
#                                           configuration, nlohmann-json, libsodium) to its
#                                           unpacked copy
#   scripts/windows/toolchain.sh pack FILE  pack the prefix built in the cache into FILE (.tar.xz)
#   scripts/windows/toolchain.sh find       print the prefix folder if one is at hand, else fail
#   scripts/windows/toolchain.sh archive    print the Debian archive the sources come from
#
# QUENDRA_WINDOWS_CACHE   cache folder (default: ~/.cache/quendra-core/windows)
# QUENDRA_WINDOWS_PREFIX  a ready prefix instead of a build: a folder, or a tarball (.tar.xz,
#                         .tar.zst, .tar.gz) holding one; a tarball is unpacked into the cache
#
# Only the folder goes to standard output; progress goes to standard error and the build logs
# to the cache's logs/ folder. Builds run at the lowest priority and resume where they stopped.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=${QUENDRA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quendra-core/windows}
built_prefix=$cache/prefix
jobs=${JOBS:-$(nproc)}
nice_cmd=(nice -n 19)
triple=x86_64-w64-mingw32
toolchain_file=$repo/cmake/mingw-w64-x86_64.cmake

# Source packages: name=version from the suite that still serves its files. The bookworm
# tarballs of qt6-svg 6.4.2, qcoro 0.8 and qtkeychain 0.13 are gone from the archive, so newer
# releases that build against Qt 6.4 stand in for them; Svg comes from the Qt 5.15 sources,
# ported to a Qt 6 module by scripts/windows/qtsvg-port.sh.
qtbase_pkg=qt6-base=6.4.2+dfsg-10
qtsvg_pkg=qtsvg-opensource-src
qcoro_pkg=qcoro=0.12.0-1+deb13u1
qtkeychain_pkg=qtkeychain=0.15.0-1
json_pkg=nlohmann-json3=3.11.2-2
sodium_pkg=libsodium=1.0.18-1+deb12u1

say() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }
die() { say "$*"; exit 1; }

# step NAME COMMAND... : runs one build step with its output in logs/NAME.log and its wall time
# in logs/times.txt.
step() {
  local name=$1; shift
  local start; start=$(date +%s)
  say "$name ..."
  if "$@" >"$cache/logs/$name.log" 2>&1; then
    echo "$name $(( $(date +%s) - start )) s" >>"$cache/logs/times.txt"
  else
    tail -n 40 "$cache/logs/$name.log" >&2
    die "$name failed after $(( $(date +%s) - start )) s; log: $cache/logs/$name.log"
  fi
}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

apt_install() {
  local missing=()
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} = 0 ] && return 0
  say "installing ${missing[*]}"
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    if as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}" >&2; then return 0; fi
    # Another apt may hold the lock; update the lists once in case they are stale.
    [ "$try" = 1 ] && as_root apt-get update -q >&2 || true
    sleep 20
  done
  die "could not install ${missing[*]}"
}

install_build_deps() {
  apt_install g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    qt6-base-dev qt6-base-dev-tools cmake ninja-build curl xz-utils patch ccache
}

# ------------------------------------------------------------------------------ sources
# apt fetches source indexes through a private list so the system's lists stay as they are.
# `apt-get source` gives up on a package when one of its files is gone from the mirror, so each
# file is fetched by its URI and checked against the SHA-256 of apt's Sources index.
apt_src_opts() {
  local list=$cache/apt/sources.list
  echo "-o Dir::Etc::SourceList=$list -o Dir::Etc::SourceParts=/dev/null" \
       "-o Dir::State::Lists=$cache/apt/lists -o Dir::Cache=$cache/apt/cache"
}

# The Debian archive this machine installs its packages from, as its apt sources name it (apt's
# own reading of sources.list, sources.list.d/*.list and *.sources): the http(s) address that
# serves the release the machine runs, component main. A machine with a mirror uses its mirror.
debian_archive() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || die "/etc/os-release names no release (VERSION_CODENAME)"
  local uri release component
  while IFS='|' read -r uri release component; do
    if [ "$release" = "$codename" ] && [ "$component" = main ] && [[ $uri =~ ^https?://[^[:space:]]+$ ]]; then
      echo "${uri%/}"
      return 0
    fi
  done < <(apt-get indextargets --no-release-info --format '$(REPO_URI)|$(RELEASE)|$(COMPONENT)' 2>/dev/null)
  die "the apt sources of this machine name no http(s) archive serving $codename main"
}

update_source_index() {
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  local suite archive
  archive=$(debian_archive)
  for suite in bookworm trixie sid; do echo "deb-src $archive $suite main"; done >"$cache/apt/sources.list.new"
  # Another archive means other indexes: read them afresh.
  cmp -s "$cache/apt/sources.list.new" "$cache/apt/sources.list" || rm -f "$cache/apt/lists/"*Sources*
  mv "$cache/apt/sources.list.new" "$cache/apt/sources.list"
  if [ -z "$(find "$cache/apt/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
    # shellcheck disable=SC2046
    apt-get $(apt_src_opts) update -q >&2 || die "apt could not read the source indexes"
  fi
}

# fetch_source PACKAGE[=VERSION] [debian] : downloads the package's upstream tarball into src/,
# with "debian" also Debian's own tarball (patches)
fetch_source() {
  local wanted='\.orig\.tar\.'
  [ "${2:-}" = debian ] && wanted='\.(orig|debian)\.tar\.'
  local empty uris
  empty=$(mktemp -d)
  # apt leaves out the URIs of files already in the current folder, hence the empty one.
  # shellcheck disable=SC2046
  uris=$(cd "$empty" && apt-get $(apt_src_opts) --print-uris source "$1" 2>/dev/null | grep "^'" || true)
  rmdir "$empty"
  [ -n "$uris" ] || die "the archive lists no source package $1"
  local uri file size sum
  while read -r uri file size sum; do
    uri=${uri//\'/}; sum=${sum#SHA256:}
    [[ $file =~ $wanted ]] || continue
    if [ -f "$cache/src/$file" ] && echo "$sum  $cache/src/$file" | sha256sum -c --status; then
      continue
    fi
    curl -fsSL --retry 3 -o "$cache/src/$file.part" "$uri" || die "not served by the archive: $uri"
    echo "$sum  $cache/src/$file.part" | sha256sum -c --status || die "SHA-256 differs: $file"
    mv "$cache/src/$file.part" "$cache/src/$file"
    say "fetched $file"
  done <<<"$uris"
}

# unpack TARBALL FOLDER : a fresh copy of the tarball's single top folder as FOLDER
unpack() {
  rm -rf "$2" && mkdir -p "$2"
  tar -xf "$1" -C "$2" --strip-components=1
}

# ------------------------------------------------------------------------------ qtbase
# qt6-base 6.4.2 with Debian's security fixes and one fix of ours: with direct2d off the windows
# platform plugin still uses the DirectWrite font database that only exists with direct2d.
prepare_qtbase() {
  local src=$cache/build/qtbase-src
  # Unpacked once: fresh timestamps would make every build tree start over.
  [ -f "$src/.prepared" ] && return 0
  fetch_source "$qtbase_pkg" debian
  unpack "$cache/src/qt6-base_6.4.2+dfsg.orig.tar.xz" "$src"
  mkdir -p "$src/debian-patches"
  tar -xf "$cache/src/qt6-base_6.4.2+dfsg-10.debian.tar.xz" -C "$src/debian-patches" \
    --strip-components=2 debian/patches
  local p
  for p in $(grep -i '^cve-' "$src/debian-patches/series"); do
    patch -d "$src" -p1 -s <"$src/debian-patches/$p"
  done
  "$here/qtbase-fixes.sh" "$src"
  touch "$src/.prepared"
}

# configure_qtbase BUILD_FOLDER INSTALL_PREFIX: the one configuration of qtbase. What the hub needs
# and no more; wintab is not in Debian's tarball (tabletevent off), and opengl off alone leaves
# dynamic OpenGL on, hence INPUT_opengl.
configure_qtbase() {
  local bld=$1 install=$2
  [ -f "$bld/build.ninja" ] && return 0
  mkdir -p "$bld"
  step "$(basename "$bld")-configure" "${nice_cmd[@]}" cmake -G Ninja -S "$cache/build/qtbase-src" -B "$bld" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
    -DCMAKE_INSTALL_PREFIX="$install" -DCMAKE_BUILD_TYPE=Release \
    -DQT_USE_CCACHE=ON -DBUILD_SHARED_LIBS=ON -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_testlib=ON -DFEATURE_schannel=ON -DFEATURE_openssl=OFF \
    -DFEATURE_sql=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
}

build_qtbase() {
  local bld=$cache/build/qtbase
  configure_qtbase "$bld" "$built_prefix"
  step qtbase-build "${nice_cmd[@]}" ninja -C "$bld" -j"$jobs"
  step qtbase-install "${nice_cmd[@]}" cmake --install "$bld"
}

# Qt Test alone, from the same sources and configuration, into a prefix that has the rest of
# qtbase: QtCore is built for it but not installed.
add_qt_test() {
  local target=$1 bld=$cache/build/qtbase-testlib
  [ "$(cat "$bld/.install-prefix" 2>/dev/null)" = "$target" ] || rm -rf "$bld"
  configure_qtbase "$bld" "$target"
  echo "$target" >"$bld/.install-prefix"
  step qttest-build "${nice_cmd[@]}" ninja -C "$bld" -j"$jobs" Test
  step qttest-install "${nice_cmd[@]}" cmake -DCMAKE_INSTALL_PREFIX="$target" -P "$bld/src/testlib/cmake_install.cmake"
}

# ------------------------------------------------------------------------------ the rest
# The parts built on top of Qt use the installed prefix through the same toolchain file.
cmake_on_prefix() { # cmake_on_prefix NAME SOURCE ARGS...   (into $target_prefix)
  local name=$1 src=$2; shift 2
  local bld=$cache/build/$name
  rm -rf "$bld" && mkdir -p "$bld"
  step "$name-configure" "${nice_cmd[@]}" cmake -G Ninja -S "$src" -B "$bld" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DQUENDRA_WINDOWS_PREFIX="$target_prefix" \
    -DCMAKE_INSTALL_PREFIX="$target_prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
  step "$name-build" "${nice_cmd[@]}" ninja -C "$bld" -j"$jobs"
  step "$name-install" "${nice_cmd[@]}" cmake --install "$bld"
}

build_qtsvg() {
  fetch_source "$qtsvg_pkg"
  local orig
  orig=$(find "$cache/src" -maxdepth 1 -name 'qtsvg-opensource-src_5.15.*.orig.tar.xz' | sort -V | tail -n 1)
  [ -n "$orig" ] || die "no qtsvg 5.15 source tarball was fetched"
  "$here/qtsvg-port.sh" "$orig" "$cache/build/qtsvg-src"
  cmake_on_prefix qtsvg "$cache/build/qtsvg-src"
}

build_qcoro() {
  fetch_source "$qcoro_pkg"
  unpack "$cache/src/qcoro_0.12.0.orig.tar.gz" "$cache/build/qcoro-src"
  cmake_on_prefix qcoro "$cache/build/qcoro-src" -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF \
    -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTNETWORK=ON \
    -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF \
    -DQCORO_WITH_QTTEST=OFF
}

build_qtkeychain() {
  fetch_source "$qtkeychain_pkg"
  local src=$cache/build/qtkeychain-src
  unpack "$cache/src/qtkeychain_0.15.0.orig.tar.gz" "$src"
  # 0.15 hands MSVC's /utf-8 to every Windows compiler; mingw's gcc takes it for a file name.
  local lists=$src/qtkeychain/CMakeLists.txt
  grep -q '^ *add_definitions( /utf-8 -DUNICODE )$' "$lists" || die "qtkeychain: the /utf-8 line was not found"
  sed -i 's|^\( *\)add_definitions( /utf-8 -DUNICODE )$|\1add_definitions(-DUNICODE)\n\1if(MSVC)\n\1  add_compile_options(/utf-8)\n\1endif()|' "$lists"
  cmake_on_prefix qtkeychain "$src" -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF \
    -DBUILD_TEST_APPLICATION=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON
}

build_json() {
  fetch_source "$json_pkg"
  unpack "$cache/src/nlohmann-json3_3.11.2.orig.tar.gz" "$cache/build/json-src"
  cmake_on_prefix json "$cache/build/json-src" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

# libsodium with its own build system, static, so nothing more ships beside the hub. Only what
# the hub uses (Ed25519, BLAKE2b, base64) and what "minimal" keeps: a minute or two. Debian's
# tarball is the project's source tree, without the generated configure script.
build_sodium() {
  apt_install autoconf automake libtool
  fetch_source "$sodium_pkg"
  local src=$cache/build/libsodium-src
  unpack "$cache/src/libsodium_1.0.18.orig.tar.gz" "$src"
  step sodium-autoreconf "${nice_cmd[@]}" sh -c "cd '$src' && autoreconf -fi"
  step sodium-configure "${nice_cmd[@]}" sh -c "cd '$src' && ./configure --host=$triple --prefix='$target_prefix' \
    --enable-minimal --disable-shared --enable-static --disable-dependency-tracking --disable-pie \
    CC='ccache $triple-gcc-posix' CFLAGS='-O2'"
  step sodium-build "${nice_cmd[@]}" make -C "$src" -j"$jobs"
  step sodium-install "${nice_cmd[@]}" make -C "$src" install
}

has_sodium() { [ -f "$1/include/sodium.h" ] && [ -f "$1/lib/libsodium.a" ]; }

# A prefix made or handed in before the hub needed libsodium gets it added.
add_sodium() {
  has_sodium "$1" && return 0
  say "adding libsodium to $1"
  start_building
  target_prefix=$1
  build_sodium
}

# ------------------------------------------------------------------------------ commands
has_part() { [ -e "$1/.quendra-parts/$2" ]; }
mark_part() { mkdir -p "$target_prefix/.quendra-parts" && date -u +%FT%TZ >"$target_prefix/.quendra-parts/$1"; }
has_qt_test() { [ -f "$1/lib/cmake/Qt6Test/Qt6TestConfig.cmake" ]; }

start_building() {
  mkdir -p "$cache/src" "$cache/build" "$cache/logs"
  install_build_deps
  export CCACHE_DIR=${CCACHE_DIR:-$cache/ccache} CCACHE_BASEDIR=$cache
  update_source_index
}

build_all() {
  start_building
  target_prefix=$built_prefix
  local start; start=$(date +%s)
  local part
  for part in qtbase qtsvg qcoro qtkeychain json sodium; do
    has_part "$target_prefix" "$part" && continue
    [ "$part" = qtbase ] && prepare_qtbase
    "build_$part"
    mark_part "$part"
  done
  echo "all $(( $(date +%s) - start )) s" >>"$cache/logs/times.txt"
  say "prefix ready in $(( ($(date +%s) - start + 59) / 60 )) minutes"
}

# The handed-in prefix's unpacked copy gets Qt Test and nlohmann-json when it lacks them.
complete_prefix() {
  target_prefix=$1
  if ! has_qt_test "$target_prefix"; then
    start_building
    prepare_qtbase
    add_qt_test "$target_prefix"
  fi
  if ! has_json "$target_prefix"; then
    start_building
    build_json
  fi
  add_sodium "$target_prefix"
}

has_json() { [ -f "$1/include/nlohmann/json.hpp" ] && [ -d "$1/share/cmake/nlohmann_json" ]; }

# nlohmann-json is headers and a CMake package that finds them relative to itself, the same for
# every target: Debian's copy (what install-deps.sh installs) serves an unpacked prefix that lacks it.
add_host_json() {
  [ -f /usr/include/nlohmann/json.hpp ] && [ -d /usr/share/cmake/nlohmann_json ] ||
    die "nlohmann-json3-dev is not installed (scripts/install-deps.sh installs it)"
  mkdir -p "$1/include" "$1/share/cmake"
  cp -r /usr/include/nlohmann "$1/include/"
  cp -r /usr/share/cmake/nlohmann_json "$1/share/cmake/"
}

is_prefix() { [ -f "$1/lib/cmake/Qt6Core/Qt6CoreConfig.cmake" ] && [ -f "$1/bin/Qt6Core.dll" ]; }
target_prefix=$built_prefix

# A handed-in tarball is unpacked once into the cache, keyed by its size and modification time.
handed_in_prefix() {
  local given=$1
  if [ -d "$given" ]; then
    is_prefix "$given" || die "QUENDRA_WINDOWS_PREFIX=$given is no Windows Qt prefix"
    (cd "$given" && pwd); return
  fi
  [ -f "$given" ] || die "QUENDRA_WINDOWS_PREFIX=$given does not exist"
  local key dest
  key=$(stat -c '%s-%Y' "$given")
  dest=$cache/handed-in/$(basename "$given" | sed 's/\.tar\..*$//')-$key
  if ! is_prefix "$dest/prefix"; then
    # Unpacked beside and moved in whole: another build may be unpacking the same tarball now.
    say "unpacking $given"
    local unpack
    mkdir -p "$cache/handed-in"
    unpack=$(mktemp -d "$cache/handed-in/.unpack.XXXXXX")
    tar -xf "$given" -C "$unpack"
    local top
    top=$(dirname "$(find "$unpack" -path '*/lib/cmake/Qt6Core/Qt6CoreConfig.cmake' | head -n 1)")
    [ "$top" != . ] || { rm -rf "$unpack"; die "$given holds no Windows Qt prefix"; }
    mkdir -p "$dest"
    local unpacked
    unpacked=$(cd "$top/../../.." && pwd)
    # A folder there that is no prefix is what an interrupted unpacking of old left behind.
    if ! mv -T "$unpacked" "$dest/prefix" 2>/dev/null && ! is_prefix "$dest/prefix"; then
      rm -rf "$dest/prefix"
      mv -T "$unpacked" "$dest/prefix" || { rm -rf "$unpack"; die "could not move the unpacked prefix to $dest/prefix"; }
    fi
    rm -rf "$unpack"
  fi
  has_json "$dest/prefix" || add_host_json "$dest/prefix"
  add_sodium "$dest/prefix" >&2
  echo "$dest/prefix"
}

find_prefix() {
  if [ -n "${QUENDRA_WINDOWS_PREFIX:-}" ]; then handed_in_prefix "$QUENDRA_WINDOWS_PREFIX"; return; fi
  if is_prefix "$built_prefix" && has_part "$built_prefix" json; then
    add_sodium "$built_prefix" >&2
    echo "$built_prefix"; return
  fi
  return 1
}

case ${1:-prefix} in
  prefix)
    find_prefix || { build_all; echo "$built_prefix"; } ;;
  find)
    find_prefix || { say "no Windows prefix at hand (set QUENDRA_WINDOWS_PREFIX or run $0 build)"; exit 1; } ;;
  archive)
    debian_archive ;;
  build)
    build_all; echo "$built_prefix" ;;
  complete)
    [ -n "${QUENDRA_WINDOWS_PREFIX:-}" ] || die "complete needs QUENDRA_WINDOWS_PREFIX (a prefix folder or tarball)"
    given=$(handed_in_prefix "$QUENDRA_WINDOWS_PREFIX")
    complete_prefix "$given"
    echo "$given" ;;
  pack)
    [ -n "${2:-}" ] || die "usage: $0 pack FILE.tar.xz"
    is_prefix "$built_prefix" && has_part "$built_prefix" json || die "no finished prefix in $built_prefix"
    out=$(realpath -m "$2")
    tar -C "$built_prefix/.." -cf - "$(basename "$built_prefix")" | "${nice_cmd[@]}" xz -6 -T"$jobs" >"$out.part"
    mv "$out.part" "$out"
    say "packed $(du -h "$out" | cut -f1) into $out"
    echo "$out" ;;
  *)
    sed -n '2,22p' "$0" >&2; exit 2 ;;
esac
