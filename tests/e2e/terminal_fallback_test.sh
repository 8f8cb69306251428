#!/usr/bin/env bash
# The real door where the sysop's terminal falls short: a terminal without
# cursor addressing (TERM=dumb, a type with no terminfo entry) shows the
# session as plain lines; a terminal smaller than the screen is told so once,
# on a line the door draws over later; a local session with no terminal and no
# caller's line says at once, on standard error, how the sysop can reach it.
. "$(dirname "$0")/lib.sh"
cw_setup
export LC_ALL=C.UTF-8
Q=$(printf '%q' "$CW_BIN")
BBS="$CW_TMP/bbs"
cw_host_files "$BBS"
LOGO_TOP='      __/\______/\___'

# The pane's rows up to the last one with text.
shown_rows() { cw_screen | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

plain_session_on() {
  local term=$1 why=$2
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none -- "TERM=$term $Q 1; echo EXIT:\$?" || return 1
  cw_wait_for "Reason:" 10 || return 1
  cw_keys -l 'hellp'
  cw_keys BSpace
  cw_keys -l 'o there'
  cw_wait_for "Reason: hello there" 5 || return 1
  cw_keys Enter
  cw_wait_for "EXIT:0" 30 || return 1
  local want
  want=$(printf '%s\n' "chimewell: terminal \"$term\" $why; showing plain lines" | fold -w 80)
  want+=$'\n'"$LOGO_TOP"
  # The notice, the logo (the status panel is not the caller's and not shown),
  # the prompt with what was typed as it ended, each line once.
  [ "$(shown_rows | head -n "$(($(wc -l <<<"$want")))")" = "$want" ] || { cw_screen; return 1; }
  [ "$(cw_screen | grep -c '^Reason: hello there$')" = 1 ] || { cw_screen; return 1; }
  [ "$(cw_screen | grep -c "^$(printf '%s' "$LOGO_TOP" | sed 's/[\\.*^$[]/\\&/g')\$")" = 1 ] || { cw_screen; return 1; }
  ! cw_screen | grep -q 'SecLvl' || { cw_screen; return 1; }
  cw_screen | grep -q '^Paging op!$' || { cw_screen; return 1; }
}

small_terminal_is_told_once() {
  cw_end_server
  rm -f "$CW_TMP/status"
  cw_tmux new-session -d -s door -x 60 -y 20 -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 -e SYSTEM="$BBS" \
    -e CHIMEWELL_SPEAKER=none "TERM=tmux-256color $Q 1; echo \$? >$(printf '%q' "$CW_TMP/status"); exec sleep 3600" ||
    return 1
  cw_wait_for "Reason:" 10 || return 1
  # Still there while the door works above it.
  cw_keys -l 'abc'
  cw_wait_for "Reason: abc" 5 || return 1
  [ "$(cw_row 20)" = "chimewell: the screen is 80x25, this terminal 60x20: the re" ] || { cw_screen; return 1; }
  cw_row 1 | grep -q '^Sysop Tester' || { cw_screen; return 1; }
  cw_keys C-h C-h C-h Enter
  [ "$(cw_wait_exit 10)" = 0 ] || return 1
}

full_size_terminal_is_told_nothing() {
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none -- "TERM=tmux-256color $Q 1" || return 1
  cw_wait_for "Reason:" 10 || return 1
  ! cw_screen | grep -q 'chimewell:' || { cw_screen; return 1; }
  cw_keys Enter
  [ "$(cw_wait_exit 10)" = 0 ]
}

# RUN-DIR WANT-ERR: a headless local door on node 3, nobody able to type,
# says WANT-ERR at once on standard error and waits on.
headless_local_session_says_so() {
  local run=$1 want=$2 pid waited=0
  SYSTEM="$NODE3" CHIMEWELL_RUN_DIR="$run" CHIMEWELL_SPEAKER=none "$CW_BIN" 3 </dev/null >"$CW_TMP/out" 2>"$CW_TMP/err" &
  pid=$!
  while ! grep -q 'to reach it' "$CW_TMP/err" && [ $waited -lt 50 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -0 "$pid" 2>/dev/null || { echo "the door ended"; cat "$CW_TMP/err"; return 1; }
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" -eq 143 ] || { echo "exit $status"; return 1; }
  [ "$(cat "$CW_TMP/err")" = "$want" ] || { diff <(echo "$want") "$CW_TMP/err"; return 1; }
}
NODE3="$CW_TMP/node3"
cw_host_files "$NODE3" --node 3
HEADLESS='chimewell: node 3: the local console is headless (standard input and output are not a terminal) and no caller is on a line, so'
WAYS='chimewell: to reach it,'
ON_A_TERMINAL='run the door on a terminal (SYSTEM=... chimewell 3 in a terminal window) or put the caller on a line (CHIMEWELL_COM1).'
# The node's console socket served: the console command reaches it.
WITH_CONSOLE="$HEADLESS keys reach the door only from an attached console; it ends after 300 seconds without one.
$WAYS attach a console (chimewell-console 3), $ON_A_TERMINAL"
# No socket (the run directory refused): nothing but a terminal or a line.
mkdir -p "$CW_TMP/real-run"
ln -s "$CW_TMP/real-run" "$CW_TMP/linked-run"
WITHOUT_CONSOLE="chimewell: no console socket for node 3: the run directory $CW_TMP/linked-run is not a directory
$HEADLESS no key can reach the door; it ends after 300 seconds without one.
$WAYS $ON_A_TERMINAL"

headless_with_keys_on_a_pipe_is_quiet() {
  # Keys come on standard input: the sysop can type, nothing to say.
  local status=0
  { sleep 1; printf '\r'; sleep 1; } | SYSTEM="$BBS" CHIMEWELL_SPEAKER=none "$CW_BIN" 1 >"$CW_TMP/out" 2>"$CW_TMP/err" ||
    status=$?
  [ "$status" -eq 0 ] && [ ! -s "$CW_TMP/err" ] || { echo "exit $status"; cat "$CW_TMP/err"; return 1; }
}

cw_check "TERM=dumb shows the session as plain lines" plain_session_on dumb "cannot address the cursor"
cw_check "a terminal type without a terminfo entry shows plain lines" plain_session_on chimewell-no-such-term \
  "has no terminfo entry"
cw_check "a terminal smaller than 80x25 is told so on its last row" small_terminal_is_told_once
cw_check "a full-size terminal is told nothing" full_size_terminal_is_told_nothing
cw_check "a headless local session says at once how to reach it: the console command" headless_local_session_says_so \
  "$CHIMEWELL_RUN_DIR" "$WITH_CONSOLE"
cw_check "a headless local session without a console socket says nobody can type" headless_local_session_says_so \
  "$CW_TMP/linked-run" "$WITHOUT_CONSOLE"
cw_check "a headless session with keys on a pipe says nothing" headless_with_keys_on_a_pipe_is_quiet
cw_finish
