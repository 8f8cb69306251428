#!/usr/bin/env bash
# Builds Chimewell and runs every test twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer; then each fuzz target for a
# few seconds (CHIMEWELL_FUZZ_SECONDS, default 5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
chimewell_install_deps all

jobs=$(nproc 2>/dev/null || echo 2)
status=0
for variant in normal sanitize; do
  dir="$top/build/test-$variant"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DCHIMEWELL_SANITIZE=ON)
  echo "== $variant build"
  cmake -S "$top" -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "== $variant tests"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" || status=1
done
# Each fuzz target for a few seconds, over its regression cases first.
echo "== fuzz targets"
"$top/scripts/fuzz.sh" "${CHIMEWELL_FUZZ_SECONDS:-5}" || status=1
exit $status
