#!/usr/bin/env bash
# The Debian package, made from the build folder as a sysop would make it
# (cpack -G DEB): its control fields and dependencies, unpacked into a
# scratch root and its programs run from there, its manuals, its examples
# (the telnet node's systemd units run with systemd-socket-activate as
# systemd would run them), and lintian finding no error.
set -u
src=${CHIMEWELL_SOURCE_DIR:?CHIMEWELL_SOURCE_DIR must name the source tree}
build=${CHIMEWELL_BUILD_DIR:?CHIMEWELL_BUILD_DIR must name the build folder}
cpack_bin=${CPACK_COMMAND:-cpack}
for tool in dpkg-deb lintian readelf systemd-socket-activate python3 gzip man; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed for this test (scripts/deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/chimewell-package.XXXXXX")
activate_pid=""
cleanup() {
  [ -n "$activate_pid" ] && kill "$activate_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$0")/check.sh"
root="$tmp/root"
deb=""
doc="$root/usr/share/doc/chimewell"

package_is_built() {
  (cd "$build" && "$cpack_bin" -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; return 1; }
  deb=$(ls "$tmp"/out/chimewell_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { echo "no .deb made"; cat "$tmp/cpack.log"; return 1; }
  dpkg-deb -x "$deb" "$root"
}

control_fields_are_right() {
  local field want
  for field in Package=chimewell Version=1.0b Section=misc Priority=optional; do
    want=${field#*=}
    [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "$want" ] || {
      echo "${field%%=*}: $(dpkg-deb -f "$deb" "${field%%=*}"), not $want"
      return 1
    }
  done
}

# Every shared library a program loads comes from a package the .deb
# depends on, and it depends on nothing it does not load.
dependencies_are_the_libraries_loaded() {
  local names needed lib path owner owners=() p
  names=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  needed=$(for p in "$root"/usr/bin/*; do readelf -d "$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; done | sort -u)
  [ -n "$needed" ] || { echo "no libraries found in the programs"; return 1; }
  for lib in $needed; do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l { print $NF; exit }')
    [ -n "$path" ] || { echo "$lib: not on this machine"; return 1; }
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || { echo "$lib ($path): no package owns it"; return 1; }
    owners+=("$owner")
    grep -Fqx "$owner" <<<"$names" || { echo "$lib is $owner's, missing from Depends: $names"; return 1; }
  done
  local name
  for name in $names; do
    printf '%s\n' "${owners[@]}" | grep -Fqx "$name" || { echo "Depends names $name, which no program loads"; return 1; }
  done
}

# The programs the package holds: chimewell-web too where Boost was there.
packaged_programs() {
  echo chimewell chimewell-console chimewell-hostfiles chimewell-wavtones
  [ ! -e "$root/usr/bin/chimewell-web" ] || echo chimewell-web
}

programs_run_from_the_package() {
  local program out
  for program in $(packaged_programs); do
    out=$("$root/usr/bin/$program" --version) || { echo "$program --version failed"; return 1; }
    [ "$out" = "$program 1.0b" ] || { echo "$program --version: $out"; return 1; }
    out=$("$root/usr/bin/$program" --help) || { echo "$program --help failed"; return 1; }
    grep -q "$program" <<<"$out" || { echo "$program --help: $out"; return 1; }
  done
  # A local session with the packaged door and host-file tool: an empty
  # reason from standard input ends it, and SXDOOR.1 is written back.
  local bbs="$tmp/local-bbs" status=0
  "$root/usr/bin/chimewell-hostfiles" --seconds 600 "$bbs" >/dev/null || return 1
  printf '\r' | SYSTEM="$bbs" CHIMEWELL_SPEAKER=none CHIMEWELL_LOG=none CHIMEWELL_RUN_DIR="$tmp/run" \
    "$root/usr/bin/chimewell" 1 >"$tmp/local.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { echo "the door ended with $status"; cat "$tmp/local.out"; return 1; }
  "$root/usr/bin/chimewell-hostfiles" --show "$bbs" | grep -q '^secondsLeft *[0-9]' || return 1
}

manuals_are_installed_gzipped() {
  local page
  # Every manual in man/ is packaged, however many there are (chimewell-web's
  # with chimewell-web).
  local pages
  pages=$(ls "$src"/man/*.1 | wc -l)
  [ -e "$root/usr/bin/chimewell-web" ] || pages=$((pages - 1))
  [ "$pages" = "$(ls "$root"/usr/share/man/man1/*.1.gz | wc -l)" ] ||
    { echo "man/ and the package differ:"; ls "$src"/man "$root"/usr/share/man/man1; return 1; }
  for page in $(packaged_programs); do
    local file="$root/usr/share/man/man1/$page.1.gz"
    gzip -t "$file" 2>/dev/null || { echo "$file: not gzipped"; return 1; }
    MANWIDTH=80 man --warnings -l "$file" 2>"$tmp/man.err" | grep -q "^NAME" || { echo "$page: no NAME"; return 1; }
    [ ! -s "$tmp/man.err" ] || { echo "$page:"; cat "$tmp/man.err"; return 1; }
  done
}

examples_and_documents_are_there() {
  local f
  for f in README.md copyright changelog.gz examples/bbs/CONFIG.1 examples/bbs/SXDOOR.1 examples/chimewell-door \
    examples/chimewell-node examples/systemd/chimewell.socket examples/systemd/chimewell@.service; do
    [ -e "$doc/$f" ] || { echo "missing: $doc/$f"; return 1; }
  done
  [ -x "$doc/examples/chimewell-door" ] && [ -x "$doc/examples/chimewell-node" ] || { echo "scripts not executable"; return 1; }
}

# A unit's setting: the values of KEY= in FILE, one a line.
unit_values() { sed -n "s/^$2=//p" "$1"; }

# The socket unit and its service, run as systemd runs them: the listener
# hands each connection to a new service as its standard input and output
# (Accept=yes), and the service gets the environment systemd gives it (its
# PATH, StateDirectory's STATE_DIRECTORY, the unit's Environment= lines)
# and nothing else. What differs is only where: the package's programs and
# the example script from the scratch root, a free port, scratch folders,
# and the current user for User=.
systemd_units_serve_a_telnet_caller() {
  local socket="$doc/examples/systemd/chimewell.socket" service="$doc/examples/systemd/chimewell@.service"
  [ "$(unit_values "$socket" Accept)" = yes ] || { echo "the socket unit does not accept"; return 1; }
  [ "$(unit_values "$service" StandardInput)" = socket ] || { echo "the service does not take the socket"; return 1; }
  local exec_start script
  exec_start=$(unit_values "$service" ExecStart)
  [ "$exec_start" = /usr/local/bin/chimewell-node ] || { echo "ExecStart=$exec_start"; return 1; }
  script="$doc/examples/$(basename "$exec_start")"
  local envs=(-E "PATH=$root/usr/bin:/usr/local/bin:/usr/bin:/bin" -E "STATE_DIRECTORY=$tmp/state"
    -E "CHIMEWELL_LOCK_DIR=$tmp/locks" -E "CHIMEWELL_RUN_DIR=$tmp/run" -E "CHIMEWELL_LOG=$tmp/node.log")
  local line word
  while IFS= read -r line; do
    eval "set -- $line"  # systemd's quoting is the shell's for these lines
    for word in "$@"; do envs+=(-E "$word"); done
  done < <(unit_values "$service" Environment)
  mkdir -p "$tmp/state" "$tmp/locks"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  systemd-socket-activate -l "127.0.0.1:$port" -a --inetd "${envs[@]}" "$script" 2>"$tmp/activate.err" &
  activate_pid=$!
  # The caller: waits for the reason prompt, answers with an empty reason
  # (CR LF, as telnet sends Enter), and reads until the door hangs up.
  python3 - "$port" >"$tmp/caller.out" 2>&1 <<'EOF' || { cat "$tmp/caller.out" "$tmp/activate.err"; return 1; }
import socket, sys, time
port = int(sys.argv[1])
deadline = time.time() + 10
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        break
    except OSError:
        if time.time() > deadline:
            raise
        time.sleep(0.05)
got = b""
while b"Reason" not in got:
    chunk = s.recv(4096)
    if not chunk:
        sys.exit("hung up before the prompt: %r" % got)
    got += chunk
# The door offered telnet options at connect: it speaks telnet on this line.
if b"\xff\xfb\x01" not in got:
    sys.exit("no WILL ECHO: %r" % got)
s.sendall(b"\r\n")
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
for text in (b"No reason!", b"Returning you"):
    if text not in got:
        sys.exit("missing %r in %r" % (text, got))
EOF
  # The door wrote the node's record back where StateDirectory= put it.
  local waited=0
  until [ -s "$tmp/state/node1/SXDOOR.1" ] && "$root/usr/bin/chimewell-hostfiles" --show "$tmp/state/node1" >/dev/null; do
    waited=$((waited + 1))
    [ $waited -lt 50 ] || { echo "no SXDOOR.1 in $tmp/state/node1"; ls -R "$tmp/state"; return 1; }
    sleep 0.1
  done
  # The session's lines, with the line the unit gave the door.
  grep -q 'node 1: session start: caller "Telnet Caller", remote on COM1 (stdio,telnet)$' "$tmp/node.log" &&
    grep -q 'node 1: session end: done$' "$tmp/node.log" || { echo "log:"; cat "$tmp/node.log" 2>/dev/null; return 1; }
}

lintian_finds_no_error() {
  # As root lintian says so on standard error; that is no finding.
  lintian --fail-on error "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" ||
    { cat "$tmp/lintian.out" "$tmp/lintian.err"; return 1; }
  ! grep -q '^E: ' "$tmp/lintian.out" || { cat "$tmp/lintian.out"; return 1; }
}

check "cpack -G DEB makes the package, dpkg-deb unpacks it" package_is_built || { echo "$passed passed, $((failed)) failed"; exit 1; }
check "the control fields" control_fields_are_right
check "Depends: exactly the packages of the libraries the programs load" dependencies_are_the_libraries_loaded
check "the packaged programs run: --version, --help, a local session" programs_run_from_the_package
check "the manuals, gzipped and readable" manuals_are_installed_gzipped
check "README, copyright, changelog and the examples" examples_and_documents_are_there
check "the systemd socket unit and service serve a telnet caller" systemd_units_serve_a_telnet_caller
check "lintian --fail-on error" lintian_finds_no_error
report
