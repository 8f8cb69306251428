#!/usr/bin/env bash
# Nothing a caller types is lost, however much comes at once: bursts at the
# reason prompt on a raw and a telnet line (x BS pairs of 900 bytes to 1 MB,
# NULs, bytes past the full line, ESC sequences; on telnet also 70 KB of
# commands and a 100 KB subnegotiation), each in one write with the reason
# and CR after it, and a few on a paced line at 38400 baud: the page starts
# within the time the burst takes (on a paced line, its rate) and the
# page command's CHIMEWELL_REASON is the reason exactly. A paste of 5000
# characters into a chat is echoed whole and in order.
. "$(dirname "$0")/lib.sh"
cw_setup
command -v python3 >/dev/null 2>&1 || { echo "python3 is needed for this test" >&2; exit 1; }
export CW_TMP
PEER=(python3 "$(dirname "$0")/line_peer.py")

cw_check "bursts at the prompt on a raw line: the page, the reason whole" "${PEER[@]}" bursts
cw_check "bursts at the prompt on a telnet line: the page, the reason whole" "${PEER[@]}" bursts ,telnet,charset=cp437
cw_check "bursts at the prompt on a paced line: the page, the reason whole" "${PEER[@]}" bursts ,paced
cw_check "a 5000-character paste into a chat on a raw line: echoed whole" "${PEER[@]}" chat-paste
cw_check "a 5000-character paste into a chat on a telnet line: echoed whole" "${PEER[@]}" chat-paste ,telnet,charset=cp437

cw_finish
