#!/usr/bin/env bash
# Consoles attached to running doors: a second terminal watching a door that
# runs in a terminal shows the very same screen, colours and cursor, and its
# keys work as the node's own; a headless door is attached to, chatted in,
# detached from and attached to again, its page answered from the console;
# a headless door whose caller is on a socket (fd:5) likewise, the caller at
# a terminal of their own, the bytes terminals act on sent by the caller
# reaching the console only as drawn cells, its hanging page command left
# running detached; the page command gets the caller's text only in its
# environment; the list of nodes; a dead door's socket replaced, a live one
# kept; another user refused.
. "$(dirname "$0")/lib.sh"
cw_setup

CW_CONSOLE=${CHIMEWELL_CONSOLE:?CHIMEWELL_CONSOLE must name chimewell-console}
Q=$(printf '%q' "$CW_BIN")
QC=$(printf '%q' "$CW_CONSOLE")
# cw_setup gave the doors a run directory of this test's own: CHIMEWELL_RUN_DIR.
DOORS=()
COMMANDS=()  # page commands left hanging

cleanup_doors() {
  local pid
  for pid in "${DOORS[@]}" "${COMMANDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  cw_cleanup
}
trap cleanup_doors EXIT

# A console in a second tmux session, beside the "door" one.
watch_start() {
  cw_tmux kill-session -t watch 2>/dev/null || true
  rm -f "$CW_TMP/watch.status"
  cw_tmux new-session -d -s watch -x 80 -y 25 -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 \
    -e CHIMEWELL_RUN_DIR="$CHIMEWELL_RUN_DIR" -e CHIMEWELL_SPEAKER="${1:-none}" \
    "$QC $2; echo \$? >$(printf '%q' "$CW_TMP/watch.status"); exec sleep 3600"
}
watch_screen() { cw_tmux capture-pane -p -t watch; }
watch_colours() { cw_tmux capture-pane -p -e -t watch; }
watch_cursor() { cw_tmux display-message -p -t watch '#{cursor_x} #{cursor_y} #{cursor_flag}'; }
watch_keys() { cw_tmux send-keys -t watch "$@"; }
watch_wait_for() {
  local text=$1 limit=${2:-10} waited=0
  while ! watch_screen | grep -qF -- "$text"; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 10)) ]; then
      echo "timed out waiting on the console for: $text" >&2
      watch_screen | sed 's/^/  | /' >&2
      return 1
    fi
  done
}
watch_wait_exit() {
  local waited=0
  while [ ! -s "$CW_TMP/watch.status" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { echo "the console did not end" >&2; return 1; }
  done
  cat "$CW_TMP/watch.status"
}

# The console shows what the door's own terminal shows: every cell's glyph
# and colours, and the cursor.
same_as_door() {
  local waited=0
  while [ "$(watch_colours)" != "$(cw_screen_colours)" ] ||
    [ "$(watch_cursor)" != "$(cw_tmux display-message -p -t door '#{cursor_x} #{cursor_y} #{cursor_flag}')" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge 100 ]; then
      echo "the console differs from the door's terminal:" >&2
      diff <(cw_screen_colours) <(watch_colours) | head -20 >&2
      return 1
    fi
  done
}

# --- A door in a terminal, watched from a second one.
BBS="$CW_TMP/bbs1"
cw_host_files "$BBS" --name "Jane Caller" --page-pending --capture
# Its page command fails (a command that does not exist, and a non-zero
# exit): the page and the door go on as without one.
cw_run SYSTEM="$BBS" CHIMEWELL_PAGE_COMMAND="/nonexistent/page-command; exit 7" -- "exec $Q 1"
cw_check "the door in its terminal shows its prompt" cw_wait_for "Reason:"
watch_start none 1
cw_check "the console shows the logo" watch_wait_for "Chimewell 1.0b"
cw_check "the console shows the status panel" watch_wait_for "SecLvl:[100]"
cw_check "the console's screen is the door's, colours, glyphs and cursor" same_as_door
watch_keys -l "hi from afar"
cw_check "the console's keys are the door's local keys" cw_wait_for "Reason: hi from afar"
cw_check "and both screens show their echo" same_as_door
watch_keys F10
cw_check "F10 from the console hides the panel" cw_wait_for_row 1 ""
cw_check "on both screens" same_as_door
watch_keys F10
cw_check "and shows it again" cw_wait_for "SecLvl:[100]"
# Alt-Q from the console closes the capture: the flags field changes.
watch_keys M-q
cw_check "Alt-Q from the console toggles capture" cw_wait_for "Flags:[AsCqf-]"
cw_check "the panel's flags change on the console too" watch_wait_for "Flags:[AsCqf-]"
watch_keys C-]
cw_check "Ctrl-] detaches the console with exit 0" test "$(watch_wait_exit)" = 0
cw_check "the console says it detached" watch_wait_for "detached; the door runs on"
cw_check "the door runs on after the detach" cw_running
cw_keys Enter
cw_check "the page starts from the door's own keyboard" cw_wait_for "Paging op!"
watch_dots() { cw_wait_for "Status. . " 10; }
cw_check "the page runs though its command fails" watch_dots
cw_keys -l x
cw_check "and its key there ends the door" test "$(cw_wait_exit)" = 0
cw_check "nothing of the failing command reaches the terminal" eval '! cw_screen | grep -qiE "not found|page-command"'
cw_check "the socket is gone with the door" test ! -e "$CHIMEWELL_RUN_DIR/node1.sock"

# --- A headless door, its page command recording each run.
BBS="$CW_TMP/bbs3"
ALERTS="$CW_TMP/alerts"
mkdir -p "$ALERTS"
cw_host_files "$BBS" --node 3 --name 'Eve $(touch pwned)`id`' 
PAGE_COMMAND='n=$(ls "$ALERTS_DIR" | grep -c "^run") ; env | grep "^CHIMEWELL_" | grep -v "^CHIMEWELL_PAGE_COMMAND" | sort >"$ALERTS_DIR/run$n"'
start_headless() {
  ALERTS_DIR="$ALERTS" SYSTEM="$BBS" CHIMEWELL_PAGE_COMMAND="$PAGE_COMMAND" CHIMEWELL_SPEAKER=none \
    setsid bash -c 'cd "$ALERTS_DIR" && exec "$0" 3' "$CW_BIN" </dev/null >"$CW_TMP/door3.out" 2>"$CW_TMP/door3.err" &
  DOORS+=($!)
  DOOR=$!
  local waited=0
  # Served once it answers: a dead door's socket may still lie there.
  until "$CW_CONSOLE" --list | grep -q "^3 "; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { echo "the headless door made no socket" >&2; cat "$CW_TMP/door3.err" >&2; return 1; }
  done
}
cw_check "a headless door serves its node" start_headless
names_the_console() {
  local waited=0
  until grep -qF "keys reach the door only from an attached console" "$CW_TMP/door3.err"; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 50 ] || { cat "$CW_TMP/door3.err"; return 1; }
  done
  grep -qF "attach a console (chimewell-console 3)" "$CW_TMP/door3.err" || { cat "$CW_TMP/door3.err"; return 1; }
}
cw_check "its note on standard error says a console can reach it" names_the_console

listed() {
  local list
  list=$("$CW_CONSOLE" --list)
  echo "$list" | grep -qE "^3 +Eve \\\$\(touch pwned\)\`id\` +local +$1 " || { echo "list: $list"; return 1; }
}
cw_check "the list shows the node, its caller, the line and what it does" listed prompt

watch_start none 3
cw_check "attached: the logo" watch_wait_for "Chimewell 1.0b"
cw_check "attached: the status panel" watch_wait_for "Left: 60"
# The page command runs in the door's folder, $ALERTS: a "pwned" there would
# be a command run from the caller's text.
REASON='hi; $(touch pwned) `touch pwned` | & > "q" '"'"'y'"'"' * \'
watch_keys -l "$REASON"
cw_check "the reason is typed from the console" watch_wait_for "$REASON"
watch_keys F1
cw_check "F1 opens a chat" watch_wait_for "This is Sysop, How can I help you?"
cw_check "the list says so" listed chat
watch_keys -l "hello there"
watch_keys Enter
cw_check "the sysop types in the chat" watch_wait_for "hello there"
watch_keys C-]
cw_check "detached from the chat" test "$(watch_wait_exit)" = 0
cw_check "the headless door runs on" kill -0 "$DOOR"
watch_start none 3
cw_check "attached again: the chat is still there" watch_wait_for "hello there"
watch_keys -l "and again"
cw_check "and still at work" watch_wait_for "and again"
# A second console watches the same node.
cw_tmux kill-session -t watch2 2>/dev/null || true
cw_tmux new-session -d -s watch2 -x 80 -y 25 -e LANG=C.UTF-8 -e CHIMEWELL_RUN_DIR="$CHIMEWELL_RUN_DIR" \
  "$QC 3; exec sleep 3600"
second_sees() {
  local waited=0
  until cw_tmux capture-pane -p -t watch2 | grep -qF "$1"; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || return 1
  done
}
cw_check "a second console shows the same node" second_sees "and again"
cw_tmux send-keys -t watch2 -l "!"
cw_check "and its keys count too" watch_wait_for "and again!"
watch_keys F1
cw_check "F1 ends the chat" watch_wait_for "Ending Chat."
cw_check "the page starts" watch_wait_for "Paging op!"
cw_check "the list shows the page" listed paging
# The command runs on its own time: the page does not wait for it.
wait_file() {
  local waited=0
  until [ -s "$1" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || return 1
  done
}
cw_check "the page command ran at its start" wait_file "$ALERTS/run0"
watch_wait_for "Status. . " 10
watch_keys -l k
page_stopped() {
  local before after
  sleep 0.5
  before=$(watch_screen | grep "^Status")
  sleep 0.7
  after=$(watch_screen | grep "^Status")
  [ "$before" = "$after" ] || { echo "dots still coming: [$before] [$after]"; return 1; }
  ! watch_screen | grep -qF "didn"
}
cw_check "a key at the console stops the page silently" page_stopped
cw_check "the console sees the door end" watch_wait_for "the door has ended"
ended() { ! kill -0 "$DOOR" 2>/dev/null; }
cw_check "the door ended" ended
cw_check "the page command ran again at the end" wait_file "$ALERTS/run1"
alert_run() {
  local run=$1 outcome=$2
  grep -qxF "CHIMEWELL_NODE=3" "$ALERTS/$run" &&
    grep -qxF 'CHIMEWELL_CALLER=Eve $(touch pwned)`id`' "$ALERTS/$run" &&
    grep -qxF "CHIMEWELL_REASON=$REASON" "$ALERTS/$run" &&
    grep -qxF "CHIMEWELL_PAGE_OUTCOME=$outcome" "$ALERTS/$run" || { cat "$ALERTS/$run"; return 1; }
}
cw_check "the start's run had the caller and reason verbatim" alert_run run0 paging
cw_check "the end's run had the outcome" alert_run run1 answered
nothing_run() { [ "$(ls "$ALERTS" | tr '\n' ' ')" = "run0 run1 " ] || { ls "$ALERTS"; return 1; }; }
cw_check "nothing of the caller's text was executed" nothing_run

# --- A headless door with its caller on a socket, as a BBS daemon starts it:
# the caller's connection handed over as descriptor 5 (CHIMEWELL_COM1=fd:5),
# no terminal, the caller at a terminal of their own (socat in the "caller"
# session), the sysop on a console. Its page command records each run and
# then hangs.
BBS="$CW_TMP/bbs4"
ALERTS4="$CW_TMP/alerts4"
mkdir -p "$ALERTS4"
cw_host_files "$BBS" --node 4 --remote --page-pending --name 'Eve $(touch pwned)`id`'
HANGING='n=$(ls "$ALERTS_DIR" | grep -c "^run") ; echo $$ >"$ALERTS_DIR/pid$n" ; env | grep "^CHIMEWELL_" | grep -v "^CHIMEWELL_PAGE_COMMAND" | sort >"$ALERTS_DIR/run$n" ; exec sleep 600'
cat >"$CW_TMP/door4.sh" <<EOF
#!/bin/sh
cd $(printf '%q' "$ALERTS4") || exit 1
echo \$\$ >$(printf '%q' "$CW_TMP/door4.pid")
export SYSTEM=$(printf '%q' "$BBS") CHIMEWELL_COM1=fd:5 CHIMEWELL_SPEAKER=none
export CHIMEWELL_RUN_DIR=$(printf '%q' "$CHIMEWELL_RUN_DIR") ALERTS_DIR=$(printf '%q' "$ALERTS4")
export CHIMEWELL_PAGE_COMMAND=$(printf '%q' "$HANGING")
exec $Q 4 </dev/null >$(printf '%q' "$CW_TMP/door4.out") 2>$(printf '%q' "$CW_TMP/door4.err")
EOF
chmod +x "$CW_TMP/door4.sh"
caller_screen() { cw_tmux capture-pane -p -t caller; }
caller_wait_for() {
  local waited=0
  until caller_screen | grep -qF -- "$1"; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge 100 ]; then
      echo "timed out waiting at the caller's terminal for: $1" >&2
      caller_screen | sed 's/^/  | /' >&2
      return 1
    fi
  done
}
caller_keys() { cw_tmux send-keys -t caller "$@"; }
start_remote() {
  cw_tmux kill-session -t caller 2>/dev/null || true
  rm -f "$CW_TMP/door4.pid"
  cw_tmux new-session -d -s caller -x 80 -y 25 -e LANG=C.UTF-8 \
    "socat -,raw,echo=0 EXEC:$CW_TMP/door4.sh,fdin=5,fdout=5; exec sleep 3600"
  local waited=0
  until "$CW_CONSOLE" --list | grep -q "^4 "; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { echo "the remote door made no socket" >&2; cat "$CW_TMP/door4.err" >&2; return 1; }
  done
  DOOR4=$(cat "$CW_TMP/door4.pid")
  DOORS+=("$DOOR4")
}
cw_check "a headless door with its caller on fd:5 serves its node" start_remote
cw_check "the caller sees the logo" caller_wait_for "Chimewell 1.0b"
cw_check "and the reason prompt" caller_wait_for "Reason:"
remote_listed() {
  local list
  list=$("$CW_CONSOLE" --list)
  echo "$list" | grep -qE "^4 +Eve \\\$\(touch pwned\)\`id\` +remote +$1 +[0-9]+:[0-5][0-9] +$2\$" ||
    { echo "list: $list"; return 1; }
}
cw_check "the list: node, caller, remote, prompt, time left, a page waiting" remote_listed prompt waiting

watch_start none 4
cw_check "attached to the remote node: the logo" watch_wait_for "Chimewell 1.0b"
cw_check "attached to the remote node: the status panel" watch_wait_for "Left: 60"
cw_check "the panel names the caller" watch_wait_for 'Eve $(touch pwned)`id`'
# The caller types the reason; the console shows it as the node's screen does.
REASON4='why; $(touch pwned) `touch pwned` | & > "q" * \'
caller_keys -l "$REASON4"
cw_check "the caller's reason shows on the console" watch_wait_for "Reason: $REASON4"
watch_keys F1
cw_check "F1 from the console opens a chat" watch_wait_for "This is Sysop, How can I help you?"
cw_check "the caller is in the chat" caller_wait_for "This is Sysop, How can I help you?"
cw_check "the list says chat, the page no longer waiting" remote_listed chat -
watch_keys -l "hello caller"
watch_keys Enter
cw_check "the sysop's chat text reaches the caller" caller_wait_for "hello caller"
# What terminals act on, sent by the caller: C1 CSI and OSC (8-bit), the
# 7-bit OSC that sets a title, the alternate screen, a clear, shift-out and
# the bell. They may reach the console only as the glyphs of their bytes.
title_before=$(cw_tmux display-message -p -t watch '#{pane_title}|#{alternate_on}')
caller_keys -H 9b 32 4a 9d 32 3b 58 07 1b 5d 32 3b 50 57 4e 45 44 07 1b 5b 3f 31 30 34 39 68 1b 5b 32 4a 0e 07
caller_keys -l " end"
caller_keys Enter
nothing_acted_on() {
  watch_wait_for "end" || return 1
  local after
  after=$(cw_tmux display-message -p -t watch '#{pane_title}|#{alternate_on}')
  [ "$after" = "$title_before" ] || { echo "title and alternate screen: [$title_before] then [$after]"; return 1; }
  # The C1 CSI and OSC bytes are the glyphs ¢ and ¥ (code page 437 9Bh, 9Dh).
  watch_screen | grep -qF "¢2J¥2;X" || { watch_screen; return 1; }
  # Nothing was cleared: the logo and the panel are still there.
  watch_screen | grep -qF "Chimewell 1.0b" && watch_screen | grep -qF "Left: " || { watch_screen; return 1; }
}
cw_check "the caller's control bytes reach the console only as drawn cells" nothing_acted_on
watch_keys C-]
cw_check "Ctrl-] detaches from the remote node" test "$(watch_wait_exit)" = 0
caller_keys -l "still here"
cw_check "the caller chats on while nobody is attached" caller_wait_for "still here"
# This console sounds the page through its own speaker, a recording.
WAV4="$CW_TMP/console4.wav"
watch_start "wav:$WAV4" 4
cw_check "attached again: the caller's text is there" watch_wait_for "still here"
caller_keys -l " and typing"
cw_check "and the door still at work" watch_wait_for "still here and typing"
watch_keys F1
cw_check "F1 ends the chat" caller_wait_for "Ending Chat."
cw_check "the page starts for the caller" caller_wait_for "Paging op!"
cw_check "the list shows the remote node paging" remote_listed paging -
cw_check "the page command ran at its start" wait_file "$ALERTS4/run0"
watch_wait_for "Status. . " 10
watch_keys -l k
remote_page_stopped() {
  local before after
  sleep 0.5
  before=$(caller_screen | grep "^Status")
  sleep 0.7
  after=$(caller_screen | grep "^Status")
  [ "$before" = "$after" ] || { echo "dots still coming: [$before] [$after]"; return 1; }
  ! caller_screen | grep -qF "didn"
}
cw_check "a key at the console stops the caller's page silently" remote_page_stopped
remote_ended() {
  local waited=0
  while kill -0 "$DOOR4" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || return 1
  done
}
cw_check "the door ends though its page command still hangs" remote_ended
cw_check "the page command ran again at the end" wait_file "$ALERTS4/run1"
remote_alert_run() {
  local run=$1 outcome=$2
  grep -qxF "CHIMEWELL_NODE=4" "$ALERTS4/$run" &&
    grep -qxF 'CHIMEWELL_CALLER=Eve $(touch pwned)`id`' "$ALERTS4/$run" &&
    grep -qxF "CHIMEWELL_REASON=$REASON4" "$ALERTS4/$run" &&
    grep -qxF "CHIMEWELL_PAGE_OUTCOME=$outcome" "$ALERTS4/$run" || { cat "$ALERTS4/$run"; return 1; }
}
cw_check "the start's run had the caller's name and reason verbatim" remote_alert_run run0 paging
cw_check "the end's run: answered" remote_alert_run run1 answered
# Both runs still sleep: each in a session and process group of its own,
# reading /dev/null, holding none of the door's descriptors.
detached_runs() {
  local n pid
  for n in 0 1; do
    wait_file "$ALERTS4/pid$n" || return 1
    pid=$(cat "$ALERTS4/pid$n")
    COMMANDS+=("$pid")
    kill -0 "$pid" || { echo "run $n is not running"; return 1; }
    # /proc/PID/stat after the name: state, parent, process group, session.
    local ids
    ids=$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f3,4)
    [ "$ids" = "$pid $pid" ] || { echo "run $n ($pid): process group and session $ids"; return 1; }
    [ "$(readlink "/proc/$pid/fd/0")" = /dev/null ] || { ls -l "/proc/$pid/fd"; return 1; }
    ! ls -l "/proc/$pid/fd" | grep -q socket || { ls -l "/proc/$pid/fd"; return 1; }
  done
}
cw_check "the hanging runs are detached from the door" detached_runs
nothing_run4() { [ "$(ls "$ALERTS4" | tr '\n' ' ')" = "pid0 pid1 run0 run1 " ] || { ls "$ALERTS4"; return 1; }; }
cw_check "nothing of the caller's text was executed" nothing_run4
# The recording, once the console has closed it: the page's 125 Hz and 250 Hz
# tones, then silence from the key on.
CW_WAVTONES=${CHIMEWELL_WAVTONES:?CHIMEWELL_WAVTONES must name chimewell-wavtones}
console_heard_page() {
  local tones
  watch_wait_exit >/dev/null || return 1
  tones=$("$CW_WAVTONES" "$WAV4") || return 1
  awk '$3 == 125 { low++ } $3 == 250 { high++ } { last = $3 }
    END { exit !(low >= 1 && high >= 1 && last == 0) }' <<<"$tones" || { echo "$tones"; return 1; }
}
cw_check "the page sounded at the console through its own speaker" console_heard_page

# --- A dead door's socket is replaced; a live door's never stolen.
# A caller's name with what terminals act on: the list shows its glyphs.
cw_host_files "$BBS" --node 3 --name "Eve"$'\e]2;X\a\e[2J'
start_headless
kill -9 "$DOOR"
cw_check "a killed door leaves its socket" test -S "$CHIMEWELL_RUN_DIR/node3.sock"
cw_check "a new door replaces it" start_headless
list_plain() {
  local list
  list=$("$CW_CONSOLE" --list)
  ! LC_ALL=C grep -q $'[\x01-\x1f\x7f]' <<<"$list" && grep -qF "Eve←]2;X•←[2J" <<<"$list" ||
    { printf '%q\n' "$list"; return 1; }
}
cw_check "the list shows a caller's control bytes only as glyphs" list_plain
FIRST=$DOOR
second_door() {
  SYSTEM="$BBS" CHIMEWELL_SPEAKER=none setsid "$CW_BIN" 3 </dev/null >"$CW_TMP/second.out" 2>"$CW_TMP/second.err" &
  local pid=$!
  DOORS+=($pid)
  local waited=0
  until grep -qs "already served" "$CW_TMP/second.err"; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { cat "$CW_TMP/second.err"; return 1; }
  done
  kill -0 "$pid" || { echo "the second door stopped"; return 1; }
  kill -9 "$pid"
}
cw_check "a second door on the node says so and still runs" second_door
watch_start none 3
cw_check "the first door still serves the node" watch_wait_for "Reason:"
watch_keys C-]
watch_wait_exit >/dev/null

# --- Another user is refused.
refused() {
  local out console
  # A console nobody can run wherever the build tree lies.
  console=$(cw_shared_copy "$CW_CONSOLE") || return 1
  # The modes keep another user out...
  out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env CHIMEWELL_RUN_DIR="$CHIMEWELL_RUN_DIR" \
    "$console" 3 2>&1 </dev/null)
  echo "$out" | grep -q "cannot reach node 3" || { echo "as nobody: $out"; return 1; }
  # ...and with the modes opened, the peer check still does.
  chmod 755 "$CW_TMP" "$CHIMEWELL_RUN_DIR"
  chmod 666 "$CHIMEWELL_RUN_DIR/node3.sock"
  out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env CHIMEWELL_RUN_DIR="$CHIMEWELL_RUN_DIR" \
    "$console" 3 2>&1 </dev/null)
  chmod 700 "$CW_TMP" "$CHIMEWELL_RUN_DIR"
  chmod 600 "$CHIMEWELL_RUN_DIR/node3.sock"
  echo "$out" | grep -q "refused" || { echo "as nobody, modes open: $out"; return 1; }
}
# --- Root attaches to another user's door and lists it, in the run directory
# it names; the door itself serves its own user and root alone.
other_users_door() {
  local door shared bbs run waited=0
  door=$(cw_shared_copy "$CW_BIN") || return 1
  shared=$(dirname "$door")
  bbs="$shared/bbs-nobody" run="$shared/run-nobody"
  "$CW_HOSTFILES" --node 5 --name "Nobody Caller" "$bbs" >/dev/null || return 1
  mkdir -m 700 "$run"
  chown -R nobody:nogroup "$bbs" "$run"
  setpriv --reuid=nobody --regid=nogroup --clear-groups env SYSTEM="$bbs" CHIMEWELL_RUN_DIR="$run" \
    CHIMEWELL_SPEAKER=none setsid "$door" 5 </dev/null >"$CW_TMP/nobody.out" 2>"$CW_TMP/nobody.err" &
  NOBODY_DOOR=$!
  DOORS+=($NOBODY_DOOR)
  until [ -S "$run/node5.sock" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { echo "the door of nobody made no socket"; cat "$CW_TMP/nobody.err"; return 1; }
  done
  [ "$(stat -c %U "$run")" = nobody ] || { ls -ld "$run"; return 1; }
  # The list as root, naming nobody's run directory.
  CHIMEWELL_RUN_DIR="$run" "$CW_CONSOLE" --list | grep -q "^5 .*Nobody Caller" ||
    { CHIMEWELL_RUN_DIR="$run" "$CW_CONSOLE" --list; return 1; }
  # Attached as root: the node's screen, and root's keys reach it (Alt-H ends it).
  CHIMEWELL_RUN_DIR="$run" watch_start none 5
  watch_wait_for "Reason:" || return 1
  watch_keys M-h
  waited=0
  while kill -0 "$NOBODY_DOOR" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || { echo "Alt-H from root's console did not end nobody's door"; return 1; }
  done
  watch_wait_exit >/dev/null
}
if [ "$(id -u)" = 0 ]; then
  cw_check "another user's connection is refused" refused
  cw_check "root lists and attaches to another user's door in the run directory it names" other_users_door
else
  echo "skipped: the checks as another user need root"
fi
cw_check "the door runs on after the refusal" kill -0 "$FIRST"
kill "$FIRST"

cw_finish
