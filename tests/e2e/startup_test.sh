#!/usr/bin/env bash
# Start-up and shutdown of the real door: every start-up failure with its
# message and exit code, on the terminal (the framed screen) and headless (on
# standard error); SXDOOR.n as the door writes it back; the BBS directory as a
# Linux or DOS path, lower-case host file names, a read-only CONFIG.n; node 255.
. "$(dirname "$0")/lib.sh"
cw_setup
# Messages are cut into screen rows by characters, not bytes.
export LC_ALL=C.UTF-8

# The fixtures, every one made by chimewell-hostfiles. The door keeps 80
# characters of SYSTEM, so under a long TMPDIR they go to a short folder.
F="$CW_TMP/f"
if [ ${#CW_TMP} -gt 50 ]; then
  F=$(mktemp -d /tmp/cw-startup.XXXXXX)
  trap 'rm -rf "$F"; cw_cleanup' EXIT
fi
mkdir -p "$F"
BANNER='Chimewell 1.0b - Sysop Pager Door'
HYPHENS=$(printf '%75s' '' | tr ' ' -)
SQ=$'\xe2\x96\xa0'  # the 0xFE of the messages as the terminal shows it
SYSTEM_MESSAGE="$SQ You Must have enviroment SYSTEM set to point to your bbs path!"$'\r\n'"$SQ Example: SET SYSTEM=C:\\BBS\\"
# Every run starts from a known environment: nothing inherited names a BBS.
DOOR=(env -u SYSTEM -u CHIMEWELL_DRIVE_C -u CHIMEWELL_ROWS -u CHIMEWELL_ADAPTER -u CHIMEWELL_HEAP_BYTES
  -uCHIMEWELL_COM{1..8} CHIMEWELL_SPEAKER=none)
printf '\r' >"$CW_TMP/enter"

fixture() {  # NAME [chimewell-hostfiles options]: makes $F/NAME, prints its path
  local dir="$F/$1"
  shift
  cw_host_files "$dir" "$@"
  printf '%s\n' "$dir"
}

re_quote() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }

# The rows an 80-column screen shows for the text, one line of text per line.
screen_rows_of() {
  local line
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ -n "$line" ] || { echo; continue; }
    while [ -n "$line" ]; do
      printf '%s\n' "${line:0:80}"
      line=${line:80}
    done
  done <<<"$1"
}

# Runs the command headless (standard output a file); STATUS is its exit code.
headless() {
  local keys=$1
  shift
  STATUS=0
  "$@" >"$CW_TMP/out" 2>"$CW_TMP/err" <"$keys" || STATUS=$?
}

# Runs the command in the pane after something else was written there; ROWS
# holds the 25 rows once it has ended.
on_terminal() {
  cw_run -- "echo LEFTOVER; $(printf '%q ' "$@"); echo EXIT:\$?"
  cw_wait_for "EXIT:" 10 || return 1
  mapfile -t ROWS < <(cw_screen)
}

show_rows() { printf '  | %s\n' "${ROWS[@]}"; }

# CODE MESSAGE COMMAND...: the whole screen is the banner, the hyphen line and
# the message, and the shell's line after it.
framed_on_terminal() {
  local code=$1 message=$2
  shift 2
  on_terminal "$@" || return 1
  local want
  mapfile -t want < <(printf '%s\n%s\n' "$BANNER" "$HYPHENS"; screen_rows_of "$message"; echo "EXIT:$code")
  while [ ${#want[@]} -lt ${#ROWS[@]} ]; do want+=(""); done
  [ "$(printf '%s\n' "${ROWS[@]}")" = "$(printf '%s\n' "${want[@]}")" ] || { show_rows; return 1; }
}

framed_headless() {
  local code=$1 message=$2
  shift 2
  headless /dev/null "$@"
  printf '%s\n%s\n%s\n' "$BANNER" "$HYPHENS" "$message" >"$CW_TMP/want"
  [ "$STATUS" -eq "$code" ] || { echo "exit $STATUS"; return 1; }
  [ ! -s "$CW_TMP/out" ] || { echo "standard output: $(cat -v "$CW_TMP/out")"; return 1; }
  cmp -s "$CW_TMP/want" "$CW_TMP/err" || { cat -A "$CW_TMP/err"; return 1; }
}

# CODE REGEX COMMAND...: one message, not framed, that the screen may wrap;
# nothing else on the screen.
plain_on_terminal() {
  local code=$1 pattern=$2
  shift 2
  on_terminal "$@" || return 1
  local shown=() row
  for row in "${ROWS[@]}"; do [ -z "$row" ] || shown+=("$row"); done
  local last=$((${#shown[@]} - 1))
  [ "$last" -ge 1 ] && [ "${shown[$last]}" = "EXIT:$code" ] || { show_rows; return 1; }
  local joined
  joined=$(printf '%s' "${shown[@]:0:$last}")
  [[ $joined =~ ^$pattern$ ]] || { show_rows; return 1; }
}

plain_headless() {
  local code=$1 pattern=$2
  shift 2
  headless /dev/null "$@"
  [ "$STATUS" -eq "$code" ] || { echo "exit $STATUS"; cat "$CW_TMP/err"; return 1; }
  [ ! -s "$CW_TMP/out" ] || { echo "standard output: $(cat -v "$CW_TMP/out")"; return 1; }
  [ "$(wc -l <"$CW_TMP/err")" -eq 1 ] && [ "$(tail -c 1 "$CW_TMP/err" | od -An -c | tr -d ' ')" = '\n' ] &&
    [[ $(cat "$CW_TMP/err") =~ ^$pattern$ ]] || { cat -A "$CW_TMP/err"; return 1; }
}

# NAME CODE framed|plain MESSAGE-OR-REGEX COMMAND...: both forms.
failure() {
  local name=$1 code=$2 kind=$3 expected=$4
  shift 4
  cw_check "$name, terminal" "${kind}_on_terminal" "$code" "$expected" "$@"
  cw_check "$name, headless" "${kind}_headless" "$code" "$expected" "$@"
}

# --- Start-up failures ------------------------------------------------------

BBS=$(fixture bbs)
REMOTE=$(fixture remote --remote)
IRQ10=$(fixture irq10 --remote --irq 10)
EMPTY="$F/empty"
mkdir -p "$EMPTY"
NO_DOOR=$(fixture nodoor)
rm "$NO_DOOR/SXDOOR.1"
DOS_DOOR=$(fixture dosdoor --door-dir 'c:\doors')
SHORT_CONFIG=$(fixture shortconfig --remote)
truncate -s 9999 "$SHORT_CONFIG/CONFIG.1"
EMPTY_CONFIG=$(fixture emptyconfig --remote)
truncate -s 0 "$EMPTY_CONFIG/CONFIG.1"
SHORT_DOOR=$(fixture shortdoor --remote)
truncate -s 1452 "$SHORT_DOOR/SXDOOR.1"
EMPTY_DOOR=$(fixture emptydoor --remote)
truncate -s 0 "$EMPTY_DOOR/SXDOOR.1"
COM9=$(fixture com9 --remote --com 9)
fixtures_state() { (cd "$F" && find . -print0 | sort -z | xargs -0 ls -ld --time-style=+%s.%N && find . -type f -print0 | sort -z | xargs -0 md5sum); }
BEFORE=$(fixtures_state)

for node in 0 256 abc 12x -1; do
  failure "node '$node' is invalid" 0 framed "$SQ Invalid Node Number!" "${DOOR[@]}" SYSTEM="$BBS" "$CW_BIN" "$node"
done
# Only --help and --version are options; any other dash is a bad node.
for node in '' ' ' '+' '$' '$100' '12 ' '1.5' '4294967296' '-0' '-h' '--HELP' '--version=1' '--'; do
  cw_check "node '$node' is invalid, headless" framed_headless 0 "$SQ Invalid Node Number!" \
    "${DOOR[@]}" SYSTEM="$BBS" "$CW_BIN" "$node"
done
# Number texts that are valid nodes, seen in the name of the CONFIG.n looked for;
# the argument counts only up to its 80th character.
LONG_SEVEN="$(printf '0%.0s' {1..79})7x"
for spelling in '255=255' '$FF=255' '$ff=255' '+7=7' ' 7=7' '007=7' "$LONG_SEVEN=7"; do
  cw_check "node '${spelling%=*}' is node ${spelling##*=}, headless" framed_headless 0 \
    "$SQ File Not Found: ${EMPTY^^}\\CONFIG.${spelling##*=}" "${DOOR[@]}" SYSTEM="$EMPTY" "$CW_BIN" "${spelling%=*}"
done

# --help and --version answer on standard output and touch nothing else.
help_and_version() {
  local out status=0
  out=$("$CW_BIN" --version 2>"$CW_TMP/err" </dev/null) || status=$?
  [ "$status" -eq 0 ] && [ "$out" = "chimewell 1.0b" ] && [ ! -s "$CW_TMP/err" ] ||
    { echo "--version: $status [$out]"; cat "$CW_TMP/err"; return 1; }
  out=$(SYSTEM="$BBS" "$CW_BIN" --help 7 2>"$CW_TMP/err" </dev/null) || status=$?
  [ "$status" -eq 0 ] && [ ! -s "$CW_TMP/err" ] && grep -q '^Usage: chimewell NODE$' <<<"$out" &&
    grep -q 'README' <<<"$out" && grep -q 'chimewell(1)' <<<"$out" || { echo "--help: $status [$out]"; return 1; }
  # Into a full disk: the failure is the exit code.
  status=0
  "$CW_BIN" --version >/dev/full 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "--version into /dev/full: $status"; return 1; }
}
cw_check "--help and --version" help_and_version

failure "SYSTEM unset" 0 framed "$SYSTEM_MESSAGE" "${DOOR[@]}" "$CW_BIN" 1
failure "SYSTEM empty" 0 framed "$SYSTEM_MESSAGE" "${DOOR[@]}" SYSTEM= "$CW_BIN" 1

failure "CONFIG.n missing, directory missing" 0 framed "$SQ File Not Found: ${F^^}/NOWHERE\\CONFIG.1" \
  "${DOOR[@]}" SYSTEM="$F/nowhere" "$CW_BIN" 1
cw_check "CONFIG.n missing, SYSTEM with a trailing slash, headless" framed_headless 0 \
  "$SQ File Not Found: ${EMPTY^^}/CONFIG.1" "${DOOR[@]}" SYSTEM="$EMPTY/" "$CW_BIN" 1
failure "CONFIG.n missing, SYSTEM a lower-case DOS path" 0 framed "$SQ File Not Found: C:\\BBS\\CONFIG.3" \
  "${DOOR[@]}" CHIMEWELL_DRIVE_C="$EMPTY" 'SYSTEM=c:\bbs' "$CW_BIN" 3
cw_check "CONFIG.n missing, SYSTEM a DOS path with its backslash, headless" framed_headless 0 \
  "$SQ File Not Found: C:\\BBS\\CONFIG.3" "${DOOR[@]}" CHIMEWELL_DRIVE_C="$EMPTY" 'SYSTEM=C:\BBS\' "$CW_BIN" 3

failure "SXDOOR.n missing" 0 framed "$SQ File Not Found: ${NO_DOOR^^}\\SXDOOR.1" \
  "${DOOR[@]}" SYSTEM="$NO_DOOR" "$CW_BIN" 1
cw_check "SXDOOR.n missing, lower-case DOS door directory, headless" framed_headless 0 \
  "$SQ File Not Found: C:\\DOORS\\SXDOOR.1" "${DOOR[@]}" CHIMEWELL_DRIVE_C="$EMPTY" SYSTEM="$DOS_DOOR" "$CW_BIN" 1

# A host file too short for its record is a read past its end: I/O error 100,
# reported with the path. The port (the caller is remote) is never opened.
io_error() { printf '%s' "$SQ I/O error 100 .* on read: $(re_quote "$1")"; }
failure "CONFIG.n of 9999 bytes" 100 plain "$(io_error "$SHORT_CONFIG\\CONFIG.1")" \
  "${DOOR[@]}" SYSTEM="$SHORT_CONFIG" "$CW_BIN" 1
cw_check "CONFIG.n of 0 bytes, headless" plain_headless 100 "$(io_error "$EMPTY_CONFIG\\CONFIG.1")" \
  "${DOOR[@]}" SYSTEM="$EMPTY_CONFIG" "$CW_BIN" 1
failure "SXDOOR.n of 1452 bytes" 100 plain "$(io_error "$SHORT_DOOR\\SXDOOR.1")" \
  "${DOOR[@]}" SYSTEM="$SHORT_DOOR" "$CW_BIN" 1
cw_check "SXDOOR.n of 0 bytes, headless" plain_headless 100 "$(io_error "$EMPTY_DOOR\\SXDOOR.1")" \
  "${DOOR[@]}" SYSTEM="$EMPTY_DOOR" "$CW_BIN" 1

# A remote caller on a machine without a UART at COM1: 8905 while no device
# layer fills the port operations, 8906 once one finds no UART at the address.
# Not framed: no banner, the screen is not cleared for it.
failure "port open failure" 0 plain "$SQ Failed to open port: (8905|8906)" \
  "${DOOR[@]}" SYSTEM="$REMOTE" "$CW_BIN" 1
cw_check "COM9 refused before any port call, headless" plain_headless 0 "$SQ Failed to open port: .*COM9.*" \
  "${DOOR[@]}" SYSTEM="$COM9" "$CW_BIN" 1
# CONFIG.n's IRQ 10 with the default vector, the line's UART on IRQ 10: the
# port would listen at vector 0Ch while the interrupts come at 72h. Named,
# with what would meet it, instead of a session that hears nothing.
route_named() {
  headless /dev/null "$@"
  local want
  want=$(printf '%s\n%s' "$SQ Failed to open port: COM1's UART interrupts on IRQ 10, vector 72h" \
    "$SQ CONFIG.1 gives IRQ 10, vector 0Ch; IRQ 10 with vector 72h would meet it")
  [ "$STATUS" -eq 0 ] && [ "$(cat "$CW_TMP/err")" = "$want" ] || { echo "exit $STATUS"; cat -A "$CW_TMP/err"; return 1; }
}
cw_check "CONFIG.n's IRQ 10 with the default vector is named, headless" route_named \
  "${DOOR[@]}" "CHIMEWELL_COM1=stdio,irq=10" SYSTEM="$IRQ10" "$CW_BIN" 1

# Every setting follows one rule: a malformed value stops start-up, framed
# like the failures above, quoting the value and listing the allowed forms,
# exit code 0. A good value lets start-up go on to its next failure.
malformed() {  # NAME VALUE ALLOWED
  printf '%s\r\n%s' "$SQ Malformed setting $1=\"$2\"" "$SQ Allowed: $3"
}
ADAPTERS='vga, mcga, ega, ega-mono, cga, mda'
HEAP='a number of bytes from 0 to 67108864'
SPEAKERS='pcspkr, alsa, alsa:DEVICE, wav:PATH, bell, none'
LINES='tcp:HOST:PORT, listen:[HOST:]PORT, listen:fd:N, fd:N, stdio, pty, pty:LINK, /dev/..., serial:DEVICE'
OPTIONS='options by commas: telnet, uart=8250b|16450|16550|16550a, base=HEX, irq=2..7|9..12|14|15, baud=N, paced, keepdel, charset=cp437|utf8|auto'
while IFS='|' read -r setting value allowed; do
  if [ -z "$allowed" ]; then
    cw_check "$setting='$value' is good, headless" framed_headless 0 "$SQ File Not Found: ${EMPTY^^}\\CONFIG.1" \
      "${DOOR[@]}" "$setting=$value" SYSTEM="$EMPTY" "$CW_BIN" 1
  else
    failure "$setting='$value' is malformed" 0 framed "$(malformed "$setting" "$value" "$allowed")" \
      "${DOOR[@]}" "$setting=$value" SYSTEM="$BBS" "$CW_BIN" 1
  fi
done <<TABLE
CHIMEWELL_ADAPTER|mda|
CHIMEWELL_ADAPTER|ega-mono|
CHIMEWELL_ADAPTER||
CHIMEWELL_ADAPTER|VGA|$ADAPTERS
CHIMEWELL_ADAPTER|hercules|$ADAPTERS
CHIMEWELL_HEAP_BYTES|0|
CHIMEWELL_HEAP_BYTES|480000|
CHIMEWELL_HEAP_BYTES|12k|$HEAP
CHIMEWELL_HEAP_BYTES|67108865|$HEAP
CHIMEWELL_ROWS|25|
CHIMEWELL_ROWS|50|
CHIMEWELL_ROWS|60|25 to 50
CHIMEWELL_ROWS|24|25 to 50
CHIMEWELL_ROWS|+30|25 to 50
CHIMEWELL_ROWS|30 |25 to 50
CHIMEWELL_SPEAKER|bell|
CHIMEWELL_SPEAKER|wav:$CW_TMP/speaker.wav|
CHIMEWELL_SPEAKER|beeper|$SPEAKERS
CHIMEWELL_SPEAKER|wav:|$SPEAKERS
CHIMEWELL_SPEAKER|NONE|$SPEAKERS
CHIMEWELL_COM1|stdio|
CHIMEWELL_COM8|stdio,uart=16450,base=2E8h,irq=3,baud=2400,paced|
CHIMEWELL_COM2||
CHIMEWELL_COM1|tcp:bbs.example|$LINES
CHIMEWELL_COM1|fd:+5|$LINES
CHIMEWELL_COM4|ttyS0|$LINES
CHIMEWELL_COM8|Stdio|$LINES
CHIMEWELL_COM2|stdio,parity=e|$OPTIONS
CHIMEWELL_COM1|fd:5,telnet,telnet|$OPTIONS
CHIMEWELL_COM3|listen:2323,irq=16|$OPTIONS
CHIMEWELL_COM1|stdio,irq=0|$OPTIONS
CHIMEWELL_COM1|stdio,irq=8|$OPTIONS
CHIMEWELL_COM2|stdio,irq=13|$OPTIONS
TABLE
# Well formed, but the speaker cannot be opened: the same frame, with the reason.
failure "CHIMEWELL_SPEAKER naming a recording that cannot be made" 0 framed \
  "$SQ Setting CHIMEWELL_SPEAKER=\"wav:$F/nowhere/x.wav\" failed"$'\r\n'"$SQ cannot create the recording $F/nowhere/x.wav: No such file or directory" \
  "${DOOR[@]}" "CHIMEWELL_SPEAKER=wav:$F/nowhere/x.wav" SYSTEM="$BBS" "$CW_BIN" 1
# A line that is well formed but cannot be had stops start-up before any wait.
failure "CHIMEWELL_COM1 on a descriptor that is not open" 0 framed \
  "$SQ Setting CHIMEWELL_COM1=\"fd:77\" failed"$'\r\n'"$SQ descriptor 77 is not open" \
  "${DOOR[@]}" CHIMEWELL_COM1=fd:77 SYSTEM="$BBS" "$CW_BIN" 1
failure "two COM settings at one base: refused, not the first silently replaced" 0 framed \
  "$SQ Setting CHIMEWELL_COM2=\"stdio\" failed"$'\r\n'"$SQ COM2's UART at 2F8h would take the ports of COM1's at 2F8h; give one of them another base=" \
  "${DOOR[@]}" "CHIMEWELL_COM1=stdio,base=2F8" CHIMEWELL_COM2=stdio SYSTEM="$BBS" "$CW_BIN" 1
failure "CHIMEWELL_COM2 on a serial device that does not exist" 0 framed \
  "$SQ Setting CHIMEWELL_COM2=\"serial:$F/nowhere/ttyS0\" failed"$'\r\n'"$SQ cannot open $F/nowhere/ttyS0: No such file or directory" \
  "${DOOR[@]}" "CHIMEWELL_COM2=serial:$F/nowhere/ttyS0" SYSTEM="$BBS" "$CW_BIN" 1

failed_start_ups_write_nothing() {
  local after
  after=$(fixtures_state)
  [ "$after" = "$BEFORE" ] || { diff <(echo "$BEFORE") <(echo "$after"); return 1; }
}
cw_check "failed start-ups leave every host file as it was, and nothing beside them" failed_start_ups_write_nothing

# --- SXDOOR.n written back ---------------------------------------------------

# Random bytes in the spans the door does not interpret: they must come back.
scramble_reserved() {
  local file=$1 span
  for span in 215:12 251:117 372:365 741:13 766:348 1118:335; do
    dd if=/dev/urandom of="$file" bs=1 seek="${span%:*}" count="${span#*:}" conv=notrunc status=none
  done
}

seconds_left() { od -An -t d4 -j 368 -N 4 "$1" | tr -d ' '; }

# ORIGINAL REWRITTEN MOST-SECONDS: the rewritten record is 1453 bytes and
# differs from the first 1453 of the original only in secondsLeft (bytes 368
# to 371), which fell by at least 1 and at most MOST-SECONDS.
only_time_left_changed() {
  local original=$1 rewritten=$2 most=$3
  [ "$(stat -c %s "$rewritten")" -eq 1453 ] || { echo "size $(stat -c %s "$rewritten")"; return 1; }
  head -c 1453 "$original" >"$CW_TMP/record"
  local offsets
  offsets=$(cmp -l "$CW_TMP/record" "$rewritten" | awk '$1 < 369 || $1 > 372 { print $1 - 1 }')
  [ -z "$offsets" ] || { echo "bytes changed at offsets: $offsets"; return 1; }
  local used=$(($(seconds_left "$CW_TMP/record") - $(seconds_left "$rewritten")))
  [ "$used" -ge 1 ] && [ "$used" -le "$most" ] || { echo "secondsLeft fell by $used (at most $most)"; return 1; }
}

alt_x_writes_back_the_time_left() {
  local dir
  dir=$(fixture altx --seconds 5000)
  scramble_reserved "$dir/SXDOOR.1"
  chmod 0604 "$dir/SXDOOR.1"
  cp "$dir/SXDOOR.1" "$CW_TMP/altx.orig"
  local start=$SECONDS
  cw_run -- "$(printf '%q ' "${DOOR[@]}" SYSTEM="$dir" "$CW_BIN" 1); echo EXIT:\$?"
  cw_wait_for "Reason:" || return 1
  sleep 1.2
  cw_keys M-x
  cw_wait_for "EXIT:0" 5 || return 1
  only_time_left_changed "$CW_TMP/altx.orig" "$dir/SXDOOR.1" $((SECONDS - start + 1)) || return 1
  [ "$(stat -c %a "$dir/SXDOOR.1")" = 604 ] || { echo "mode $(stat -c %a "$dir/SXDOOR.1")"; return 1; }
  [ "$(ls -A "$dir" | tr '\n' ' ')" = "CONFIG.1 SXDOOR.1 " ] || { ls -A "$dir"; return 1; }
}

enter_writes_back_the_time_left() {
  local dir
  dir=$(fixture enter --seconds 70000)
  scramble_reserved "$dir/SXDOOR.1"
  chmod 0640 "$dir/SXDOOR.1"
  cp "$dir/SXDOOR.1" "$CW_TMP/enter.orig"
  local start=$SECONDS
  STATUS=0
  { sleep 1.2; printf '\r'; } | "${DOOR[@]}" SYSTEM="$dir" "$CW_BIN" 1 >"$CW_TMP/out" 2>"$CW_TMP/err" || STATUS=$?
  [ "$STATUS" -eq 0 ] && [ ! -s "$CW_TMP/err" ] || { echo "exit $STATUS"; cat "$CW_TMP/err"; return 1; }
  only_time_left_changed "$CW_TMP/enter.orig" "$dir/SXDOOR.1" $((SECONDS - start + 1)) || return 1
  [ "$(stat -c %a "$dir/SXDOOR.1")" = 640 ] || { echo "mode $(stat -c %a "$dir/SXDOOR.1")"; return 1; }
}

# A BBS that leaves a longer SXDOOR.n gets the 1453-byte record back.
longer_door_file_comes_back_as_the_record() {
  local dir
  dir=$(fixture longdoor --seconds 900)
  dd if=/dev/urandom bs=47 count=1 status=none >>"$dir/SXDOOR.1"
  cp "$dir/SXDOOR.1" "$CW_TMP/longdoor.orig"
  headless "$CW_TMP/enter" "${DOOR[@]}" SYSTEM="$dir" "$CW_BIN" 1
  [ "$STATUS" -eq 0 ] || { echo "exit $STATUS"; return 1; }
  [ "$(stat -c %s "$dir/SXDOOR.1")" -eq 1453 ] || { echo "size $(stat -c %s "$dir/SXDOOR.1")"; return 1; }
  cmp <(head -c 368 "$CW_TMP/longdoor.orig") <(head -c 368 "$dir/SXDOOR.1") &&
    cmp <(head -c 1453 "$CW_TMP/longdoor.orig" | tail -c +373) <(tail -c +373 "$dir/SXDOOR.1")
}

cw_check "Alt-X: SXDOOR.n differs only in secondsLeft, mode kept" alt_x_writes_back_the_time_left
cw_check "Enter (no reason): SXDOOR.n differs only in secondsLeft, mode kept" enter_writes_back_the_time_left
cw_check "a longer SXDOOR.n is written back as the 1453-byte record" longer_door_file_comes_back_as_the_record

# --- Where the host files are found ------------------------------------------

# SXDOOR CAPTURE COMMAND...: a local session run headless, the caller pressing
# Enter at the prompt, ends in order: SXDOOR is replaced by a new 1453-byte
# file and the capture file holds what the caller saw.
session_runs() {
  local door=$1 capture=$2
  shift 2
  local inode
  inode=$(stat -c %i "$door") || return 1
  headless "$CW_TMP/enter" "$@"
  [ "$STATUS" -eq 0 ] && [ ! -s "$CW_TMP/err" ] || { echo "exit $STATUS"; cat "$CW_TMP/err"; return 1; }
  [ "$(stat -c %i "$door")" != "$inode" ] || { echo "$door was not rewritten"; return 1; }
  [ "$(stat -c %s "$door")" -eq 1453 ] || { echo "size $(stat -c %s "$door")"; return 1; }
  grep -q 'No reason!' "$capture" || { echo "capture: $(cat -v "$capture" 2>&1)"; return 1; }
}

PLAIN=$(fixture plain --capture)
cw_check "SYSTEM a Linux path" session_runs "$PLAIN/SXDOOR.1" "$PLAIN/SXCAP1.CAP" \
  "${DOOR[@]}" SYSTEM="$PLAIN" "$CW_BIN" 1
cw_check "SYSTEM a Linux path with a trailing slash" session_runs "$PLAIN/SXDOOR.1" "$PLAIN/SXCAP1.CAP" \
  "${DOOR[@]}" SYSTEM="$PLAIN/" "$CW_BIN" 1
cw_check "SYSTEM a DOS path on an unmapped drive" session_runs "$PLAIN/SXDOOR.1" "$PLAIN/SXCAP1.CAP" \
  "${DOOR[@]}" "SYSTEM=C:${PLAIN//\//\\}\\" "$CW_BIN" 1

mkdir -p "$F/drive"
DRIVE_BBS=$(fixture drive/BBS --capture --door-dir 'C:\BBS' --capture-dir 'C:\BBS')
for system in 'C:\BBS\' 'C:\BBS' 'c:\bbs\'; do
  cw_check "SYSTEM=$system, drive C mapped" session_runs "$DRIVE_BBS/SXDOOR.1" "$DRIVE_BBS/SXCAP1.CAP" \
    "${DOOR[@]}" CHIMEWELL_DRIVE_C="$F/drive" "SYSTEM=$system" "$CW_BIN" 1
done

lower_case_host_files() {
  local dir
  dir=$(fixture lower --capture)
  mv "$dir/CONFIG.1" "$dir/config.1"
  mv "$dir/SXDOOR.1" "$dir/sxdoor.1"
  session_runs "$dir/sxdoor.1" "$dir/SXCAP1.CAP" "${DOOR[@]}" SYSTEM="$dir" "$CW_BIN" 1 || return 1
  [ "$(ls -A "$dir" | sort | tr '\n' ' ')" = "SXCAP1.CAP config.1 sxdoor.1 " ] || { ls -A "$dir"; return 1; }
}
cw_check "a BBS that wrote config.1 and sxdoor.1" lower_case_host_files

longer_config() {
  local dir
  dir=$(fixture bigconfig --capture)
  dd if=/dev/urandom bs=2000 count=1 status=none >>"$dir/CONFIG.1"
  session_runs "$dir/SXDOOR.1" "$dir/SXCAP1.CAP" "${DOOR[@]}" SYSTEM="$dir" "$CW_BIN" 1
}
cw_check "a CONFIG.n longer than 10000 bytes" longer_config

# A read-only CONFIG.n works and stays as it was. Root may write any file, so
# as root the door runs as nobody (who may only read it) where that is possible.
read_only_config() {
  local dir as=() door=$CW_BIN
  dir=$(fixture readonly --capture)
  chmod 0444 "$dir/CONFIG.1"
  cp "$dir/CONFIG.1" "$CW_TMP/readonly.orig"
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
    local drop=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 0711 "$CW_TMP" "$F"
    chown -R 65534:65534 "$dir"
    door=$(cw_shared_copy "$CW_BIN") || return 1
    if "${drop[@]}" test -x "$door" -a -r "$dir/CONFIG.1" -a -w "$dir"; then
      # The test's run directory is root's: nobody's door serves its console
      # from one of its own.
      as=("${drop[@]}" env CHIMEWELL_RUN_DIR="$dir/run")
    else
      chown -R 0:0 "$dir"
    fi
  fi
  if ${as[@]+"${as[@]}"} sh -c ': >>"$1"' sh "$dir/CONFIG.1" 2>/dev/null; then
    echo "skip: the door's user may write CONFIG.1 here, so its read-only open is not exercised"
  fi
  session_runs "$dir/SXDOOR.1" "$dir/SXCAP1.CAP" ${as[@]+"${as[@]}"} "${DOOR[@]}" SYSTEM="$dir" "$door" 1 || return 1
  cmp "$CW_TMP/readonly.orig" "$dir/CONFIG.1" && [ "$(stat -c %a "$dir/CONFIG.1")" = 444 ]
}
cw_check "a read-only CONFIG.n" read_only_config

# --- Node 255 ------------------------------------------------------------------

node_255() {
  local dir spelling
  dir=$(fixture n255 --node 255 --capture)
  for spelling in 255 '$FF'; do
    session_runs "$dir/SXDOOR.255" "$dir/SXCAP255.CAP" "${DOOR[@]}" SYSTEM="$dir" "$CW_BIN" "$spelling" || return 1
  done
  [ "$(ls -A "$dir" | tr '\n' ' ')" = "CONFIG.255 SXCAP255.CAP SXDOOR.255 " ] || { ls -A "$dir"; return 1; }
  [ "$(grep -c 'No reason!' "$dir/SXCAP255.CAP")" -eq 2 ] || { echo "capture not appended to"; return 1; }
}
cw_check "node 255: CONFIG.255, SXDOOR.255, SXCAP255.CAP" node_255

cw_finish
