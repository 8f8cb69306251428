#!/usr/bin/env bash
# Installs what building and testing Chimewell needs and the machine lacks.
# Sourced by scripts/demo.sh and scripts/test.sh.
set -euo pipefail

# What builds the door and its tools (the demo needs no more).
chimewell_packages=(g++ cmake make pkg-config libncurses-dev libasound2-dev libtelnet-dev)

# Needed only by the tests and benchmarks: GoogleTest, Google Benchmark, tmux
# (the end-to-end tests' terminal), the peers of the line tests, and clang
# with its libFuzzer for the fuzz targets the test command runs.
chimewell_test_only_packages=(libgtest-dev libbenchmark-dev tmux socat inetutils-telnet python3
  clang libclang-rt-14-dev)
# PuTTY's plink, a second telnet client for the character-set tests.
chimewell_test_only_packages+=(putty-tools)
# setpriv, for the tests' checks run as another user.
chimewell_test_only_packages+=(util-linux)
# The package test: cpack's dependency list (dpkg-shlibdeps, file), the
# package's checks (lintian, readelf, man) and systemd-socket-activate for
# the example units.
chimewell_test_only_packages+=(dpkg-dev file lintian binutils man-db systemd)

# The packages of a group: "build" (the door and its tools, what the demo
# needs) or "all" (with the tests).
chimewell_group_packages() {
  printf '%s\n' "${chimewell_packages[@]}"
  [ "$1" = build ] || printf '%s\n' "${chimewell_test_only_packages[@]}"
}

chimewell_missing_packages() {
  local missing=() p
  for p in $(chimewell_group_packages "${1:-all}"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

# chimewell_install_deps [build|all]: installs the group's missing packages
# (default all).
chimewell_install_deps() {
  local group=${1:-all} missing
  missing=$(chimewell_missing_packages "$group")
  [ -z "$missing" ] && return 0
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "Chimewell needs: $(chimewell_group_packages "$group" | tr '\n' ' ')(Debian package names); install them and run again." >&2
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Chimewell needs these Debian packages, which are not installed: $missing" >&2
    echo "Install them as root:  apt-get install -y $missing" >&2
    return 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing >/dev/null 2>&1 || {
    apt-get update >/dev/null
    apt-get install -y --no-install-recommends $missing
  }
}
