#!/usr/bin/env bash
# The log of sessions and pages from the real door: a file's whole lines
# (a page answered with a chat, a signal, a failed start), 255 doors
# appending to one file at once, a syslog socket standing in for /dev/log,
# a caller's name of control bytes, and a log that cannot be written.
. "$(dirname "$0")/lib.sh"
cw_setup

Q=$(printf '%q' "$CW_BIN")
BBS="$CW_TMP/bbs"
cw_host_files "$BBS"
LOG="$CW_TMP/chimewell.log"
# The prefix of every line of a file: local time, the program and its pid.
STAMP='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4} chimewell\[[0-9]+\]: '

# The file's lines without their stamps, after checking each has one.
log_lines() {
  local file=$1
  if grep -Evq "^$STAMP" "$file"; then
    echo "a line without its stamp:" >&2
    grep -Ev "^$STAMP" "$file" >&2
    return 1
  fi
  sed -E "s/^$STAMP//" "$file"
}

expect_lines() {  # FILE EXPECTED...
  local file=$1 got want
  shift
  got=$(log_lines "$file") || return 1
  want=$(printf '%s\n' "$@")
  [ "$got" = "$want" ] || { echo "log:"; sed 's/^/  | /' <<<"$got"; echo "wanted:"; sed 's/^/  | /' <<<"$want"; return 1; }
}

page_answered_with_a_chat() {
  rm -f "$LOG"
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none CHIMEWELL_LOG="$LOG" CHIMEWELL_ANSWER=chat -- "$Q 1; echo EXIT:\$?"
  cw_wait_for "Reason:" || return 1
  cw_keys -l 'my upload is stuck'
  cw_keys Enter
  cw_wait_for "Status. . " 5 || return 1
  cw_keys -l 'k'
  cw_wait_for "This is Sysop, How can I help you?" 5 || return 1
  cw_keys -l 'hello'
  cw_wait_for "hello" 3 || return 1
  cw_keys F1
  cw_wait_for "EXIT:0" 5 || return 1
  ! cw_screen | grep -q '^hellok\|khello' || { echo "the answering key reached the chat"; cw_screen; return 1; }
  local answered
  answered=$(log_lines "$LOG" | sed -n 3p)
  [[ $answered =~ ^node\ 1:\ page\ end:\ answered\ after\ [0-9]+\ s$ ]] || { echo "line 3: $answered"; return 1; }
  expect_lines "$LOG" 'node 1: session start: caller "Sysop Tester", local' \
    'node 1: page: reason "my upload is stuck"' "$answered" 'node 1: chat start' 'node 1: chat end' \
    'node 1: session end: done'
}

# A caller on a socket pages; the sysop's key opens the chat at the caller's
# end, both type, F1 ends the chat and the door, and the caller is let go.
remote_page_answered_with_a_chat() {
  local remote="$CW_TMP/remote"
  rm -f "$LOG"
  cw_host_files "$remote" --remote --ascii
  cw_run SYSTEM="$remote" CHIMEWELL_SPEAKER=none CHIMEWELL_LOG="$LOG" CHIMEWELL_ANSWER=chat \
    CHIMEWELL_COM1=listen:127.0.0.1:0 -- "$Q 1; echo EXIT:\$?"
  cw_wait_for "waiting for a caller on 127.0.0.1:" 5 || return 1
  local port
  port=$(cw_screen | sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
  python3 - "$port" >"$CW_TMP/caller.out" 2>&1 <<'PY' &
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
got = b""
def until(text):
    global got
    while text not in got:
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("hung up waiting for %r: %r" % (text, got))
        got += chunk
until(b"Reason: ")
s.sendall(b"help\r")
until(b"This is Sysop, How can I help you?\r\n")
s.sendall(b"hi there")
until(b"hello")
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    got += chunk
chat = got[got.index(b"This is Sysop"):]
if chat != b"This is Sysop, How can I help you?\r\nhi therehello\r\n\nEnding Chat.\r\n":
    sys.exit("the caller's chat: %r" % chat)
print("caller ok")
PY
  local caller=$!
  cw_wait_for "Status. . " 10 || return 1
  cw_keys -l 'k'
  cw_wait_for "hi there" 10 || { cat "$CW_TMP/caller.out"; return 1; }
  cw_keys -l 'hello'
  cw_wait_for "hi therehello" 5 || return 1
  cw_keys F1
  cw_wait_for "EXIT:0" 10 || return 1
  wait "$caller" || { cat "$CW_TMP/caller.out"; return 1; }
  log_lines "$LOG" | grep -q '^node 1: page end: answered after [0-9]* s$' || { cat "$LOG"; return 1; }
  [ "$(log_lines "$LOG" | sed -n '1p;4,$p')" = "$(printf '%s\n' \
    'node 1: session start: caller "Sysop Tester", remote on COM1 (listen:127.0.0.1:0)' \
    'node 1: chat start' 'node 1: chat end' 'node 1: session end: done')" ] || { cat "$LOG"; return 1; }
}

sigterm_at_the_prompt() {
  rm -f "$LOG"
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none CHIMEWELL_LOG="$LOG" -- \
    "sh -c 'echo \$\$ >$CW_TMP/pid; exec $Q 1'; echo EXIT:\$?"
  cw_wait_for "Reason:" || return 1
  kill -TERM "$(cat "$CW_TMP/pid")"
  cw_wait_for "EXIT:143" 5 || return 1
  expect_lines "$LOG" 'node 1: session start: caller "Sysop Tester", local' \
    'node 1: session end: SIGTERM (exit code 143)'
}

failed_start_ups() {
  rm -f "$LOG"
  CHIMEWELL_LOG="$LOG" SYSTEM="$BBS" "$CW_BIN" 256 </dev/null >/dev/null 2>&1
  CHIMEWELL_LOG="$LOG" SYSTEM="$CW_TMP/nowhere" "$CW_BIN" 7 </dev/null >/dev/null 2>&1
  CHIMEWELL_LOG="$LOG" CHIMEWELL_ANSWER=always SYSTEM="$BBS" "$CW_BIN" 1 </dev/null >/dev/null 2>&1
  expect_lines "$LOG" 'node 256: start-up failed: Invalid Node Number! (exit code 0)' \
    "node 7: start-up failed: File Not Found: ${CW_TMP^^}/NOWHERE\\CONFIG.7 (exit code 0)" \
    'node 1: start-up failed: Malformed setting CHIMEWELL_ANSWER="always" Allowed: key (the default: the key is left for the BBS) or chat (exit code 0)'
}

# Every node's two lines, whole, however the 255 writes met: each line is
# one write on an O_APPEND descriptor. The callers' names are long and full
# of control bytes, CR LF and printf's conversions.
doors_share_one_file() {
  local many="$CW_TMP/many" n
  rm -f "$LOG"
  mkdir -p "$many"
  local name=$'Eve\r\nnode 9: end: done\x01%n%s'
  for n in $(seq 1 255); do
    "$CW_HOSTFILES" --node "$n" --name "$name" "$many" >/dev/null || return 1
  done
  for n in $(seq 1 255); do
    printf '\r' | CHIMEWELL_LOG="$LOG" CHIMEWELL_SPEAKER=none SYSTEM="$many" "$CW_BIN" "$n" >/dev/null 2>&1 &
  done
  wait
  local lines glyphs
  lines=$(log_lines "$LOG") || return 1
  [ "$(wc -l <<<"$lines")" -eq 510 ] || { echo "$(wc -l <<<"$lines") lines, not 510"; return 1; }
  # The name as its glyphs: CR LF as ♪◙, 01h as ☺.
  glyphs='Eve♪◙node 9: end: done☺%n%s'
  for n in $(seq 1 255); do
    [ "$(grep -cxF "node $n: session start: caller \"$glyphs\", local" <<<"$lines")" -eq 1 ] &&
      [ "$(grep -cxF "node $n: session end: done" <<<"$lines")" -eq 1 ] ||
      { echo "node $n's lines:"; grep "^node $n:" <<<"$lines"; return 1; }
  done
  ! LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$LOG" || { echo "a control byte in the log"; return 1; }
}

# A datagram socket in place of /dev/log: one message per event, the user
# facility's priorities, the ident with the door's pid.
syslog_socket_gets_the_events() {
  local sock="$CW_TMP/log.sock"
  python3 - "$sock" >"$CW_TMP/syslog.out" 2>&1 <<'EOF' &
import os, socket, sys
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
open(path + ".ready", "w").close()
s.settimeout(10)
while True:
    message = s.recv(4096).decode("utf-8")
    print(message, flush=True)
    if "session end" in message:
        break
EOF
  local receiver=$!
  local waited=0
  until [ -e "$sock.ready" ]; do
    sleep 0.05
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { cat "$CW_TMP/syslog.out"; return 1; }
  done
  printf '\r' | CHIMEWELL_LOG="syslog:$sock" CHIMEWELL_SPEAKER=none SYSTEM="$BBS" "$CW_BIN" 1 >/dev/null 2>&1
  wait "$receiver" || { cat "$CW_TMP/syslog.out"; return 1; }
  local prefix='<14>[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} chimewell\[[0-9]+\]: '
  grep -Eqx "${prefix}node 1: session start: caller \"Sysop Tester\", local" "$CW_TMP/syslog.out" &&
    grep -Eqx "${prefix}node 1: session end: done" "$CW_TMP/syslog.out" &&
    [ "$(wc -l <"$CW_TMP/syslog.out")" -eq 2 ] || { cat "$CW_TMP/syslog.out"; return 1; }
}

# A log that cannot be written: the session goes on, the door's screen never
# shows it, and it is said once on standard error after the end.
unwritable_log_is_said_once_after_the_end() {
  local bad="$CW_TMP/no-such-folder/chimewell.log"
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none CHIMEWELL_LOG="$bad" -- "$Q 1 2>$CW_TMP/err; echo EXIT:\$?"
  cw_wait_for "Reason:" || return 1
  ! cw_screen | grep -q 'cannot be written' || { echo "on the door's screen:"; cw_screen; return 1; }
  cw_keys Enter
  cw_wait_for "EXIT:0" 5 || return 1
  [ "$(grep -c "the log $bad cannot be written" "$CW_TMP/err")" -eq 1 ] || { cat "$CW_TMP/err"; return 1; }
}

# With no syslog socket on the machine the default log is silent; "none"
# writes nothing anywhere.
default_and_none_are_silent() {
  local status=0
  printf '\r' | env -u CHIMEWELL_LOG SYSTEM="$BBS" CHIMEWELL_SPEAKER=none "$CW_BIN" 1 >"$CW_TMP/out" 2>"$CW_TMP/err" ||
    status=$?
  [ "$status" -eq 0 ] || return 1
  if [ ! -S /dev/log ]; then
    [ ! -s "$CW_TMP/err" ] || { echo "said:"; cat "$CW_TMP/err"; return 1; }
  fi
  printf '\r' | CHIMEWELL_LOG=none SYSTEM="$BBS" CHIMEWELL_SPEAKER=none "$CW_BIN" 1 >/dev/null 2>"$CW_TMP/err" &&
    [ ! -s "$CW_TMP/err" ]
}

cw_check "a page answered with a chat: the file's lines, whole" page_answered_with_a_chat
cw_check "a remote caller's page answered with a chat: both type, F1 ends it" remote_page_answered_with_a_chat
cw_check "SIGTERM at the prompt" sigterm_at_the_prompt
cw_check "failed start-ups: their messages and codes" failed_start_ups
cw_check "255 doors append to one file: only whole lines, no control byte" doors_share_one_file
cw_check "syslog:SOCKET: one datagram an event, facility user" syslog_socket_gets_the_events
cw_check "an unwritable log is said once, after the end, never on the screen" unwritable_log_is_said_once_after_the_end
cw_check "the default without a syslog socket, and none, are silent" default_and_none_are_silent
cw_finish
