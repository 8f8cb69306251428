#!/usr/bin/env bash
# Faults with a caller on line, against the real door on a tmux pane (see
# line_faults.py): floods at the prompt and during the page, a reset while
# the door's output is held, the line's descriptor closed under the door, a
# telnet caller's compression start, and the caller's bytes reaching the
# sysop's terminal only as drawn cells.
set -u
: "${CHIMEWELL_BIN:?}" "${CHIMEWELL_HOSTFILES:?}"
for tool in python3 tmux; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed for this test" >&2; exit 1; }
done
exec python3 "$(dirname "$0")/line_faults.py" "$@"
