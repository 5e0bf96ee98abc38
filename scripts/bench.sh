#!/usr/bin/env bash
# Builds the optimised preset, runs every benchmark in bench/ and prints the table of the
# README's "Performance" section from what they print: each bench that has rows for it ends its
# output with markdown table rows "| figure | hub | floor | ratio |".
#
#   scripts/bench.sh                  print the benches' output, then the table
#   scripts/bench.sh --update-readme  also put the table into README.md
#
# QUENDRA_BENCH_DOWNLOAD_MIB (default 512), QUENDRA_BENCH_ROUNDS (default 5; 3 for the
# download) and QUENDRA_BENCH_SOAK_REFRESHES (default 2000) size the runs; the download bench
# needs about 3 GiB free in the temporary folder (TMPDIR) for its 2 GiB installer. Other work on
# the machine moves every absolute figure: read the ratios, each taken beside its floor in the
# same run; the load average is noted with the table.
set -euo pipefail
cd "$(dirname "$0")/.."

update_readme=0
for arg in "$@"; do
  case "$arg" in
    --update-readme) update_readme=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
# Configured again so that an older build folder takes the preset's current settings too.
cmake --preset bench >/dev/null
scripts/build.sh bench

bench=build/bench/bench
rounds="${QUENDRA_BENCH_ROUNDS:-5}"
download_mib="${QUENDRA_BENCH_DOWNLOAD_MIB:-512}"
soak_refreshes="${QUENDRA_BENCH_SOAK_REFRESHES:-2000}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
run() {
  local name="$1"
  shift
  echo "== $name $*"
  "$bench/$name" "$@" | tee "$out/$name.txt"
  echo
}
run bench_download "$download_mib" "$(( rounds < 3 ? rounds : 3 ))"
run bench_resume "$download_mib" "$(( rounds < 3 ? rounds : 3 ))"
run bench_startup "$rounds"
run bench_backdrop "$rounds"
run bench_refresh "$rounds"
run bench_detection_and_manifests
run bench_soak "$soak_refreshes"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# Rows of one bench's table, without its header.
rows() { grep -E '^\| ' "$out/$1.txt" | grep -vE '^\| figure \||^\|---' || true; }

table="$out/table.md"
{
  echo "| figure | hub | floor | ratio |"
  echo "|---|---|---|---|"
  rows bench_download
  rows bench_resume
  rows bench_startup
  rows bench_backdrop
  rows bench_refresh
  rows bench_soak
  echo
  echo "Taken on $(date -u +%Y-%m-%d) with \`scripts/bench.sh\` ($download_mib MiB installer, $rounds rounds of start-up)" \
    "on $(nproc) cores; load average (1, 5, 15 min) $load_before before and $load_after after."
} > "$table"

echo "== table"
cat "$table"

if ((update_readme)); then
  grep -qF "<!-- bench table: begin -->" README.md || { echo "README.md has no bench table markers" >&2; exit 1; }
  # Between the two markers in README.md, the table replaces what the last run put there.
  awk -v table="$table" '
    $0 == "<!-- bench table: begin -->" { print; while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == "<!-- bench table: end -->" { skip = 0 }
    !skip { print }' README.md > "$out/README.md"
  cp "$out/README.md" README.md
  echo "README.md updated"
fi
