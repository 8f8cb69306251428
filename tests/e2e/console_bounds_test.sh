#!/usr/bin/env bash
# A door's console socket flooded with idle connections while it has few
# descriptors (a limit of 40) and a caller on line: a handful are kept, the
# rest refused or left waiting, the door stays idle, the silent ones are
# closed after a few seconds, and the caller's Enter ends the session in
# order with SXDOOR.n and the capture file written.
. "$(dirname "$0")/lib.sh"
cw_setup
command -v python3 >/dev/null 2>&1 || { echo "python3 is needed for this test" >&2; exit 1; }
export CW_TMP
PEER=(python3 "$(dirname "$0")/line_peer.py")

cw_check "console connections bounded with a descriptor limit of 40: idle, in order" "${PEER[@]}" console-bounds 40
cw_check "console connections bounded with a descriptor limit of 24: idle, in order" "${PEER[@]}" console-bounds 24

cw_finish
