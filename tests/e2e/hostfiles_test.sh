#!/usr/bin/env bash
# chimewell-hostfiles as a new sysop and a BBS's door wrapper use it: a BBS
# folder that does not exist yet, a relative one run from elsewhere, and the
# host files made from DOOR32.SYS and DOOR.SYS in the forms BBSes write, with
# the CHIMEWELL_COM1 value printed for the wrapper; the two-line wrapper then
# starts the real door on them.
. "$(dirname "$0")/lib.sh"
cw_setup
export LC_ALL=C.UTF-8
HF=${CW_HOSTFILES:?CHIMEWELL_HOSTFILES must name chimewell-hostfiles}
Q=$(printf '%q' "$CW_BIN")

# The door directory CONFIG.n stores (the string at offset 174).
stored_door_dir() {
  local config=$1 length
  length=$(od -An -tu1 -j174 -N1 "$config" | tr -d ' ')
  dd if="$config" bs=1 skip=175 count="$length" status=none
}

# One field of --show.
field() { "$HF" --show --node "${3:-1}" "$1" | awk -v f="$2" '$1 == f { $1 = ""; sub(/^ +/, ""); print }'; }

# Runs the door on node N of BBS in the pane from folder FROM, until the
# reason prompt; an empty reason then ends it.
door_reaches_the_prompt() {
  local bbs=$1 from=$2 node=${3:-1}
  cw_run SYSTEM="$bbs" CHIMEWELL_SPEAKER=none -- "cd $(printf '%q' "$from") && $Q $node" || return 1
  cw_wait_for "Reason:" 10 || return 1
  cw_keys Enter
  [ "$(cw_wait_exit 10)" = 0 ] || { cw_screen; return 1; }
}

new_nested_folder_is_made() {
  local dir="$CW_TMP/new/deeper/bbs"
  "$HF" --node 2 --name "Jane Caller" --seconds 600 "$dir" >"$CW_TMP/out" || return 1
  [ -s "$dir/CONFIG.2" ] && [ -s "$dir/SXDOOR.2" ] || { ls -R "$CW_TMP/new"; return 1; }
  [ "$(cat "$CW_TMP/out")" = "wrote $dir/CONFIG.2 and $dir/SXDOOR.2" ] || { cat "$CW_TMP/out"; return 1; }
  door_reaches_the_prompt "$dir" / 2
}

relative_folder_is_stored_absolute() {
  mkdir -p "$CW_TMP/work"
  (cd "$CW_TMP/work" && "$HF" ./rel/../bbs/ >/dev/null) || return 1
  [ "$(stored_door_dir "$CW_TMP/work/bbs/CONFIG.1")" = "$CW_TMP/work/bbs" ] ||
    { echo "stored: $(stored_door_dir "$CW_TMP/work/bbs/CONFIG.1")"; return 1; }
  # The BBS runs the door from its own folder, not the one the files were made in.
  door_reaches_the_prompt "$CW_TMP/work/bbs" /
}

folder_too_long_for_the_door_is_refused() {
  local long="$CW_TMP/$(printf 'x%.0s' {1..80})" status=0
  "$HF" "$long" >"$CW_TMP/out" 2>"$CW_TMP/err" || status=$?
  [ "$status" -eq 2 ] && grep -q '79 characters' "$CW_TMP/err" && [ ! -e "$long" ] || { echo "exit $status"; cat "$CW_TMP/err"; return 1; }
}

cw_check "a BBS folder that does not exist yet is made" new_nested_folder_is_made
cw_check "a relative BBS folder is stored as an absolute path" relative_folder_is_stored_absolute
cw_check "a folder longer than the door keeps is refused" folder_too_long_for_the_door_is_refused

# --- Drop files ----------------------------------------------------------------

D="$CW_TMP/drop"
mkdir -p "$D"
# DOOR32.SYS: comm type, handle, baud, BBS, record, name, alias, security, time, emulation, node.
door32() {  # FILE ENDING COMM HANDLE TIME EMULATION
  printf "%s$2%s$2%s$2%s$2%s$2%s$2%s$2%s$2%s$2%s$2%s$2" "$3" "$4" 38400 "Some BBS" 7 "Jane Caller" jc 55 "$5" "$6" 3 >"$1"
}
# A descriptor the "BBS" leaves open for the door, as a socket door would get.
mkfifo "$D/fifo"
exec 7<>"$D/fifo"

# NAME FILE-MAKER-ARGS... -- TOOL-ARGS...: the line printed, then the fields.
# Every case: the line on standard output alone, exit 0.
drop_case() {
  local want_line=$1 want_local=$2 want_seconds=$3 want_mode=$4 option=$5 file=$6
  shift 6
  local bbs="$CW_TMP/bbs-$RANDOM$RANDOM" out status=0
  out=$("$HF" "$option" "$file" "$@" "$bbs" 2>"$CW_TMP/err") || status=$?
  [ "$status" -eq 0 ] || { echo "exit $status"; cat "$CW_TMP/err"; return 1; }
  [ "$out" = "$want_line" ] || { echo "printed '$out', not '$want_line'"; return 1; }
  [ ! -s "$CW_TMP/err" ] || { cat "$CW_TMP/err"; return 1; }
  local node=3
  [ "$option" = --doorsys ] && node=2
  for expected in "localSession=$want_local" "secondsLeft=$want_seconds" "hostGraphicsMode=$want_mode"; do
    [ "$(field "$bbs" "${expected%%=*}" $node)" = "${expected#*=}" ] ||
      { echo "${expected%%=*} is $(field "$bbs" "${expected%%=*}" $node), not ${expected#*=}"; return 1; }
  done
}

door32 "$D/socket-lf" '\n' 2 7 30 1
door32 "$D/socket-crlf-blank" '\r\n' 2 "7 " 30 1
printf '\r\n' >>"$D/socket-crlf-blank"
door32 "$D/wwiv" '\n' 0 7 1800 1
door32 "$D/local" '\n' 0 -1 30 0
door32 "$D/stdio" '\r\n' 2 -1 546 1
door32 "$D/closed" '\n' 2 9 30 1
mkdir -p "$D/lower"
door32 "$D/lower/door32.sys" '\n' 2 7 30 1

while IFS='|' read -r name line local seconds mode file extra; do
  # shellcheck disable=SC2086
  cw_check "DOOR32.SYS $name" drop_case "$line" "$local" "$seconds" "$mode" --door32 "$file" $extra
done <<TABLE
socket handle, LF|fd:7|0|1800|ANS|$D/socket-lf|
socket handle, CR LF and a blank line 12|fd:7|0|1800|ANS|$D/socket-crlf-blank|
socket handle, raw telnet stream|fd:7,telnet|0|1800|ANS|$D/socket-lf|--telnet
socket handle, a UTF-8 caller|fd:7,charset=utf8|0|1800|ANS|$D/socket-lf|--charset utf8
raw telnet stream, the terminal asked|fd:7,telnet,charset=auto|0|1800|ANS|$D/socket-lf|--charset auto --telnet
stdio door, CP437 said|stdio,charset=cp437|0|1800|ASC|$D/local|--line stdio --charset cp437
comm type 0 with a live handle: remote, seconds|fd:7|0|1800|ANS|$D/wwiv|
comm type 0 with a live handle, told minutes|fd:7|0|108000|ANS|$D/wwiv|--time-in minutes
local, ASCII||1|1800|ASC|$D/local|
local, with --telnet still local||1|1800|ASC|$D/local|--telnet
local, with --charset still local||1|1800|ASC|$D/local|--charset utf8
telnet without a handle: a stdio door|stdio|0|32760|ANS|$D/stdio|
local file, caller on the BBS's stdio door|stdio|0|1800|ASC|$D/local|--line stdio
name in lower case, asked in upper|fd:7|0|1800|ANS|$D/lower/DOOR32.SYS|
TABLE

closed_handle_is_refused() {
  local bbs="$CW_TMP/bbs-closed" out status=0
  out=$("$HF" --door32 "$D/closed" "$bbs" 2>"$CW_TMP/err") || status=$?
  [ "$status" -eq 2 ] && [ -z "$out" ] && grep -q 'descriptor 9, which is not open' "$CW_TMP/err" &&
    [ ! -e "$bbs/CONFIG.3" ] || { echo "exit $status, printed '$out'"; cat "$CW_TMP/err"; return 1; }
}
cw_check "DOOR32.SYS naming a descriptor that is not open: refused, nothing written" closed_handle_is_refused

charset_refused() {
  local out status=0
  out=$("$HF" --door32 "$D/socket-lf" --charset latin1 "$CW_TMP/bbs-latin1" 2>"$CW_TMP/err") || status=$?
  [ "$status" -eq 2 ] && [ -z "$out" ] && grep -q -- '--charset takes cp437, utf8 or auto' "$CW_TMP/err" ||
    { echo "exit $status, printed '$out'"; cat "$CW_TMP/err"; return 1; }
}
cw_check "--charset with a set the door does not know: refused" charset_refused

# DOOR.SYS: the fields by line number, the rest "Y", as BBSes fill them.
doorsys() {  # FILE ENDING LINE1 LINE18 LINE19 LINE20
  local n v
  for ((n = 1; n <= 52; n++)); do
    case $n in
      1) v=$3 ;; 2) v=38400 ;; 4) v=2 ;; 10) v="Joe Caller" ;; 11) v="Springfield, OR" ;; 15) v=30 ;;
      18) v=$4 ;; 19) v=$5 ;; 20) v=$6 ;; *) v=Y ;;
    esac
    printf "%s$2" "$v"
  done >"$1"
}
doorsys "$D/DOOR.SYS" '\r\n' COM1: 1500 25 GR
doorsys "$D/local.sys" '\n' COM0: 1500 25 NG
doorsys "$D/minutes.sys" '\n' COM2 '' 25 GR
while IFS='|' read -r name line local seconds mode file; do
  cw_check "DOOR.SYS $name" drop_case "$line" "$local" "$seconds" "$mode" --doorsys "$file"
done <<TABLE
remote caller, CR LF|stdio|0|1500|ANS|$D/DOOR.SYS
local caller, LF, no graphics||1|1500|ASC|$D/local.sys
only the minutes left filled in|stdio|0|1500|ANS|$D/minutes.sys
TABLE

doorsys_location_is_the_second_status_text() {
  "$HF" --doorsys "$D/DOOR.SYS" "$CW_TMP/bbs-loc" >/dev/null || return 1
  [ "$(field "$CW_TMP/bbs-loc" userName 2)" = "Joe Caller" ] && [ "$(field "$CW_TMP/bbs-loc" userInfo 2)" = "Springfield, OR" ] &&
    [ "$(field "$CW_TMP/bbs-loc" securityLevel 2)" = 30 ] || { "$HF" --show --node 2 "$CW_TMP/bbs-loc"; return 1; }
}
cw_check "DOOR.SYS name, location and security reach SXDOOR.n" doorsys_location_is_the_second_status_text

# A caller's name is the BBS's to choose: --show prints it as the screen's
# glyphs, never as bytes the terminal would obey.
show_prints_names_as_glyphs() {
  printf '2\n7\n38400\nSome BBS\n7\n\033]0;owned\007\033[2J\nx\n55\n30\n1\n3\n' >"$D/escapes"
  "$HF" --door32 "$D/escapes" "$CW_TMP/bbs-esc" >/dev/null || return 1
  "$HF" --show --node 3 "$CW_TMP/bbs-esc" >"$CW_TMP/show" || return 1
  ! LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$CW_TMP/show" || { od -c "$CW_TMP/show" | head; return 1; }
  [ "$(field "$CW_TMP/bbs-esc" userName 3)" = '←]0;owned•←[2J' ] || { cat "$CW_TMP/show"; return 1; }
}
cw_check "--show prints a caller's name as glyphs" show_prints_names_as_glyphs

# A FIFO in the drop file's place is refused at once (it held the tool before).
fifo_drop_file_is_refused_at_once() {
  local status=0
  mkfifo "$D/fifo.sys"
  timeout 5 "$HF" --door32 "$D/fifo.sys" "$CW_TMP/bbs-fifo" >/dev/null 2>"$CW_TMP/err" || status=$?
  [ "$status" -eq 2 ] && grep -q 'not a regular file' "$CW_TMP/err" || { echo "exit $status"; cat "$CW_TMP/err"; return 1; }
}
cw_check "a drop file that is a FIFO is refused without blocking" fifo_drop_file_is_refused_at_once

# The wrapper a BBS runs: drop file and node in, the door out.
cat >"$D/door.sh" <<EOF
#!/bin/sh
line=\$($(printf '%q' "$HF") --door32 "\$1" --node "\$2" "$CW_TMP/node\$2") || exit 1
SYSTEM="$CW_TMP/node\$2" CHIMEWELL_COM1="\$line" exec $Q "\$2"
EOF
chmod +x "$D/door.sh"
wrapper_starts_the_door_for_the_caller() {
  cw_run CHIMEWELL_SPEAKER=none -- "cd / && $(printf '%q' "$D/door.sh") $(printf '%q' "$D/local") 4" || return 1
  cw_wait_for "Reason:" 10 || return 1
  # The status panel names the file's caller, their security and time.
  cw_row 1 | grep -q '^Jane Caller ' || { cw_screen; return 1; }
  cw_screen | grep -q 'SecLvl:\[55 \]' || { cw_screen; return 1; }
  cw_keys Enter
  [ "$(cw_wait_exit 10)" = 0 ] || { cw_screen; return 1; }
  [ "$(field "$CW_TMP/node4" localSession 4)" = 1 ]
}
cw_check "the two-line wrapper runs the door on a DOOR32.SYS" wrapper_starts_the_door_for_the_caller

cw_finish
