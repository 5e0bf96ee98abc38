#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each for SECONDS (default 30), one after the
# other, on a working corpus under build/fuzz/corpus/ that starts from the committed inputs in
# fuzz/corpus/ and keeps what earlier runs found.
#
# Before any fuzzing, every input kept in build/fuzz/findings/ is run again through its target:
# one that still crashes, leaks, hangs or breaks a rule fails the script at once, so a fault found
# once is never passed over by a later run that happens not to find it again.
#
# Prints per target the runs of this run, the runs per second, the runs counted so far with the
# target's present checks, the corpus size and whether anything was found. The count is kept
# beside the working corpus (build/fuzz/corpus/TARGET.runs) and starts again from 0 whenever the
# target's checks change (its source or the shared rules it includes). An input that crashes,
# leaks, hangs or breaks a rule is left in build/fuzz/findings/ and fails the script.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: catalog, manifest, version, ... (default: all)
#   scripts/fuzz.sh --totals                  the counted runs of every target, as a Markdown table
set -euo pipefail
cd "$(dirname "$0")/.."

corpora=build/fuzz/corpus

# The fingerprint of a target's checks: its source and the shared headers of fuzz/ it includes.
checks_of() {
  local source="fuzz/fuzz_$1.cpp" files=()
  files+=("$source")
  for header in $(sed -n 's/^#include "\([a-z_]*\.h\)"$/\1/p' "$source"); do
    [ -f "fuzz/$header" ] && files+=("fuzz/$header")
  done
  cat "${files[@]}" | sha256sum | cut -c1-16
}

# Reads "key value" lines of a runs file; prints the value of KEY (0 when absent).
runs_field() {
  local file="$1" key="$2"
  [ -f "$file" ] && awk -v k="$key" '$1 == k { print $2; found = 1 } END { if (!found) print 0 }' "$file" || echo 0
}

if [ "${1:-}" = "--totals" ]; then
  echo "| target | runs | minutes | runs/s | corpus | checks |"
  echo "|---|---:|---:|---:|---:|---|"
  for source in fuzz/fuzz_*.cpp; do
    target="$(basename "$source" .cpp)"
    target="${target#fuzz_}"
    file="$corpora/$target.runs"
    checks="$(checks_of "$target")"
    if [ "$(awk '$1 == "checks" { print $2 }' "$file" 2>/dev/null)" != "$checks" ]; then
      runs=0 seconds=0
    else
      runs="$(runs_field "$file" runs)" seconds="$(runs_field "$file" seconds)"
    fi
    size=0
    [ -d "$corpora/$target" ] && size="$(find "$corpora/$target" -type f | wc -l)"
    printf '| `%s` | %s | %s | %s | %s | %s |\n' "$target" "$runs" "$((seconds / 60))" \
      "$((runs / (seconds > 0 ? seconds : 1)))" "$size" "$checks"
  done
  exit 0
fi

seconds="${1:-30}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...] | --totals" >&2
  exit 2
fi

scripts/install-deps.sh --fuzz
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -- -j"$(nproc)"

# The longest input worth trying, by target: a little above the largest real document of its kind.
declare -A max_len=(
  [catalog]=8192 [manifest]=2048 [account_answer]=4096 [body_decoding]=1024
  [version]=256 [reg_output]=4096 [exe_version]=1024 [minisign]=2048 [svg_references]=4096
  [range_headers]=512 [partial_record]=2048
)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name#fuzz_}")
  done
fi
for target in "${targets[@]}"; do
  if [ ! -x "build/fuzz/fuzz/fuzz_$target" ]; then
    echo "no fuzz target $target" >&2
    exit 2
  fi
done

findings=build/fuzz/findings
# Logs of this run apart from those of any other run going on at the same time.
logs="build/fuzz/logs/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$findings" "$logs" "$corpora"
# LeakSanitizer is on: an input that leaks memory counts as found.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1
limits=(-timeout=10 -rss_limit_mb=2048)

# Every kept finding first: each must now pass its target.
still_breaking=()
replayed=0
for target in "${targets[@]}"; do
  for finding in "$findings/$target"-*; do
    [ -f "$finding" ] || continue
    replayed=$((replayed + 1))
    log="$logs/replay-$(basename "$finding").log"
    if ! "build/fuzz/fuzz/fuzz_$target" "${limits[@]}" "$finding" >"$log" 2>&1; then
      still_breaking+=("$finding")
    fi
  done
done
if ((${#still_breaking[@]})); then
  echo "kept findings that still break a reader (logs in $logs/):" >&2
  printf '  %s\n' "${still_breaking[@]}" >&2
  echo "replay one with build/fuzz/fuzz/fuzz_TARGET FILE; fix the reader before fuzzing further" >&2
  exit 1
fi
echo "kept findings replayed: $replayed, none breaks a reader"

status=0
printf '%-16s %12s %10s %14s %8s  %s\n' target runs exec/s "counted runs" corpus found
for target in "${targets[@]}"; do
  binary="build/fuzz/fuzz/fuzz_$target"
  corpus="$corpora/$target"
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=("-dict=fuzz/dict/$target.dict")
  log="$logs/$target.log"

  started=$SECONDS
  result=0
  "$binary" -max_total_time="$seconds" "${limits[@]}" -max_len="${max_len[$target]:-4096}" \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "${dict[@]}" "$corpus" >"$log" 2>&1 || result=$?
  elapsed=$((SECONDS - started))

  # libFuzzer's own count; when a run ends before its final statistics, its last status line.
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  [ -n "$runs" ] || runs="$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')"
  runs="${runs:-0}"
  rate=$((runs / (elapsed > 0 ? elapsed : 1)))
  size="$(find "$corpus" -type f | wc -l)"

  # Runs count towards the total only while the checks stay the same; another run of the script
  # may be adding to the same file.
  checks="$(checks_of "$target")"
  runs_file="$corpora/$target.runs"
  counted="$(
    exec 9>"$runs_file.lock"
    flock 9
    previous_runs=0 previous_seconds=0
    if [ "$(awk '$1 == "checks" { print $2 }' "$runs_file" 2>/dev/null)" = "$checks" ]; then
      previous_runs="$(runs_field "$runs_file" runs)" previous_seconds="$(runs_field "$runs_file" seconds)"
    fi
    total=$((previous_runs + runs))
    printf 'checks %s\nruns %s\nseconds %s\n' "$checks" "$total" "$((previous_seconds + elapsed))" >"$runs_file.new"
    mv "$runs_file.new" "$runs_file"
    echo "$total"
  )"

  found=no
  if [ "$result" -ne 0 ]; then
    found="yes: $(grep -o "$findings/$target-[a-z-]*[0-9a-f]*" "$log" | head -1 || true)"
    [ "$found" != "yes: " ] || found="yes: see $log"
    status=1
  fi
  printf '%-16s %12s %10s %14s %8s  %s\n' "$target" "$runs" "$rate" "$counted" "$size" "$found"
done

if [ "$status" -ne 0 ]; then
  echo "fuzzing found inputs that break a reader (logs in $logs/); replay one with" >&2
  echo "  build/fuzz/fuzz/fuzz_TARGET $findings/TARGET-crash-..." >&2
fi
exit $status
