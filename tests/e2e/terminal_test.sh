#!/usr/bin/env bash
# The door on the sysop's terminal: the framed error screen, the local
# session's screen, colours and cursor, keys decoded from the terminal, keys
# left unread for what runs next, headless start-up messages, and the
# terminal restored after every way of ending.
. "$(dirname "$0")/lib.sh"
cw_setup

BBS="$CW_TMP/bbs"
cw_host_files "$BBS" --macro 1 $'Box \xC9\xCD\xBB \x03\x7F \xB0\xB1\xB2' --macro 11 'Eleventh macro'
DOOR_ENV=(SYSTEM="$BBS" CHIMEWELL_SPEAKER=none)
Q=$(printf '%q' "$CW_BIN")

# A local session waiting at the reason prompt, on the terminal type given
# (tmux sets TERM in the pane itself, so it is set in the command).
start_session() {
  cw_run "${DOOR_ENV[@]}" -- "TERM=${1:-tmux-256color} $Q 1; echo EXIT:\$?"
  cw_wait_for "Reason:"
}

framed_usage_screen() {
  cw_run "${DOOR_ENV[@]}" -- "$Q; echo EXIT:\$?"
  cw_wait_for "EXIT:" || return 1
  [ "$(cw_row 1)" = "Chimewell 1.0b - Sysop Pager Door" ] || { echo "row 1: $(cw_row 1)"; return 1; }
  [ "$(cw_row 2)" = "$(printf '%075d' 0 | tr 0 -)" ] || { echo "row 2: $(cw_row 2)"; return 1; }
  cw_row 3 | grep -q '^Usage  : .*<Node Number>$' || { echo "row 3: $(cw_row 3)"; return 1; }
  [ "$(cw_row 4)" = "EXIT:0" ] || { echo "row 4: $(cw_row 4)"; return 1; }
}

headless_usage_on_stderr() {
  local status=0
  "$CW_BIN" >"$CW_TMP/out" 2>"$CW_TMP/err" </dev/null || status=$?
  [ "$status" -eq 0 ] || { echo "exit $status"; return 1; }
  [ ! -s "$CW_TMP/out" ] || { echo "standard output was written: $(cat -v "$CW_TMP/out")"; return 1; }
  grep -q '^Chimewell 1.0b - Sysop Pager Door$' "$CW_TMP/err" && grep -q '^Usage  : .*<Node Number>$' "$CW_TMP/err" ||
    { cat "$CW_TMP/err"; return 1; }
}

headless_invalid_node_on_stderr() {
  local status=0
  SYSTEM="$BBS" "$CW_BIN" 256 >"$CW_TMP/out" 2>"$CW_TMP/err" </dev/null || status=$?
  [ "$status" -eq 0 ] && grep -qx '■ Invalid Node Number!' "$CW_TMP/err" || { echo "exit $status"; cat "$CW_TMP/err"; return 1; }
}

# The whole table of settings is in startup_test.sh; here the two the host
# reads before it sets the terminal up still stop start-up in the one way.
bad_settings_stop_start_up() {
  local status=0
  CHIMEWELL_ROWS=60 "$CW_BIN" 1 >"$CW_TMP/out" 2>"$CW_TMP/err" </dev/null || status=$?
  [ "$status" -eq 0 ] && grep -q '^■ Malformed setting CHIMEWELL_ROWS="60"' "$CW_TMP/err" &&
    grep -q '^■ Allowed: 25 to 50$' "$CW_TMP/err" || { echo "rows: exit $status"; cat "$CW_TMP/err"; return 1; }
  status=0
  CHIMEWELL_SPEAKER=nonsense "$CW_BIN" 1 >"$CW_TMP/out" 2>"$CW_TMP/err" </dev/null || status=$?
  [ "$status" -eq 0 ] && grep -q '^■ Malformed setting CHIMEWELL_SPEAKER="nonsense"' "$CW_TMP/err" ||
    { echo "speaker: exit $status"; cat "$CW_TMP/err"; return 1; }
}

session_screen_colours_and_cursor() {
  start_session || return 1
  cw_row 1 | grep -q '^Sysop Tester .*Flags:\[A' || { echo "row 1: $(cw_row 1)"; return 1; }
  # The status panel in white on blue, the logo's cyan and magenta.
  cw_screen_colours | sed -n 1p | grep -q $'^\e\\[97m\e\\[44mSysop Tester' || { cw_screen_colours | sed -n 1p | cat -v; return 1; }
  cw_screen_colours | grep -q $'\e\\[36m__/\e\\[35m\\\\' || { cw_screen_colours | sed -n 3p | cat -v; return 1; }
  [ "$(cw_cursor)" = "9 7 1" ] || { echo "cursor $(cw_cursor)"; return 1; }
}

sysop_keys_reach_the_door() {
  start_session || return 1
  cw_keys M-a
  cw_wait_for "Flags:[as" 3 || return 1
  local before after
  before=$(cw_row 1 | sed -n 's/.*Left: *\([0-9]*\).*/\1/p')
  cw_keys PPage
  sleep 0.5
  after=$(cw_row 1 | sed -n 's/.*Left: *\([0-9]*\).*/\1/p')
  [ "$after" -eq $((before + 5)) ] || { echo "PgUp: $before -> $after"; return 1; }
  cw_keys F10
  sleep 0.5
  [ -z "$(cw_row 1)" ] || { echo "F10 left: $(cw_row 1)"; return 1; }
  cw_keys F10
  cw_wait_for "Sysop Tester" 3 || return 1
  cw_keys -l 'abcd'
  cw_keys BSpace Escape
  sleep 0.3
  cw_screen | grep -q 'abc$' || { cw_screen | grep Reason; return 1; }
  # Ctrl-C is a key, not an interrupt.
  cw_keys C-c
  sleep 0.5
  cw_running || { echo "Ctrl-C ended the door"; return 1; }
  cw_keys M-x
  [ "$(cw_wait_exit 5)" = 0 ] && cw_wait_for "EXIT:0" 3
}

# A macro key sends its macro and ends the reason prompt with what was typed
# before it: nothing, so the door says so and ends.
macro_keys_reach_the_door() {
  local term=$1 key=$2 text=$3
  start_session "$term" || return 1
  cw_keys -H $key
  cw_wait_for "Reason: $text" 3 || return 1
  cw_wait_for "EXIT:0" 5
}

# The Linux console's F1 (ESC [ [ A) opens a chat; EXIT typed in it ends it,
# and the prompt comes back with nothing typed: no reason.
linux_console_f1() {
  start_session linux || return 1
  cw_keys -H 1b 5b 5b 41
  cw_wait_for "This is Sysop, How can I help you?" 3 || return 1
  cw_keys -l 'exit'
  cw_keys Enter
  cw_wait_for "Ending Chat." 3 || return 1
  cw_wait_for "EXIT:0" 5
}

key_that_stops_the_page_stays_unread() {
  cw_run "${DOOR_ENV[@]}" -- "$Q 1; st=\$?; read -r -t 5 -n 1 k; echo \"EXIT:\$st KEY:[\$k]\""
  cw_wait_for "Reason:" || return 1
  cw_keys -l 'need help'
  cw_keys Enter
  cw_wait_for "Status. ." 5 || return 1
  cw_keys -l 'q'
  cw_wait_for "EXIT:0 KEY:[q]" 5
}

idle_door_costs_no_cpu() {
  cw_run "${DOOR_ENV[@]}" -- "sh -c 'echo \$\$ >$CW_TMP/pid; exec $Q 1'"
  cw_wait_for "Reason:" || return 1
  local pid ticks0 ticks1
  pid=$(cat "$CW_TMP/pid")
  ticks0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep 2
  ticks1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  [ $((ticks1 - ticks0)) -lt 40 ] || { echo "used $((ticks1 - ticks0)) clock ticks in 2 s"; return 1; }
}

# Each ending signal ends the door with 128 + its number, the terminal's
# modes as they were and its cursor visible.
signal_restores_the_terminal() {
  local signal=$1 code=$2
  cw_run "${DOOR_ENV[@]}" -- "s0=\$(stty -g); sh -c 'echo \$\$ >$CW_TMP/pid; exec $Q 1'; st=\$?; \
[ \"\$s0\" = \"\$(stty -g)\" ] && m=same || m=changed; echo \"EXIT:\$st MODES:\$m\""
  cw_wait_for "Reason:" || return 1
  cw_tmux send-keys -t door M-a  # something to draw first
  sleep 0.3
  kill -s "$signal" "$(cat "$CW_TMP/pid")"
  cw_wait_for "EXIT:$code MODES:same" 5 || return 1
  [ "$(cw_cursor | cut -d' ' -f3)" = 1 ] || { echo "cursor hidden after the end"; return 1; }
  # What the door left stays on the screen.
  cw_row 1 | grep -q '^Sysop Tester' || { echo "row 1: $(cw_row 1)"; return 1; }
}

# After the door, the shell's next output starts at the left of a line of
# its own below the door's last text, and the notice of a terminal smaller
# than the screen (30 rows asked of a 25-row pane) is gone.
end_leaves_a_fresh_line() {
  local how=$1 command="$Q 1"
  [ "$how" = failed-start ] && command="$Q"
  cw_run "${DOOR_ENV[@]}" CHIMEWELL_ROWS=30 -- "sh -c 'echo \$\$ >$CW_TMP/pid; exec $command'; printf 'AFTER:%s' \$?"
  # (A failed start may be over before the notice could be seen.)
  [ "$how" = failed-start ] || cw_wait_for "the rest is cut off" 5 || return 1
  case $how in
    orderly)
      cw_wait_for "Reason:" || return 1
      cw_keys M-x
      ;;
    failed-start) ;;
    sigterm)
      cw_wait_for "Reason:" || return 1
      cw_keys -l 'help'
      cw_keys Enter
      cw_wait_for "Status. ." 5 || return 1
      kill -TERM "$(cat "$CW_TMP/pid")"
      ;;
  esac
  cw_wait_for "AFTER:" 10 || return 1
  local screen after last
  screen=$(cw_screen)
  after=$(grep -n 'AFTER:' <<<"$screen" | cut -d: -f1)
  # The last row above it with any of the door's text.
  last=$(head -n $((after - 1)) <<<"$screen" | grep -n '[^ ]' | tail -n 1 | cut -d: -f1)
  grep -q '^AFTER:' <<<"$(sed -n "${after}p" <<<"$screen")" && [ "$after" -eq $((last + 1)) ] ||
    { echo "AFTER: on row $after, the door's last text on row ${last:-none}"; sed 's/^/  | /' <<<"$screen"; return 1; }
  ! grep -q 'cut off' <<<"$screen" || { echo "the notice is still there"; sed 's/^/  | /' <<<"$screen"; return 1; }
}

window_change_redraws() {
  start_session || return 1
  cw_tmux resize-window -t door -x 100 -y 30
  sleep 0.5
  cw_row 1 | grep -q '^Sysop Tester' && cw_screen | grep -q '^Reason:' || { cw_screen; return 1; }
  [ "$(cw_cursor)" = "9 7 1" ] || { echo "cursor $(cw_cursor)"; return 1; }
}

cw_check "framed usage screen, exit 0" framed_usage_screen
cw_check "headless: usage on standard error" headless_usage_on_stderr
cw_check "headless: invalid node on standard error" headless_invalid_node_on_stderr
cw_check "bad CHIMEWELL_ROWS / CHIMEWELL_SPEAKER stop start-up, exit 0" bad_settings_stop_start_up
cw_check "local session: screen, colours, cursor" session_screen_colours_and_cursor
cw_check "sysop keys decoded (Alt-A, PgUp, F10, BS, ESC, Ctrl-C, Alt-X)" sysop_keys_reach_the_door
cw_check "xterm Shift-F1 sends macro 1" macro_keys_reach_the_door xterm "1b 5b 31 3b 32 50" "Box ╔═╗ ♥⌂ ░▒▓"
cw_check "xterm Ctrl-F1 sends macro 11" macro_keys_reach_the_door xterm "1b 5b 31 3b 35 50" "Eleventh macro"
cw_check "rxvt Ctrl-F1 sends macro 11" macro_keys_reach_the_door rxvt "1b 5b 31 31 5e" "Eleventh macro"
cw_check "rxvt Shift-F1 (its F11) sends macro 1" macro_keys_reach_the_door rxvt "1b 5b 32 33 7e" "Box ╔═╗"
cw_check "Linux console F1 starts a chat" linux_console_f1
cw_check "key that stops the page stays unread" key_that_stops_the_page_stays_unread
cw_check "idle door uses no CPU" idle_door_costs_no_cpu
cw_check "SIGTERM restores the terminal" signal_restores_the_terminal TERM 143
cw_check "SIGHUP restores the terminal" signal_restores_the_terminal HUP 129
cw_check "SIGINT restores the terminal" signal_restores_the_terminal INT 130
cw_check "window change redraws" window_change_redraws
cw_check "Alt-X at the prompt: the shell on a fresh line, no notice" end_leaves_a_fresh_line orderly
cw_check "a failed start: the shell on a fresh line, no notice" end_leaves_a_fresh_line failed-start
cw_check "SIGTERM during the page: the shell on a fresh line, no notice" end_leaves_a_fresh_line sigterm
cw_finish
