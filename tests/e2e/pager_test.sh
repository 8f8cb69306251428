#!/usr/bin/env bash
# The pager's outcomes in the real door on the sysop's terminal: the screens
# of an absent sysop, an empty reason, a page nobody answers and a page the
# sysop stops; the speaker's recording of the page against the pass
# schedule; the sysop's keys at the reason prompt carried back to the BBS in
# SXDOOR.n; and a caller short of time, warned and ended.
. "$(dirname "$0")/lib.sh"
cw_setup

CW_WAVTONES=${CHIMEWELL_WAVTONES:?CHIMEWELL_WAVTONES must name chimewell-wavtones}
Q=$(printf '%q' "$CW_BIN")
WAV="$CW_TMP/speaker.wav"
DOTS15=". . . . . . . . . . . . . . . "
CLOSING="Returning you to the board's main menu..."
# The apostrophe of these two is CP437 0xEF, drawn as U+2229.
NO_ANSWER="Sysop didn∩t answer your request, leave a comment instead!"
AWAY="Sysop ain∩t around, leave a comment instead!"
WARNING="Warning only 2 minutes left!!!"

# A local session on node 1 with fresh host files made with OPTIONS, the
# speaker recorded; nothing runs after the door, so its last screen and
# cursor stay as it left them.
start_door() {
  BBS="$CW_TMP/bbs$((++RUN))"
  cw_host_files "$BBS" "$@"
  "$CW_HOSTFILES" --show "$BBS" >"$BBS/before" || return 1
  touch -d '2000-01-01' "$BBS/SXDOOR.1"
  rm -f "$WAV" "$CW_TMP/started"
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER="wav:$WAV" -- "date +%s%N >$(printf '%q' "$CW_TMP/started"); exec $Q 1"
}
RUN=0

# Milliseconds since just before the door started: never less than the
# door's own clock has counted.
ms_since_start() { echo $((($(date +%s%N) - $(cat "$CW_TMP/started")) / 1000000)); }

# The screen from row ROW on holds the given lines, each compared whole.
rows_are() {
  local row=$1 line
  shift
  for line in "$@"; do
    [ "$(cw_row "$row")" = "$line" ] || { echo "row $row: [$(cw_row "$row")], expected [$line]"; return 1; }
    row=$((row + 1))
  done
}

# The door ended with 0, and rewrote SXDOOR.1 as one record.
ended_with_exit_0() {
  local status
  status=$(cw_wait_exit "${1:-10}") || return 1
  [ "$status" = 0 ] || { echo "exit status $status"; return 1; }
  [ "$BBS/SXDOOR.1" -nt "$BBS/before" ] || { echo "SXDOOR.1 was not written"; return 1; }
  local size
  size=$(stat -c %s "$BBS/SXDOOR.1")
  [ "$size" = 1453 ] || { echo "SXDOOR.1 is $size bytes"; return 1; }
}

# The recording holds no tone at all.
silent_recording() {
  local tones
  tones=$("$CW_WAVTONES" "$WAV") || return 1
  if awk '$3 != 0 { found = 1 } END { exit !found }' <<<"$tones"; then
    echo "tones in the recording:"
    echo "$tones"
    return 1
  fi
}

# The recording of a page of PASSES passes: silence until the page, then for
# each pass 125 Hz for 100 ms and 250 Hz until the next pass has waited
# 200 ms, and silence again once the page is over. A tone may run late (the
# recording is in real time and the machine may be busy), not short, beyond
# what finding its edges in the samples costs.
page_recording() {
  local passes=$1 tones
  tones=$("$CW_WAVTONES" "$WAV") || return 1
  # The schedule: pass k starts at s(k); the 125 Hz tone at s(k) + 200, the
  # 250 Hz tone at s(k) + 300, which is also s(k + 1). After the last pass
  # the tone stops at once, so its 250 Hz has no length.
  local expected="" k start=0 t125 t250
  for ((k = 1; k <= passes; k++)); do
    t125=$((start + 200))
    t250=$((start + 300))
    expected+="125 $t125 100"$'\n'
    [ "$k" -lt "$passes" ] && expected+="250 $t250 200"$'\n'
    start=$t250
  done
  if ! awk -v expected="$expected" '
    { start[NR] = $1; length_[NR] = $2; hz[NR] = $3 }
    function fail(message) { print message; bad = 1; exit 1 }
    END {
      if (bad) exit 1
      n = split(expected, lines, "\n") - 1
      for (i = 1; i <= n; i++) { split(lines[i], f, " "); ehz[i] = f[1]; eat[i] = f[2]; elen[i] = f[3] }
      if (NR < 3 || hz[1] != 0 || hz[NR] != 0) fail("no silence before and after the tones")
      if (length_[1] < 200) fail("only " length_[1] " ms of silence before the first tone")
      last = NR - 1
      # What is left of the 250 Hz of the last pass, if anything, is short.
      if (last - 1 == n + 1 && hz[last] == 250) {
        if (length_[last] > 150) fail("the tone went on " length_[last] " ms after the page")
        last--
      }
      if (last - 1 != n) fail((last - 1) " tones, " n " expected")
      origin = start[2] - eat[1]
      for (i = 1; i <= n; i++) {
        j = i + 1
        if (hz[j] != ehz[i]) fail("tone " i ": " hz[j] " Hz, " ehz[i] " Hz expected")
        if (length_[j] < elen[i] - 12 || length_[j] > elen[i] + 80)
          fail("tone " i " (" hz[j] " Hz): " length_[j] " ms, " elen[i] " ms expected")
        at = start[j] - origin
        if (at < eat[i] - 20 || at > eat[i] + 600)
          fail("tone " i " starts at " at " ms into the page, " eat[i] " ms expected")
        if (j > 2 && start[j] - (start[j - 1] + length_[j - 1]) > 2) fail("a gap before tone " i)
        sum[ehz[i]] += length_[j] - elen[i]
        count[ehz[i]]++
      }
      # One tone may be held up by a busy machine; all of them, on average, not.
      for (h in sum) {
        mean = sum[h] / count[h]
        if (mean < -8 || mean > 15) fail("the " h " Hz tones are " mean " ms off on average")
      }
    }' <<<"$tones"; then
    echo "recording (start_ms duration_ms hertz):"
    awk '{ print "  " $0 }' <<<"$tones"
    return 1
  fi
}

sysop_away() {
  start_door --away || return 1
  cw_wait_for "$CLOSING" || return 1
  ended_with_exit_0 || return 1
  rows_are 3 '      __/\______/\___' \
    '.---_/ ____ \_ .____/---------------.' \
    '| :.\________/____|  Chimewell 1.0b |' \
    "\`-----------------------------------'" \
    "$AWAY" "" "$CLOSING" "" || return 1
  [ "$(cw_cursor)" = "1 10 1" ] || { echo "cursor $(cw_cursor)"; return 1; }
  ! cw_screen | grep -q 'Reason' || { echo "a reason prompt"; return 1; }
  silent_recording
}

no_reason() {
  start_door || return 1
  cw_wait_for "Reason:" || return 1
  cw_keys Enter
  ended_with_exit_0 || return 1
  rows_are 7 "Reason:" "No reason!" "" "$CLOSING" "" || return 1
  silent_recording
}

# One run: the screen and the recording of a page nobody answers.
unanswered_page() {
  start_door || return 1
  cw_wait_for "Reason:" || return 1
  cw_keys -l 'the printer is on fire'
  cw_keys Enter
  cw_wait_for "Paging op!" 5 || return 1
  ended_with_exit_0 15 || return 1
  rows_are 7 "Reason: the printer is on fire" "Paging op!" "Status$DOTS15." "$NO_ANSWER" "" "$CLOSING" "" || return 1
  [ "$(cw_cursor)" = "1 13 1" ] || { echo "cursor $(cw_cursor)"; return 1; }
  page_recording 15
}

# A key stops the page: the line holds the dots so far with the blank after
# the last, nothing follows, and the tone stopped with the page.
stopped_page() {
  start_door || return 1
  cw_wait_for "Reason:" || return 1
  cw_keys -l 'x'
  cw_keys Enter
  cw_wait_for "Status. . " 5 || return 1
  cw_keys -l 'y'
  ended_with_exit_0 || return 1
  local line dots
  line=$(cw_row 9)
  [[ "$line" =~ ^Status((\. )*\.)$ ]] || { echo "row 9: [$line]"; return 1; }
  dots=$(tr -cd . <<<"${BASH_REMATCH[1]}" | wc -c)
  ((dots >= 2 && dots < 15)) || { echo "$dots dots: [$line]"; return 1; }
  # No final dot: that comes only with the no-answer text, and nothing
  # follows below (the rows checked next). What runs after the door starts
  # on the fresh line below the dots.
  [ "$(cw_cursor)" = "1 10 1" ] || { echo "cursor $(cw_cursor) after $dots dots"; return 1; }
  local row
  for row in $(seq 10 25); do
    [ -z "$(cw_row "$row")" ] || { echo "row $row: [$(cw_row "$row")]"; return 1; }
  done
  page_recording "$dots"
}

# The time left stored in SXDOOR.1 of the current run, into LEFT.
stored_seconds_left() {
  LEFT=$("$CW_HOSTFILES" --show "$BBS" | awk '$1 == "secondsLeft" { print $2 }')
  [[ "$LEFT" =~ ^-?[0-9]+$ ]] || { echo "secondsLeft: [$LEFT]"; return 1; }
}

# The panel's time left in minutes.
left_minutes() { cw_row 1 | sed -n 's/.*Left: *\([-0-9]*\).*/\1/p'; }

wait_for_left() {
  local want=$1 waited=0
  while [ "$(left_minutes)" != "$want" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 50 ] || { echo "Left: $(left_minutes), expected $want"; return 1; }
  done
}

wait_for_empty_row() {
  local waited=0
  while [ -n "$(cw_row "$1")" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 50 ] || { echo "row $1 still: $(cw_row "$1")"; return 1; }
  done
}

# Each key's change is seen on the panel before the next is pressed; after
# Alt-H the BBS finds exactly the changed fields changed in SXDOOR.1.
# 3630 seconds keep the minutes shown away from a change of minute.
sysop_keys_reach_sxdoor() {
  start_door --seconds 3630 || return 1
  cw_wait_for "Flags:[AsCqf" || return 1
  local seen
  seen=$(ms_since_start)  # the door's clock runs from before this
  local key flags
  for key in "M-s ASCqf" "M-f ASCqF" "M-c AScqF" "M-q AScQF" "M-a aScQF"; do
    cw_keys "${key%% *}"
    flags=${key#* }
    cw_wait_for "Flags:[$flags" 5 || { echo "after ${key%% *}"; return 1; }
  done
  wait_for_left 60 || return 1
  cw_keys PPage
  wait_for_left 65 || return 1
  cw_keys PPage
  wait_for_left 70 || return 1
  cw_keys NPage
  wait_for_left 65 || return 1
  cw_keys F10
  wait_for_empty_row 1 || return 1
  wait_for_empty_row 2 || return 1
  # Long enough for the stored time to show it was counted down.
  local short=$((2100 - ($(ms_since_start) - seen)))
  [ $short -le 0 ] || sleep "$(awk -v ms=$short 'BEGIN { printf "%.3f", ms / 1000 }')"
  # ... and stops after this: it has counted at least these whole seconds.
  local least=$((($(ms_since_start) - seen) / 1000 - 1))
  [ $least -ge 0 ] || least=0
  cw_keys M-h
  ended_with_exit_0 || return 1
  local elapsed=$((($(ms_since_start) + 999) / 1000))
  [ -e "$BBS/SXCAP1.CAP" ] || { echo "no SXCAP1.CAP after Alt-Q"; return 1; }
  "$CW_HOSTFILES" --show "$BBS" >"$BBS/after" || return 1
  local changes
  changes=$(diff "$BBS/before" "$BBS/after" | grep '^[<>]' | grep -v 'secondsLeft' | tr -s ' ')
  local want="< statusFlagS 0
< sysopAvailable 1
< statusLineOn 1
< captureOn 0
< statusFlagF 0
> statusFlagS 1
> sysopAvailable 0
> statusLineOn 0
> captureOn 1
> statusFlagF 1"
  [ "$changes" = "$want" ] || { echo "changed fields:"; diff "$BBS/before" "$BBS/after"; return 1; }
  stored_seconds_left || return 1
  ((LEFT <= 3930 - least && LEFT >= 3930 - elapsed)) ||
    { echo "secondsLeft $LEFT after $elapsed s with +300"; return 1; }
}

# With 122 seconds the warning comes two seconds in, once; the time left
# reaches SXDOOR.1 after Alt-H.
warning_at_two_minutes() {
  start_door --seconds 122 || return 1
  cw_wait_for "Reason:" || return 1
  ! cw_screen | grep -qF "$WARNING" || { echo "warned at $(ms_since_start) ms"; return 1; }
  cw_wait_for "$WARNING" 8 || return 1
  local at
  at=$(ms_since_start)
  [ "$at" -ge 1900 ] || { echo "warned after $at ms"; return 1; }
  # The lone LF at its end moves nothing on the local screen.
  rows_are 7 "Reason:" "$WARNING" "" || return 1
  [ "$(cw_cursor)" = "1 9 1" ] || { echo "cursor $(cw_cursor)"; return 1; }
  sleep 1.2  # a few more refreshes of the time: no second warning
  [ "$(cw_screen | grep -cF "$WARNING")" = 1 ] || { cw_screen; return 1; }
  cw_keys M-h
  ended_with_exit_0 || return 1
  local elapsed=$((($(ms_since_start) + 999) / 1000))
  stored_seconds_left || return 1
  ((LEFT <= 120 && LEFT >= 122 - elapsed)) || { echo "secondsLeft $LEFT after $elapsed s"; return 1; }
}

# With 3 seconds the warning comes at once and the session ends by itself
# when they are used up, leaving no time.
time_runs_out() {
  start_door --seconds 3 || return 1
  cw_wait_for "$WARNING" 5 || return 1
  ended_with_exit_0 12 || return 1
  local ms
  ms=$(ms_since_start)
  [ "$ms" -ge 2900 ] || { echo "ended after $ms ms"; return 1; }
  rows_are 7 "Reason:" "$WARNING" "" || return 1
  stored_seconds_left || return 1
  ((LEFT <= 0 && LEFT >= -1)) || { echo "secondsLeft $LEFT"; return 1; }
}

cw_check "sysop away: away text, blank line, closing line, no prompt, no tone" sysop_away
cw_check "Enter at once: no reason, no tone" no_reason
cw_check "unanswered page: fifteen dots, no-answer text; recorded tone schedule" unanswered_page
cw_check "page stopped by a key: the dots so far and nothing more; tone stopped" stopped_page
cw_check "sysop keys at the prompt reach SXDOOR.1; Alt-H ends with 0" sysop_keys_reach_sxdoor
cw_check "two-minute warning once, two seconds into 122" warning_at_two_minutes
cw_check "three seconds: warned, then ended by the time limit" time_runs_out
cw_finish
