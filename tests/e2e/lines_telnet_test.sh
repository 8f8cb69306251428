#!/usr/bin/env bash
# A caller over telnet on the real door's listen: line. Debian's telnet client
# under tmux sees the session as a caller does: the logo in its colours, the
# reason typed once (the door echoes, the client does not), the whole page,
# and the door closing the connection at the end. A python peer checks the
# same line byte for byte: the offers, the answers, 0xFF doubled on the wire
# and single in the capture file, the caller's commands never reaching the
# door; and listen: without telnet carries nothing but the session's bytes.
. "$(dirname "$0")/lib.sh"
cw_setup
export LC_ALL=C.UTF-8
for tool in python3 telnet; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed for this test" >&2; exit 1; }
done
export CW_TMP
PEER=(python3 "$(dirname "$0")/line_peer.py")

BBS="$CW_TMP/bbs"
DOOR_PID=""
stop_door() { [ -n "$DOOR_PID" ] && kill -9 "$DOOR_PID" 2>/dev/null; DOOR_PID=""; }
trap 'stop_door; cw_cleanup' EXIT

wait_listening() {
  local waited=0
  until listening "$1"; do
    kill -0 "$DOOR_PID" 2>/dev/null || { echo "the door ended: $(cat "$BBS/err")"; return 1; }
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 200 ] || { echo "nothing listens on port $1"; return 1; }
  done
}

# DOOR_STATUS: the door's exit status once it has ended.
wait_door() {
  local waited=0
  # Running until it is a zombie (or gone), waiting for this shell's wait.
  while [ -r "/proc/$DOOR_PID/stat" ] && [ "$(sed 's/.*) //' "/proc/$DOOR_PID/stat" | cut -c1)" != Z ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 300 ] || { echo "the door still runs"; return 1; }
  done
  DOOR_STATUS=0
  wait "$DOOR_PID" || DOOR_STATUS=$?
  DOOR_PID=""
}

row_number_of() { cw_screen | grep -nxF -- "$1" | head -1 | cut -d: -f1; }

telnet_client_sees_the_page() {
  local port
  port=$(free_port)
  rm -rf "$BBS"
  cw_host_files "$BBS" --remote --capture
  env -u CHIMEWELL_ROWS -u CHIMEWELL_ADAPTER SYSTEM="$BBS" CHIMEWELL_SPEAKER=none \
    CHIMEWELL_COM1="listen:127.0.0.1:$port,telnet" "$CW_BIN" 1 </dev/null >"$BBS/out" 2>"$BBS/err" &
  DOOR_PID=$!
  wait_listening "$port" || return 1
  cw_run -- "telnet 127.0.0.1 $port; echo TELNET-ENDED"
  cw_wait_for 'Reason:' 15 || return 1
  local logo3='| :.\________/____|  Chimewell 1.0b |' row
  row=$(row_number_of "$logo3")
  [ -n "$row" ] || { cw_screen | sed 's/^/  | /'; return 1; }
  # The logo's rows, and the prompt under them.
  [ "$(cw_row $((row - 2)))" = '      __/\______/\___' ] &&
    [ "$(cw_row $((row - 1)))" = '.---_/ ____ \_ .____/---------------.' ] &&
    [ "$(cw_row $((row + 1)))" = "\`-----------------------------------'" ] &&
    [ "$(cw_row $((row + 2)))" = 'Reason:' ] || { cw_screen | sed 's/^/  | /'; return 1; }
  # Its colours: blue frame, green, cyan, magenta, the name in grey.
  cw_read_cells || return 1
  local cell want
  for cell in "1:4 d - |" "3:2 d - :" "5:6 d - \\" "6:5 d - _" "22:7 d - C"; do
    want=${cell#*:}
    [ "${CW_CELL[$row,${cell%%:*}]}" = "$want" ] ||
      { echo "row $row column ${cell%%:*}: '${CW_CELL[$row,${cell%%:*}]}', wanted '$want'"; return 1; }
  done
  # Typed once: the client does not echo the keys itself.
  cw_keys -l 'help me'
  cw_wait_for_row $((row + 2)) 'Reason: help me' 5 || return 1
  cw_keys Enter
  cw_wait_for_row $((row + 3)) 'Paging op!' 5 || return 1
  cw_wait_for 'leave a comment instead!' 20 || return 1
  cw_wait_for 'TELNET-ENDED' 15 || return 1
  local dots
  dots="Status$(printf '. %.0s' {1..15})."
  [ "$(cw_row $((row + 4)))" = "$dots" ] || { echo "row $((row + 4)): $(cw_row $((row + 4)))"; return 1; }
  [[ $(cw_row $((row + 5))) =~ ^Sysop\ didn.*t\ answer\ your\ request,\ leave\ a\ comment\ instead!$ ]] &&
    [ -z "$(cw_row $((row + 6)))" ] && [ -n "$(cw_row $((row + 7)))" ] &&
    cw_screen | grep -q 'Connection closed by foreign host' || { cw_screen | sed 's/^/  | /'; return 1; }
  wait_door || return 1
  [ "$DOOR_STATUS" = 0 ] || { echo "the door ended with $DOOR_STATUS: $(cat "$BBS/err")"; return 1; }
  "$CW_HOSTFILES" --show "$BBS" | grep -qx 'carrierLost *0' || { "$CW_HOSTFILES" --show "$BBS"; return 1; }
  # The page's bytes are in the capture file, the telnet commands are not.
  grep -q 'Paging op!' "$BBS/SXCAP1.CAP" && ! grep -q $'\xff' "$BBS/SXCAP1.CAP" ||
    { od -c "$BBS/SXCAP1.CAP" | head; return 1; }
}

cw_check "telnet client under tmux: the logo in colour, the reason echoed once, the page" telnet_client_sees_the_page
cw_check "listen:,telnet byte for byte: offers, answers, 0xFF doubled, commands kept from the door" \
  "${PEER[@]}" listen-telnet
cw_check "listen: without telnet: the session's bytes, the waiting shown, the line closed" "${PEER[@]}" listen-raw

cw_finish
