#!/usr/bin/env bash
# The build on a machine without Boost: Boost is hidden from CMake. The
# default configure plans the door and its other programs, not
# chimewell-web, and says so; asking for chimewell-web then stops the
# configure naming what is missing.
set -u
cmake_bin=${CMAKE_COMMAND:-cmake}
src=${CHIMEWELL_SOURCE_DIR:?CHIMEWELL_SOURCE_DIR must name the source tree}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/chimewell-configure.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/check.sh"
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON -DCHIMEWELL_TESTS=OFF -DCHIMEWELL_BENCH=OFF)

default_configure_builds_without_web() {
  "$cmake_bin" -S "$src" -B "$tmp/auto" "${hidden[@]}" >"$tmp/auto.log" 2>&1 || { cat "$tmp/auto.log"; return 1; }
  grep -q 'Boost not found: building without chimewell-web' "$tmp/auto.log" || { cat "$tmp/auto.log"; return 1; }
  "$cmake_bin" --build "$tmp/auto" --target help >"$tmp/targets" 2>&1 || { cat "$tmp/targets"; return 1; }
  local t
  for t in chimewell chimewell-console chimewell-hostfiles chimewell-wavtones; do
    grep -q "^\.\.\. $t\$" "$tmp/targets" || { echo "no target $t"; cat "$tmp/targets"; return 1; }
  done
  ! grep -q '^\.\.\. chimewell-web$' "$tmp/targets" || { echo "chimewell-web planned without Boost"; return 1; }
}

web_asked_for_stops_the_configure() {
  if "$cmake_bin" -S "$src" -B "$tmp/on" "${hidden[@]}" -DCHIMEWELL_WEB=ON >"$tmp/on.log" 2>&1; then
    echo "configured with CHIMEWELL_WEB=ON and no Boost"
    return 1
  fi
  grep -q 'Boost' "$tmp/on.log" || { cat "$tmp/on.log"; return 1; }
}

check "without Boost the default configure plans the door and its programs, not chimewell-web" \
  default_configure_builds_without_web
check "CHIMEWELL_WEB=ON without Boost stops the configure naming it" web_asked_for_stops_the_configure
report
