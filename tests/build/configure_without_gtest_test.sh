#!/usr/bin/env bash
# The build on a machine without GoogleTest (or Google Benchmark): the
# packages are hidden from CMake, so no container is needed. By default the
# configure succeeds and plans the door and its tools without tests; asking
# for the tests then stops the configure and says what is missing.
set -u
cmake_bin=${CMAKE_COMMAND:-cmake}
src=${CHIMEWELL_SOURCE_DIR:?CHIMEWELL_SOURCE_DIR must name the source tree}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/chimewell-configure.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/check.sh"
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

default_configure_builds_without_tests() {
  "$cmake_bin" -S "$src" -B "$tmp/auto" "${hidden[@]}" >"$tmp/auto.log" 2>&1 || { cat "$tmp/auto.log"; return 1; }
  grep -q 'GoogleTest not found: building without the tests' "$tmp/auto.log" || { cat "$tmp/auto.log"; return 1; }
  "$cmake_bin" --build "$tmp/auto" --target help >"$tmp/targets" 2>&1 || { cat "$tmp/targets"; return 1; }
  local t
  for t in chimewell chimewell-hostfiles chimewell-wavtones; do
    grep -q "^\.\.\. $t\$" "$tmp/targets" || { echo "no target $t"; cat "$tmp/targets"; return 1; }
  done
  ! grep -Eq '_tests$|_bench$' "$tmp/targets" || { echo "test or benchmark targets planned:"; grep -E '_tests$|_bench$' "$tmp/targets"; return 1; }
}

tests_asked_for_stop_the_configure() {
  if "$cmake_bin" -S "$src" -B "$tmp/on" "${hidden[@]}" -DCHIMEWELL_TESTS=ON >"$tmp/on.log" 2>&1; then
    echo "configured with CHIMEWELL_TESTS=ON and no GoogleTest"
    return 1
  fi
  grep -q 'GTest' "$tmp/on.log" || { cat "$tmp/on.log"; return 1; }
}

tests_off_plans_none() {
  "$cmake_bin" -S "$src" -B "$tmp/off" -DCHIMEWELL_TESTS=OFF -DCHIMEWELL_BENCH=OFF >"$tmp/off.log" 2>&1 ||
    { cat "$tmp/off.log"; return 1; }
  "$cmake_bin" --build "$tmp/off" --target help >"$tmp/off-targets" 2>&1 || return 1
  grep -q '^\.\.\. chimewell$' "$tmp/off-targets" && ! grep -Eq '_tests$|_bench$' "$tmp/off-targets" ||
    { cat "$tmp/off-targets"; return 1; }
}

check "without GoogleTest the default configure plans the door, no tests" default_configure_builds_without_tests
check "CHIMEWELL_TESTS=ON without GoogleTest stops the configure naming it" tests_asked_for_stop_the_configure
check "CHIMEWELL_TESTS=OFF plans no tests even with GoogleTest there" tests_off_plans_none
report
