#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each for SECONDS (default 30), one after the
# other, on a working corpus under build/fuzz/corpus/ that starts from the committed inputs in
# fuzz/corpus/ and keeps what earlier runs found. Prints per target the runs done, the corpus size
# and whether anything was found. An input that crashes, leaks, hangs or breaks a rule is left in
# build/fuzz/findings/ and fails the script.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: catalog, manifest, version, ... (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

scripts/install-deps.sh --fuzz
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -- -j"$(nproc)"

# The longest input worth trying, by target: a little above the largest real document of its kind.
declare -A max_len=(
  [catalog]=8192 [manifest]=2048 [account_answer]=4096 [body_decoding]=1024
  [version]=256 [reg_output]=4096 [exe_version]=1024 [minisign]=2048
)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name#fuzz_}")
  done
fi

findings=build/fuzz/findings
# Logs of this run apart from those of any other run going on at the same time.
logs="build/fuzz/logs/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$findings" "$logs"
status=0
printf '%-16s %12s %10s %8s  %s\n' target runs exec/s corpus found
for target in "${targets[@]}"; do
  binary="build/fuzz/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "no fuzz target $target" >&2
    exit 2
  fi
  corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=("-dict=fuzz/dict/$target.dict")
  log="$logs/$target.log"

  started=$SECONDS
  result=0
  # LeakSanitizer is on: an input that leaks memory counts as found.
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]:-4096}" \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "${dict[@]}" "$corpus" >"$log" 2>&1 || result=$?
  elapsed=$((SECONDS - started))

  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  runs="${runs:-0}"
  rate=$((runs / (elapsed > 0 ? elapsed : 1)))
  size="$(find "$corpus" -type f | wc -l)"
  found=no
  if [ "$result" -ne 0 ]; then
    found="yes: $(grep -m1 -o "$findings/$target-[a-z]*-[0-9a-f]*" "$log" || echo "see $log")"
    status=1
  fi
  printf '%-16s %12s %10s %8s  %s\n' "$target" "$runs" "$rate" "$size" "$found"
done

if [ "$status" -ne 0 ]; then
  echo "fuzzing found inputs that break a reader (logs in $logs/); replay one with" >&2
  echo "  build/fuzz/fuzz/fuzz_TARGET $findings/TARGET-crash-..." >&2
fi
exit $status
