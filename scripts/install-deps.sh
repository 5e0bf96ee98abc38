#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need, then the vendor site
# stand-in's npm packages. Safe to run again: it only installs what is missing.
# With --windows also what building for Windows and running under Wine takes; with --fuzz also
# clang and its libFuzzer and sanitizer runtimes for the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config git
  qt6-base-dev qt6-svg-dev qcoro-qt6-dev qtkeychain-qt6-dev nlohmann-json3-dev libgl-dev
  libssl-dev libsodium-dev
  # vendor site stand-in
  nodejs
  # desktop, notifications and credentials in tests and the demo
  xvfb xauth x11-utils imagemagick dbus dbus-x11 gnome-keyring libsecret-tools dunst
  # the accessibility bus and a client of it: what a screen reader reads, in tests; and a
  # window resized from outside the program
  at-spi2-core python3-pyatspi xdotool
  # tools used by the scripts and benchmarks (the start-up bench watches the X server)
  curl procps openssl libxcb-damage0-dev
  # the signature program the release signatures are checked against, both ways
  minisign
  # a proxy server on loopback for the tests of proxied requests
  tinyproxy-bin
)
for option in "$@"; do
  case "$option" in
    --windows)
      packages+=(
        # the mingw-w64 cross compiler (posix threads) and the 64-bit Wine with its own UI font;
        # the locale sources Wine takes a code page from (a Windows of another language)
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        wine64 fonts-wine xdotool xz-utils patch locales
        # signing the stand-in installers of the publisher check's tests
        osslsigncode
      )
      ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    *) echo "usage: scripts/install-deps.sh [--windows] [--fuzz]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing: install Node.js 20 with npm" >&2
  exit 1
fi

if [ -f vendor-site/package-lock.json ]; then
  stamp=vendor-site/node_modules/.installed-lock
  if ! cmp -s vendor-site/package-lock.json "$stamp" 2>/dev/null; then
    (cd vendor-site && npm ci --no-audit --no-fund --loglevel=error)
    cp vendor-site/package-lock.json "$stamp"
  fi
fi
