#!/usr/bin/env bash
# The sysop's status panel and the sysop chat on a real terminal: every field
# of the panel in its columns and colours, F10 hiding and showing it, the
# toggle keys redrawing the flags, the blinking name of a pending page, and a
# chat opened with F1 at the reason prompt and ended by EXIT, ESC or F1, with
# the page going on afterwards, the flags written back and the chat's bytes in
# the capture file.
. "$(dirname "$0")/lib.sh"
cw_setup

BBS="$CW_TMP/bbs"
Q=$(printf '%q' "$CW_BIN")

NAME='Maximiliana Wolfensteinhausen-Ruiz'  # 34 characters, 28 shown
INFO='Lower Vexington, Node Seven'
PANEL_OPTIONS=(--name "$NAME" --info "$INFO" --conferences xyzw --security 7 --seconds 779
  --uploads 1234.6 6 --downloads 98765.4 -3 --flag-s --colours 14 4 13)
# Yellow (14) on red (4), and light magenta (13) blinking for a pending page,
# as a 256-colour terminal shows them.
STATUS_STYLE='93;41'
ALERT_STYLE='5;95;41'
HIDDEN_STYLE='30;40'

# The panel's rows for those options with the flags given, trailing blanks
# cut as the screen text has them.
panel_row1() {
  printf '%-28.28s %-12s %-17s %-14s %5s' "$NAME" 'SecLvl:[7  ]' 'Left: 12' "Flags:[$1-]" '412kb' | sed 's/ *$//'
}
panel_row2() {
  printf '%-28.28s %-12s %-19s%-19s' "$INFO" 'CnfAxs:[XYZ]' 'UL:1235(6)' 'DL:98765(-3)' | sed 's/ *$//'
}

# A local session on node 1 waiting at the reason prompt, with fresh host
# files made with the options given; a memory pool of 412,345 bytes.
start_door() {
  rm -rf "$BBS"
  cw_host_files "$BBS" "$@"
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none CHIMEWELL_HEAP_BYTES=412345 -- "$Q 1"
  cw_wait_for "Reason:"
}

# FIELD of the SXDOOR.1 the door left.
door_field() { "$CW_HOSTFILES" --show "$BBS" | awk -v f="$1" '$1 == f { print $2 }'; }

# The checks of the screen allow the terminal a moment to show what the door
# has drawn: the door draws at a bounded rate while it is busy, so one part of
# a change can reach the screen before the rest.
settled() {
  local tries=30
  while ! "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.1
  done
}

row_is() { [ "$(cw_row "$1")" = "$2" ]; }
styles_are() { [ "$(cw_style_runs "$1")" = "$2" ]; }
cursor_is() { [ "$(cw_cursor)" = "$1" ]; }

expect_row() {
  settled row_is "$1" "$2" || { printf 'row %s:\n  got  [%s]\n  want [%s]\n' "$1" "$(cw_row "$1")" "$2"; return 1; }
}

expect_styles() {
  settled styles_are "$1" "$2" ||
    { printf 'colours of row %s:\n%s\nwanted:\n%s\n' "$1" "$(cw_style_runs "$1")" "$2"; return 1; }
}

expect_cursor() {
  settled cursor_is "$1" || { echo "cursor at $(cw_cursor), wanted $1"; return 1; }
}

expect_field() {
  local got
  got=$(door_field "$1")
  [ "$got" = "$2" ] || { echo "SXDOOR.1 $1 is '$got', wanted '$2'"; return 1; }
}

panel_fields_columns_and_colours() {
  start_door "${PANEL_OPTIONS[@]}" || return 1
  expect_row 1 "$(panel_row1 ASCqf)" && expect_row 2 "$(panel_row2)" || return 1
  # Every cell of both rows, the gaps between the fields included.
  expect_styles 1 "1-80 $STATUS_STYLE" && expect_styles 2 "1-80 $STATUS_STYLE" || return 1
  # The window starts below the panel.
  expect_row 3 '      __/\______/\___' && expect_cursor "9 7 1"
}

f10_hides_and_shows_the_panel() {
  start_door "${PANEL_OPTIONS[@]}" || return 1
  cw_keys -l 'ab'
  cw_wait_for 'Reason: ab' 3 || return 1
  expect_cursor "11 7 1" || return 1
  cw_keys F10
  cw_wait_for_row 1 '' 3 || return 1
  expect_row 2 '' && expect_styles 1 "1-80 $HIDDEN_STYLE" && expect_styles 2 "1-80 $HIDDEN_STYLE" || return 1
  expect_cursor "11 7 1" && expect_row 7 'Reason: ab' || return 1
  # Echo goes on where the cursor stands; the clock does not repaint the
  # hidden panel.
  cw_keys -l 'c'
  cw_wait_for 'Reason: abc' 3 || return 1
  sleep 1.2
  expect_row 1 '' && expect_styles 1 "1-80 $HIDDEN_STYLE" || return 1
  cw_keys F10
  cw_wait_for_row 1 "$(panel_row1 ASCqf)" 3 || return 1
  expect_row 2 "$(panel_row2)" && expect_styles 1 "1-80 $STATUS_STYLE" && expect_styles 2 "1-80 $STATUS_STYLE" || return 1
  expect_cursor "12 7 1" && expect_row 3 '      __/\______/\___' || return 1
  cw_keys -l 'd'
  cw_wait_for 'Reason: abcd' 3 || return 1
  expect_cursor "13 7 1" || return 1
  # Hidden once more, and so it goes back to the BBS.
  cw_keys F10
  cw_wait_for_row 1 '' 3 || return 1
  cw_keys M-x
  [ "$(cw_wait_exit 5)" = 0 ] && expect_field statusLineOn 0
}

toggle_keys_redraw_the_flags() {
  start_door "${PANEL_OPTIONS[@]}" || return 1
  local step key flags
  for step in M-c:AScqf M-s:Ascqf M-f:AscqF M-q:AscQF M-a:ascQF; do
    key=${step%%:*} flags=${step#*:}
    cw_keys "$key"
    cw_wait_for "Flags:[$flags-]" 2 || { echo "after $key"; return 1; }
    expect_row 1 "$(panel_row1 "$flags")" && expect_styles 1 "1-80 $STATUS_STYLE" || return 1
  done
  cw_keys M-x
  [ "$(cw_wait_exit 5)" = 0 ] || return 1
  expect_field sysopAvailable 0 && expect_field statusFlagS 0 && expect_field statusFlagF 1 &&
    expect_field captureOn 1 && [ -f "$BBS/SXCAP1.CAP" ]
}

pending_page_blinks_the_name() {
  start_door "${PANEL_OPTIONS[@]}" --page-pending || return 1
  expect_row 1 "$(panel_row1 ASCqf)" || return 1
  expect_styles 1 "1-28 $ALERT_STYLE
29-80 $STATUS_STYLE" && expect_styles 2 "1-80 $STATUS_STYLE"
}

# What the caller is sent for a run of pieces, each "C" and a coded text
# (the door's own texts, @X colour codes turned into ANSI sequences by the
# background and foreground tables) or "R" and a raw text (echo, chat).
caller_bytes() {
  perl -e '
    my %bg = (0 => "[0m", 1 => "[0;34;44m", 2 => "[0;34;42m", 3 => "[0;34;46m",
              4 => "[0;34;41m", 5 => "[0;34;45m", 6 => "[0;34;43m", 7 => "[0;34;47m");
    my %fg = (0 => "[30m", 1 => "[34m", 2 => "[32m", 3 => "[36m", 4 => "[31m", 5 => "[35m",
              6 => "[33m", 7 => "[37m", 8 => "[1;30m", 9 => "[1;34m", A => "[1;32m",
              B => "[1;36m", C => "[1;31m", D => "[1;35m", E => "[1;33m", F => "[0;1m");
    my $sent = "";  # the background last sent: none yet
    for my $piece (@ARGV) {
      my ($kind, $text) = (substr($piece, 0, 1), substr($piece, 1));
      if ($kind eq "R") { print $text; next; }
      while (length $text) {
        if ($text =~ s/^\@[Xx](.)(.)//s) {
          my ($b, $f) = ($1, $2);
          if ($b ne $sent && exists $bg{$b}) { $sent = $b; print "\e$bg{$b}"; }
          if (exists $fg{$f}) { print "\e$fg{$f}"; $sent = " " if $f =~ /^[A-F]$/; }
        } else {
          $text =~ s/^(.)//s;
          print $1;
        }
      }
    }' -- "$@"
}

LOGO=(
  'C      @X03__/@X05\@X03______/@X05\@X03___'$'\r\n'
  'C@X01.---@X03_/ @X05____@X03 @X05\@X03_ @X05.____/@X01---------------.'$'\r\n'
  'C@X01| @X02:.@X03\@X05________/____|  @X07Chimewell 1.0b@X01 |'$'\r\n'
  'C@X01`-----------------------------------'"'"'@X07'$'\r\n'
)
# The logo, the reason prompt with "help me" typed, the chat with "hi there"
# typed in it, then the ending given.
chat_pieces() {
  local ending=$1
  PIECES=("${LOGO[@]}" 'C@X07Reason@X03: @X07' 'Rhelp me'
    $'C\r\n\nThis is Sysop, How can I help you?\r\n' 'C@X02' 'Rhi there' $'R\r\n')
  case $ending in
    exit) PIECES+=('ReXiT' $'R\r\n' $'C\r\n\n@X07Ending Chat.\r\n') ;;
    *) PIECES+=($'C\r\n\nEnding Chat.\r\n') ;;
  esac
  PIECES+=($'C@X07Paging op!\r\n' 'C@X07Status@X03')
}

# F1 at the reason prompt after "help me" (the name blinking for the pending
# page until the chat starts), "hi there" typed in the chat, then the ending:
# exit ("eXiT" and Enter), esc or f1. The page then runs with the reason
# typed before the chat.
chat_from_the_reason_prompt() {
  local ending=$1
  start_door "${PANEL_OPTIONS[@]}" --page-pending --capture || return 1
  expect_styles 1 "1-28 $ALERT_STYLE
29-80 $STATUS_STYLE" || return 1
  cw_keys -l 'help me'
  cw_wait_for 'Reason: help me' 3 || return 1
  cw_keys F1
  cw_wait_for 'This is Sysop, How can I help you?' 3 || return 1
  expect_row 8 'This is Sysop, How can I help you?' || return 1
  # The start of the chat clears the pending page and redraws the panel.
  expect_styles 1 "1-80 $STATUS_STYLE" && expect_row 1 "$(panel_row1 ASCQf)" || return 1
  # The sysop's text in green.
  cw_keys -l 'hi there'
  cw_wait_for_row 9 'hi there' 3 || return 1
  expect_styles 9 '1-8 32;40
9-80 37;40' || return 1
  cw_keys Enter
  local end_row
  case $ending in
    exit)
      cw_keys -l 'eXiT'
      cw_wait_for_row 10 'eXiT' 3 || return 1
      cw_keys Enter
      end_row=12
      ;;
    esc) cw_keys Escape; end_row=11 ;;
    f1) cw_keys F1; end_row=11 ;;
  esac
  cw_wait_for 'Ending Chat.' 3 || return 1
  expect_row "$end_row" 'Ending Chat.' || return 1
  # EXIT sets grey again; after ESC or F1 the chat's colour stays.
  if [ "$ending" = exit ]; then
    expect_styles "$end_row" '1-80 37;40' || return 1
  else
    expect_styles "$end_row" '1-12 32;40
13-80 37;40' || return 1
  fi
  # The reason typed before the chat pages the sysop.
  cw_wait_for_row $((end_row + 1)) 'Paging op!' 3 || return 1
  chat_pieces "$ending"
  local expected="$CW_TMP/expected.cap" capture="$BBS/SXCAP1.CAP"
  if [ "$ending" = exit ]; then
    # The whole page: fifteen passes, the no-answer text and a blank line.
    local passes=15
    while [ $passes -gt 0 ]; do PIECES+=('C. ') passes=$((passes - 1)); done
    PIECES+=($'C.\r\n' $'C@X07Sysop didn\xEFt answer your request, leave a comment instead!\r\n' $'C\r\n')
    cw_wait_for "Sysop didn" 10 || return 1
    [ "$(cw_wait_exit 5)" = 0 ] || return 1
    caller_bytes "${PIECES[@]}" >"$expected"
    # Then the closing line, one line of its own, and nothing more.
    local size
    size=$(stat -c %s "$expected")
    cmp -n "$size" "$expected" "$capture" || { od -c "$capture" | tail -20; return 1; }
    tail -c +$((size + 1)) "$capture" | perl -0777 -ne 'exit(/\A[^\r\n]+\r\n\z/ ? 0 : 1)' ||
      { echo "after the no-answer text:"; tail -c +$((size + 1)) "$capture" | od -c; return 1; }
  else
    # A key at the local keyboard stops the page after its first dots.
    cw_wait_for 'Status. ' 5 || return 1
    cw_keys -l 'q'
    [ "$(cw_wait_exit 5)" = 0 ] || return 1
    caller_bytes "${PIECES[@]}" >"$expected"
    local size
    size=$(stat -c %s "$expected")
    cmp -n "$size" "$expected" "$capture" || { od -c "$capture" | tail -20; return 1; }
    tail -c +$((size + 1)) "$capture" | perl -0777 -ne 'exit(/\A(\. )+\z/ ? 0 : 1)' ||
      { echo "after the status label:"; tail -c +$((size + 1)) "$capture" | od -c; return 1; }
  fi
  expect_field chatStarted 1 && expect_field pagePending 0
}

cw_check "panel: every field in its columns, the status colours" panel_fields_columns_and_colours
cw_check "panel: F10 hides and shows it, cursor on the same row" f10_hides_and_shows_the_panel
cw_check "panel: Alt-C, Alt-S, Alt-F, Alt-Q, Alt-A redraw the flags" toggle_keys_redraw_the_flags
cw_check "panel: a pending page blinks the name in the alert colour" pending_page_blinks_the_name
cw_check "chat from the reason prompt, ended by eXiT" chat_from_the_reason_prompt exit
cw_check "chat from the reason prompt, ended by ESC" chat_from_the_reason_prompt esc
cw_check "chat from the reason prompt, ended by F1" chat_from_the_reason_prompt f1
cw_finish
