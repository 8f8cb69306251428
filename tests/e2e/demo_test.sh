#!/usr/bin/env bash
# scripts/demo.sh as a newcomer runs it (on the binaries already built): the
# words before the session, the speaker it uses named, the session itself,
# and the SXDOOR.1 it prints at the end.
. "$(dirname "$0")/lib.sh"
cw_setup
SRC=${CHIMEWELL_SOURCE_DIR:?CHIMEWELL_SOURCE_DIR must name the source tree}
BUILD=$(dirname "$CW_BIN")
DEMO="CHIMEWELL_BUILD_DIR=$(printf '%q' "$BUILD") bash $(printf '%q' "$SRC/scripts/demo.sh")"

# The door's own prompt, once it has drawn over the demo's words (which
# mention "Reason:" too); a key typed before that would meet the terminal
# still in its cooked modes.
wait_for_the_prompt() {
  cw_wait_for "SecLvl:" 10 && cw_wait_for "Reason:" 10
}

demo_explains_then_pages() {
  cw_run -- "unset CHIMEWELL_SPEAKER; $DEMO" || return 1
  cw_wait_for "Press Enter to start" 10 || return 1
  local text
  text=$(cw_screen)
  local want
  for want in 'At "Reason:" type why' 'press Enter' 'Press any key to stop it' 'left unread' \
    'F1     chat' 'F10    show or hide' 'Alt-C' 'Alt-X  end the session' \
    'Speaker: CHIMEWELL_SPEAKER=bell, the terminal' 'prints SXDOOR.1 as the door wrote it back'; do
    grep -qF -- "$want" <<<"$text" || { echo "missing: $want"; cw_screen; return 1; }
  done
  cw_keys Enter
  wait_for_the_prompt || return 1
  cw_keys -l 'testing the demo'
  cw_keys Enter
  cw_wait_for ". . " 10 || return 1
  cw_keys -l x
  cw_wait_for "SXDOOR.1 as the door wrote it back" 20 || return 1
  [ "$(cw_wait_exit 10)" = 0 ] || return 1
  cw_screen | grep -q '^chimewell ended with exit code 0' && cw_screen | grep -q '^secondsLeft ' ||
    { cw_screen; return 1; }
}

speaker_from_the_environment_is_named() {
  cw_run -- "CHIMEWELL_SPEAKER=none $DEMO" || return 1
  cw_wait_for "Speaker: CHIMEWELL_SPEAKER=none, nothing: the page is silent." 10 || return 1
  cw_keys Enter
  wait_for_the_prompt || return 1
  cw_keys Enter
  [ "$(cw_wait_exit 10)" = 0 ]
}

cw_check "the demo says what to do, names its speaker and pages" demo_explains_then_pages
cw_check "the demo takes the speaker from the environment and names it" speaker_from_the_environment_is_named
cw_finish
