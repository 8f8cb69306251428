#!/usr/bin/env bash
# Callers on today's terminals: a real telnet client in a UTF-8 pane under
# tmux as the caller, the door on a terminal of its own as the sysop's
# screen. The door finds the caller's terminal UTF-8 (charset=auto, the
# default on a telnet line) and says so; the caller reads the door's CP437
# apostrophe as its glyph, Backspace (DEL) rubs out, and the caller's "café"
# reaches the sysop's screen whole while the capture file keeps the door's
# CP437 bytes. A python caller checks raw lines byte for byte: charset=utf8,
# and charset=auto answered as a UTF-8 terminal.
. "$(dirname "$0")/lib.sh"
cw_setup
export LC_ALL=C.UTF-8
for tool in python3 telnet plink; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed for this test" >&2; exit 1; }
done
BBS="$CW_TMP/bbs"

wait_listening() {
  local waited=0
  until listening "$1"; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 200 ] || { echo "nothing listens on port $1: $(cat "$BBS/err" 2>/dev/null)"; return 1; }
  done
}

caller_screen() { cw_tmux capture-pane -p -t door:caller; }

# Waits until the caller's screen shows TEXT.
caller_wait_for() {
  local text=$1 limit=${2:-10} waited=0
  until caller_screen | grep -qF -- "$text"; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 10)) ]; then
      echo "timed out waiting on the caller's screen for: $text" >&2
      caller_screen | sed 's/^/  caller | /' >&2
      cw_screen | sed 's/^/  sysop  | /' >&2
      return 1
    fi
  done
}

# CLIENT PORT: the client's command line for the door's port; SAID: what
# the sysop is told of the choice; AFTER: "page" (Enter: the whole page and
# the no-answer text) or "erase" (Ctrl-X and Enter: the empty reason's end).
client_session() {
  local client=$1 said=$2 after=$3 port
  port=$(free_port)
  rm -rf "$BBS"
  cw_host_files "$BBS" --remote --capture
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none CHIMEWELL_COM1="listen:127.0.0.1:$port,telnet" \
    -- "$CW_BIN 1 2>$(printf '%q' "$BBS/err")" || return 1
  wait_listening "$port" || return 1
  cw_tmux new-window -d -t door: -n caller -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 -e HOME="$CW_TMP/home" \
    "${client/PORT/$port}; echo CLIENT-ENDED; exec sleep 3600" || return 1
  caller_wait_for 'Reason:' 15 || return 1
  grep -qF "COM1: character set utf8 ($said" "$BBS/err" || { echo "the sysop was told: $(cat "$BBS/err")"; return 1; }
  # The probe is gone from the caller's screen, the logo whole.
  caller_screen | grep -qx '      __/\\______/\\___' && ! caller_screen | grep -q 'Ạ\|ß║á' ||
    { caller_screen | sed 's/^/  caller | /'; return 1; }
  # A slip rubbed out with Backspace (DEL), then an accent.
  cw_tmux send-keys -t door:caller -l 'cafX' && cw_tmux send-keys -t door:caller BSpace &&
    cw_tmux send-keys -t door:caller -l 'é' || return 1
  caller_wait_for 'Reason: café' 5 || return 1
  cw_wait_for 'Reason: café' 5 || return 1
  if [ "$after" = page ]; then
    cw_tmux send-keys -t door:caller Enter
    caller_wait_for "Sysop didn∩t answer your request, leave a comment instead!" 20 || return 1
    cw_wait_for "Sysop didn∩t answer your request, leave a comment instead!" 5 || return 1
  else
    cw_tmux send-keys -t door:caller C-x Enter
    caller_wait_for 'No reason!' 5 || return 1
  fi
  caller_wait_for 'CLIENT-ENDED' 15 || return 1
  [ "$(cw_wait_exit 15)" = 0 ] || { echo "the door ended badly: $(cat "$BBS/err")"; return 1; }
  # The session's record holds the door's own bytes.
  LC_ALL=C grep -aq $'cafX\x08 \x08\x82' "$BBS/SXCAP1.CAP" && ! LC_ALL=C grep -aq $'\xc3' "$BBS/SXCAP1.CAP" &&
    { [ "$after" != page ] || LC_ALL=C grep -aq $'Sysop didn\xeft answer' "$BBS/SXCAP1.CAP"; } ||
    { od -c "$BBS/SXCAP1.CAP" | tail -20; return 1; }
}

mkdir -p "$CW_TMP/home"
cw_check "inetutils telnet in a UTF-8 pane: found UTF-8, didn∩t read, café typed with a Backspace" \
  client_session "telnet 127.0.0.1 PORT" "the caller's terminal drew" page
cw_check "PuTTY's plink: the same from its terminal" \
  client_session "plink -telnet -P PORT 127.0.0.1" "the caller's terminal drew" erase
# Told to send LANG, inetutils telnet says it in NEW-ENVIRON, which decides.
printf 'DEFAULT environ export LANG\n' >"$CW_TMP/home/.telnetrc"
chmod 600 "$CW_TMP/home/.telnetrc"
cw_check "inetutils telnet sending LANG=C.UTF-8: its word decides" \
  client_session "telnet 127.0.0.1 PORT" "the caller's telnet client said LANG=C.UTF-8" erase
rm -f "$CW_TMP/home/.telnetrc"

export CW_TMP
PEER=(python3 "$(dirname "$0")/line_peer.py")
cw_check "raw line, charset=utf8: UTF-8 both ways, DEL as BS, the capture in CP437" "${PEER[@]}" charset-raw utf8
cw_check "raw line, charset=auto: the probe answered, rubbed out, the same" "${PEER[@]}" charset-raw auto

cw_finish
