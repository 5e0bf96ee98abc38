#!/usr/bin/env bash
# Builds the demo world the hub runs against on Linux:
#   OUT_DIR/site/        content for vendor-site/src/server.js (catalog, manifests, installers, icons)
#   OUT_DIR/installers/  installers of releases that are meant to be installed before the hub starts
#                        (brevanta-2.0.0.exe: an older Brevanta; solvary-1.4.2.exe: Solvary up to date)
# The installers are made by winemu-make-installer from WINEMU_BIN_DIR and published with
# vendor-site/src/publish.js, every release manifest signed with the demo key pair in
# vendor-site/demo/keys/ (the key the demo preset pins). OUT_DIR/site and OUT_DIR/installers are
# rebuilt from scratch.
#
# With --windows, the installers are Windows programs for running the Windows hub under Wine: the
# Windows installer stub from WINDOWS_BIN_DIR with the Windows demo program as each app's program
# file, and the hub's installer carrying the folder HUB_FOLDER (the hub with what it needs).
set -euo pipefail

if [[ $# -ne 2 && ! ( $# -eq 5 && $3 == --windows ) ]]; then
  echo "usage: $0 WINEMU_BIN_DIR OUT_DIR [--windows WINDOWS_BIN_DIR HUB_FOLDER]" >&2
  exit 2
fi
windows_bin=${4:+$(cd "$4" && pwd)}
hub_folder=${5:+$(cd "$5" && pwd)}

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
make_installer=$(cd "$1" && pwd)/winemu-make-installer
out=$(mkdir -p "$2" && cd "$2" && pwd)
site=$out/site
installers=$out/installers
demo=$repo/vendor-site/demo

if [[ ! -x $make_installer ]]; then
  echo "$make_installer is missing or not executable (build tools/winemu first)" >&2
  exit 1
fi

rm -rf "$site" "$installers"
mkdir -p "$site" "$installers"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

publish() {
  node "$repo/vendor-site/src/publish.js" --content "$site" --sign-key "$demo/keys/demo-release.key" "$@"
}

make_installer() {
  if [[ -z $windows_bin ]]; then
    "$make_installer" "$@"
    return
  fi
  local exe="" args=("$@")
  for ((i = 0; i < ${#args[@]} - 1; i++)); do
    [[ ${args[i]} == --exe ]] && exe=${args[i + 1]}
  done
  local payload=$hub_folder
  if [[ $exe != quendra_core_app.exe ]]; then
    payload=$staging/payload/$exe
    rm -rf "$payload" && mkdir -p "$payload"
    cp "$windows_bin/winemu-demo-app.exe" "$payload/$exe"
  fi
  "$make_installer" "$@" --stub "$windows_bin/winemu-installer-stub.exe" --payload "$payload"
}

# Brevanta: 2.1.0 on the site, 2.0.0 installed by the run script, so an update is offered.
brevanta_key='{3E7A9C21-5B4D-4F8E-A1C6-0D92B7E54F13}_is1'
for version in 2.0.0 2.1.0; do
  make_installer --out "$staging/Brevanta-Setup-$version.exe" --name Brevanta --version "$version" \
    --key "$brevanta_key" --scope machine --install-dir Brevanta --exe Brevanta.exe
done
cp "$staging/Brevanta-Setup-2.0.0.exe" "$installers/brevanta-2.0.0.exe"
publish --app brevanta --version 2.1.0 --installer "$staging/Brevanta-Setup-2.1.0.exe" --form per-platform \
  --name Brevanta --tagline 'Project boards that keep pace with your team' --icon "$demo/icons/brevanta.svg" \
  --registry-guid "$brevanta_key" --executable Brevanta.exe --search-folder Brevanta

# Drennik: not installed; flat manifest, PNG icon, found by display name or its folder once installed.
node "$demo/png-icon.js" "$staging/drennik.png"
make_installer --out "$staging/Drennik-Setup-1.3.0.exe" --name Drennik --version 1.3.0 \
  --key Drennik_is1 --scope user --install-dir Drennik --exe Drennik.exe
publish --app drennik --version 1.3.0 --installer "$staging/Drennik-Setup-1.3.0.exe" --form flat \
  --name Drennik --tagline 'Notes and sketches, on every desk you use' --icon "$staging/drennik.png" \
  --executable Drennik.exe --search-folder Drennik

# Solvary: installed by the run script in the published version, so it is up to date. Its icon
# address leads nowhere, so the card shows the fallback icon.
solvary_key='{B71E4C0A-2F96-4D83-9E55-61A0C3D8F2B7}_is1'
make_installer --out "$staging/Solvary-Setup-1.4.2.exe" --name Solvary --version 1.4.2 \
  --key "$solvary_key" --scope machine --wow64 --install-dir Solvary --exe Solvary.exe
cp "$staging/Solvary-Setup-1.4.2.exe" "$installers/solvary-1.4.2.exe"
publish --app solvary --version 1.4.2 --installer "$staging/Solvary-Setup-1.4.2.exe" \
  --name Solvary --tagline 'Invoices and hours in one ledger' --icon-url /downloads/solvary/solvary-icon.svg \
  --registry-guid "$solvary_key"

# Tessaly: its installer ends with exit code 3, so installing it fails.
make_installer --out "$staging/Tessaly-Setup-3.0.0.exe" --name Tessaly --version 3.0.0 \
  --key Tessaly_is1 --scope user --install-dir Tessaly --exe Tessaly.exe --exit-code 3
publish --app tessaly --version 3.0.0 --installer "$staging/Tessaly-Setup-3.0.0.exe" \
  --name Tessaly --tagline 'Delivery routes planned before the coffee' --icon "$demo/icons/tessaly.svg" \
  --registry-guid Tessaly_is1

# Ostrel: announced, not installable yet.
publish --app ostrel --coming-soon --name Ostrel --tagline 'Team chat for crews on the road' \
  --icon "$demo/icons/ostrel.svg"

# Kalmora: listed with a manifest address that answers 404, so no release is known.
publish --app kalmora --catalog-only --name Kalmora --tagline 'Stock counts from your phone' \
  --icon "$demo/icons/kalmora.svg"

# The hub itself: a release newer than any build, installed per user like the real hub.
make_installer --out "$staging/QuendraCore-Setup-9.9.0.exe" --name 'Quendra Core' --version 9.9.0 \
  --key '{D4A7E2B9-6C13-4F58-8B0E-95C1F7A3E620}_is1' --scope user --install-dir 'Quendra Core' \
  --exe quendra_core_app.exe
publish --app quendra-core --version 9.9.0 --installer "$staging/QuendraCore-Setup-9.9.0.exe" --no-catalog

echo "demo site in $site, installers to pre-install in $installers"
