#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs each: first over its
# regression cases (fuzz/regressions/TARGET), then fuzzing for SECONDS from its
# seed corpus (fuzz/corpus/TARGET; what it learns is kept in
# build/fuzz/corpus/TARGET for the next run). Prints each target's executions
# and findings; a finding is left in build/fuzz/findings/TARGET, and once
# mended it belongs in fuzz/regressions/TARGET. Exits non-zero on any finding.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 seconds, every target)
#
# CHIMEWELL_FUZZ_JOBS builds with that many jobs (default 2).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed (scripts/deps.sh lists it); no target was run" >&2
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$top"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

dir="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIMEWELL_FUZZ=ON \
  -DCHIMEWELL_TESTS=OFF -DCHIMEWELL_BENCH=OFF >/dev/null
cmake --build "$dir" -j"${CHIMEWELL_FUZZ_JOBS:-2}" --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  bin="$dir/fuzz/$t"
  seeds="$top/fuzz/corpus/$t"
  regressions="$top/fuzz/regressions/$t"
  work="$dir/corpus/$t"
  findings="$dir/findings/$t"
  log="$dir/logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"

  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$bin" "$regressions"/* >"$dir/logs/$t.regressions.log" 2>&1; then
      echo "$t: a regression case fails again; see $dir/logs/$t.regressions.log"
      status=1
      continue
    fi
  fi

  before=$(ls -A "$findings" | wc -l)
  corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  set +e
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(($(ls -A "$findings" | wc -l) - before))
  echo "$t: ${execs:-?} executions in ${seconds} s, $found findings"
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
    status=1
    grep -E 'ERROR|property failed|SUMMARY' "$log" | head -5 | sed 's/^/  /'
    ls -t "$findings" | head -"$((found > 0 ? found : 1))" | sed "s|^|  finding: $findings/|"
  fi
done
exit $status
