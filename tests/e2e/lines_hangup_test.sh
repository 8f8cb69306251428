#!/usr/bin/env bash
# Carrier on the real door's lines: a caller hanging up in each phase of the
# session (while the logo is on its way, at the reason prompt, in a sysop
# chat, while the end's drain waits) ends the door at once through its
# orderly end with carrierLost set and SXDOOR.n written (during the page, at
# the page's end, as after any page: the page watches only the sysop's
# keyboard, and nothing waits for the dead line); so do the
# far end of an inherited socket, a stdio pty or pipe and a serial device
# going away, and SIGHUP from the BBS. A caller who stops reading holds the
# drain for its 100 ticks, no longer.
. "$(dirname "$0")/lib.sh"
cw_setup
for tool in python3 socat; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed for this test" >&2; exit 1; }
done
export CW_TMP
PEER=(python3 "$(dirname "$0")/line_peer.py")

for phase in logo prompt chat drain; do
  cw_check "hang-up in the $phase: the door ends at once, SXDOOR.1 written" "${PEER[@]}" hang-up "$phase"
done
cw_check "hang-up in the page: the door ends at the page's end, SXDOOR.1 written" "${PEER[@]}" hang-up page
cw_check "hang-up of an inherited socket, a stdio pty, stdio pipes, a serial device" "${PEER[@]}" hang-up-channels
cw_check "SIGHUP on a remote session: the orderly end, carrierLost set" "${PEER[@]}" sighup
cw_check "a caller who stops reading: the drain gives up after 100 ticks" "${PEER[@]}" caller-stops-reading

cw_finish
