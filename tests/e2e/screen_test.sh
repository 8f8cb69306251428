#!/usr/bin/env bash
# What the sysop sees of the door on the terminal: the colour of every PC
# text attribute, the code page 437 glyph of every byte on each way text
# reaches the local screen, and the hardware cursor where the door puts it.
#
# Text reaches the screen in three ways, each tried here:
# - coded output (the door's texts and the sysop's macros) goes straight into
#   video memory; of the control bytes it acts on 01h (pause), 08h, 0Ah and
#   0Dh, every other byte shows as its glyph (BEL and ESC included);
# - the status panel goes straight into video memory and acts on nothing, so
#   it shows all control bytes;
# - echo of what is typed goes through the local ANSI interpreter and the
#   console, which act on the control bytes; a typed control key is never
#   echoed, so this way shows the bytes 80h to FFh (typed as UTF-8, which
#   the terminal's keyboard decodes back to code page 437).
. "$(dirname "$0")/lib.sh"
cw_setup
export LC_ALL=C.UTF-8

BBS="$CW_TMP/bbs"
Q=$(printf '%q' "$CW_BIN")

# --- Expectations, written from the PC's definitions ---

# PC colours 0-7 (black, blue, green, cyan, red, magenta, brown, light grey)
# as the terminal's colours (black, red, green, yellow, blue, magenta, cyan,
# white); 8-15 are their bright forms, the terminal's 8-15.
PC_TO_TERMINAL=(0 4 2 6 1 5 3 7)
expected_colours() {  # ATTRIBUTE -> "FG BG FLAGS" as cw_read_cells gives them
  local a=$1
  local fg=$((PC_TO_TERMINAL[a & 7] + (a & 8))) bg=${PC_TO_TERMINAL[(a >> 4) & 7]}
  local flags=-
  [ $((a & 0x80)) -ne 0 ] && flags=k
  echo "$fg $bg $flags"
}

bytes_text() {  # VARIABLE BYTE...: sets VARIABLE to the bytes themselves
  local -n into=$1
  local b one
  shift
  into=""
  for b in "$@"; do
    printf -v one '\\x%02x' "$b"
    printf -v one "$one"
    into+=$one
  done
}

# The glyphs of the control range 01h-1Fh and of 7Fh in the PC's character
# set, and 80h-FFh as iconv's code page 437 has them.
CONTROL_GLYPHS="☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
declare -A GLYPH=()
for ((b = 1; b < 32; b++)); do GLYPH[$b]=${CONTROL_GLYPHS:b-1:1}; done
GLYPH[127]="⌂"
bytes_text HIGH_BYTES $(seq 128 255)
HIGH_GLYPHS=$(printf '%s' "$HIGH_BYTES" | iconv -f CP437 -t UTF-8) || {
  echo "iconv cannot convert from CP437" >&2
  exit 1
}
[ ${#HIGH_GLYPHS} -eq 128 ] || { echo "iconv gave ${#HIGH_GLYPHS} characters for 128 bytes" >&2; exit 1; }
for ((b = 128; b < 256; b++)); do GLYPH[$b]=${HIGH_GLYPHS:b-128:1}; done

# Compares the cells of ROW from COLUMN on with the glyphs of the BYTEs;
# with COLOURS ("FG BG FLAGS") given, their colours too. Names each wrong cell.
check_glyphs() {
  local row=$1 col=$2 colours=$3 b cell want bad=0
  shift 3
  for b in "$@"; do
    cell=${CW_CELL[$row,$col]:-}
    want="${GLYPH[$b]}"
    if [ "${cell:${#cell}-1}" != "$want" ] ||
      { [ -n "$colours" ] && [ "${cell% *}" != "$colours" ]; }; then
      printf 'row %d column %d, byte %02Xh: shows "%s", expected "%s"%s\n' "$row" "$col" "$b" "$cell" \
        "$want" "${colours:+ in $colours}"
      bad=$((bad + 1))
    fi
    col=$((col + 1))
  done
  [ $bad -eq 0 ]
}

start_door() {  # ENV... : a local session at the reason prompt
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none "$@" -- "TERM=tmux-256color $Q 1; echo EXIT:\$?"
  cw_wait_for "Reason:"
}

# Macro keys: 1-10 are Shift-F1..F10, 11-20 Ctrl-F1..F10.
macro_key() { [ "$1" -le 10 ] && echo "S-F$1" || echo "C-F$(($1 - 10))"; }

HEX_DIGITS=0123456789ABCDEF

# --- Colours ---

# Every foreground on every background through coded output: one macro per
# background and half of the foregrounds, each colour code followed by its
# foreground's digit and the macro by a line end, all sent from a chat (where
# a macro does not end the input).
colour_macros=()
for ((bg = 0; bg < 8; bg++)); do
  for half in 0 8; do
    text=""
    for ((fg = half; fg < half + 8; fg++)); do text+="@X$bg${HEX_DIGITS:fg:1}${HEX_DIGITS:fg:1}"; done
    colour_macros+=(--macro $((${#colour_macros[@]} / 3 + 1)) "$text"$'\r\n')
  done
done

# A chat with the 16 colour macros on rows 9 to 24, read into CW_CELL. After
# each macro the cursor stands at the start of the next row, shown.
show_colour_macros() {  # ENV...
  cw_host_files "$BBS" "${colour_macros[@]}" || return 1
  start_door "$@" || return 1
  cw_keys F1
  cw_wait_for "This is Sysop, How can I help you?" 3 || return 1
  local k
  for ((k = 1; k <= 16; k++)); do
    cw_keys "$(macro_key $k)"
    cw_wait_cursor "1 $((9 + k)) 1" 3 || { echo "after macro $k"; return 1; }
  done
  cw_read_cells
}

colour_cell() {  # ATTRIBUTE -> what cw_read_cells has for its cell
  local a=$1
  echo "${CW_CELL[$((9 + (a >> 4) * 2 + (a & 15) / 8)),$(((a & 7) + 1))]:-}"
}

every_foreground_on_every_background() {
  show_colour_macros || return 1
  local a want cell bad=0
  for ((a = 0; a < 128; a++)); do
    want="$(expected_colours $a) ${HEX_DIGITS:a & 15:1}"
    cell=$(colour_cell $a)
    if [ "$cell" != "$want" ]; then
      printf 'attribute %02Xh: "%s", expected "%s"\n' $a "$cell" "$want"
      bad=$((bad + 1))
    fi
  done
  [ $bad -eq 0 ]
}

# The attributes a monochrome adapter defines, as the terminal shows them:
# ATTRIBUTE and "FG BG FLAGS", or "blank" for the ones that show nothing.
MONOCHROME_CASES=(
  "07 7 0 -"   # normal
  "0F 15 0 -"  # intense
  "01 7 0 u"   # underlined
  "09 15 0 u"  # intense and underlined
  "70 0 7 -"   # reverse
  "00 blank"
  "08 blank"
)

monochrome_attributes() {
  show_colour_macros CHIMEWELL_ADAPTER=mda || return 1
  local entry a want cell bad=0
  for entry in "${MONOCHROME_CASES[@]}"; do
    a=$((16#${entry%% *}))
    want="${entry#* } ${HEX_DIGITS:a & 15:1}"
    cell=$(colour_cell $a)
    if [ "${entry#* }" = blank ]; then
      # Nothing but the black background shows.
      [[ $cell == *" 0 -  " ]] && continue
    elif [ "$cell" = "$want" ]; then
      continue
    fi
    printf 'attribute %02Xh: "%s", expected "%s"\n' $a "$cell" "$want"
    bad=$((bad + 1))
  done
  [ $bad -eq 0 ]
}

# Blink: the status panel is written in its configured colours as they
# stand, the attribute being background * 16 + foreground cut to a byte, so a
# background above 7 sets the blink bit. (The name blinking in the alert
# colour while a page is pending is checked with the glyphs below.)
panel_colours() {  # FG BG: checks the name and the SecLvl field
  local attribute=$((($2 * 16 + $1) & 255)) name field
  cw_host_files "$BBS" --colours "$1" "$2" 12 --name "Blinking Caller" || return 1
  start_door || return 1
  cw_read_cells || return 1
  name=${CW_CELL[1,1]:-}
  field=${CW_CELL[1,30]:-}
  [ "$name" = "$(expected_colours $attribute) B" ] && [ "$field" = "$(expected_colours $attribute) S" ] ||
    { printf 'panel in attribute %02Xh: name "%s", SecLvl "%s"\n' $attribute "$name" "$field"; return 1; }
}

# --- Glyphs ---

CONTROL_BYTES=($(seq 1 31) 127)
CODED_BYTES=()  # what coded output shows as glyphs
for b in $(seq 1 31) $(seq 127 255); do
  case $b in 1 | 8 | 10 | 13) ;; *) CODED_BYTES+=("$b") ;; esac
done
NAME_BYTES=("${CONTROL_BYTES[@]:0:28}")
INFO_BYTES=("${CONTROL_BYTES[@]:28}" $(seq 128 151))

glyph_host_files() {
  local name info m1 m2 m3
  bytes_text name "${NAME_BYTES[@]}"
  bytes_text info "${INFO_BYTES[@]}"
  bytes_text m1 "${CODED_BYTES[@]:0:52}"
  bytes_text m2 "${CODED_BYTES[@]:52:52}"
  bytes_text m3 "${CODED_BYTES[@]:104}"
  cw_host_files "$BBS" --page-pending --colours 0 4 9 --name "$name" --info "$info" \
    --macro 1 "$m1"$'\r\n' --macro 2 "$m2"$'\r\n' --macro 3 "$m3"$'\r\n'
}

# The status panel: the name in the alert colour with the blink bit, as the
# page is pending (light blue on red, C9h), the rest in the panel's black on
# red (40h).
glyphs_of_the_status_panel() {
  glyph_host_files && start_door || return 1
  cw_read_cells || return 1
  local ok=0
  check_glyphs 1 1 "$(expected_colours $((4 * 16 + 9 + 128)))" "${NAME_BYTES[@]}" || ok=1
  check_glyphs 2 1 "$(expected_colours $((4 * 16)))" "${INFO_BYTES[@]}" || ok=1
  return $ok
}

# Coded output: three macros of 52 glyphs each, rows 9 to 11 of a chat; then
# every byte from 80h typed in the chat and echoed, 80 on row 12 and 48 on
# row 13, the cursor after the last. The chat also clears the pending page,
# so the name stops blinking.
glyphs_of_macros_and_echo() {
  glyph_host_files && start_door || return 1
  cw_keys F1
  cw_wait_for "This is Sysop, How can I help you?" 3 || return 1
  local k
  for k in 1 2 3; do
    cw_keys "$(macro_key $k)"
    cw_wait_cursor "1 $((9 + k)) 1" 3 || { echo "after macro $k"; return 1; }
  done
  cw_keys -l "$HIGH_GLYPHS"
  cw_wait_cursor "49 13 1" 5 || return 1
  cw_read_cells || return 1
  local ok=0 chat_green
  chat_green=$(expected_colours 2)
  check_glyphs 9 1 "" "${CODED_BYTES[@]:0:52}" || ok=1
  check_glyphs 10 1 "" "${CODED_BYTES[@]:52:52}" || ok=1
  check_glyphs 11 1 "" "${CODED_BYTES[@]:104}" || ok=1
  check_glyphs 12 1 "$chat_green" $(seq 128 207) || ok=1
  check_glyphs 13 1 "$chat_green" $(seq 208 255) || ok=1
  check_glyphs 1 1 "$(expected_colours $((4 * 16)))" "${NAME_BYTES[@]}" || ok=1
  return $ok
}

# --- Cursor ---

# The door hides the cursor only while it writes a coded text; in a local
# session nothing in that stretch waits or draws the screen, so the sysop
# never sees it hidden. What is seen is checked: the cursor shown where the
# door put it, wherever the door waits (after each macro and the echo above,
# and here).
# A pause inside a macro shows the cursor after the pause prompt while the
# door waits; the prompt is erased and the macro goes on where it began. The
# rest of the reason ("x") then pages, the cursor after the last dot.
cursor_at_pause_and_page() {
  cw_host_files "$BBS" --macro 1 $'Before\x01After' || return 1
  cw_run SYSTEM="$BBS" CHIMEWELL_SPEAKER=none -- \
    "TERM=tmux-256color $Q 1; st=\$?; read -r -t 5 -n 1 k; echo \"EXIT:\$st KEY:[\$k]\""
  cw_wait_for "Reason:" || return 1
  cw_wait_cursor "9 7 1" || return 1
  cw_keys -l x
  cw_wait_cursor "10 7 1" || return 1
  cw_keys S-F1
  cw_wait_for_row 7 "Reason: xBefore(Pause)...Space to Resume:" 3 || return 1
  cw_wait_cursor "43 7 1" || return 1
  cw_keys Space
  cw_wait_for_row 7 "Reason: xBeforeAfterPaging op!" 3 || return 1
  cw_wait_for "Status. . ." 5 || return 1
  # The row and the cursor read between two dots.
  local try before after text
  for ((try = 0; try < 20; try++)); do
    before=$(cw_cursor)
    text=$(cw_row 8)
    after=$(cw_cursor)
    [ "$before" = "$after" ] && [ "$after" = "$((${#text} + 2)) 8 1" ] && break
  done
  [ "$before" = "$after" ] && [ "$after" = "$((${#text} + 2)) 8 1" ] ||
    { echo "during the page: row 8 \"$text\", cursor $after"; return 1; }
  cw_keys -l q
  cw_wait_for "EXIT:0 KEY:[q]" 5
}

cw_check "coded output: 16 foregrounds on 8 backgrounds, cursor after each macro" \
  every_foreground_on_every_background
cw_check "monochrome display: normal, intense, underlined, reverse, blank" monochrome_attributes
cw_check "status panel: background above 7 blinks (D6h)" panel_colours 6 13
cw_check "status panel: all control bytes and 80h-97h; name blinking on a pending page (C9h)" \
  glyphs_of_the_status_panel
cw_check "macros: every byte but 01h, 08h, 0Ah, 0Dh; echo: 80h-FFh; cursor after echo" \
  glyphs_of_macros_and_echo
cw_check "cursor at the pause prompt and during the page" cursor_at_pause_and_page
cw_finish
