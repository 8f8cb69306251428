#!/usr/bin/env bash
# scripts/demo.sh as a newcomer runs it (on the binaries already built): the
# words before the session, the speaker it uses named, the session itself,
# and the SXDOOR.1 it prints at the end; its texts within 80 columns, a
# relative CHIMEWELL_BUILD_DIR, a run directory of its own, and nothing
# left behind when it is killed.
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
    'Speaker: CHIMEWELL_SPEAKER=bell,' "the terminal's bell" 'prints SXDOOR.1 as the door wrote it back' \
    'chimewell-console 1'; do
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
  cw_wait_for "Speaker: CHIMEWELL_SPEAKER=none," 10 && cw_wait_for "nothing: the page is silent." 1 || return 1
  cw_keys Enter
  wait_for_the_prompt || return 1
  cw_keys Enter
  [ "$(cw_wait_exit 10)" = 0 ]
}

# With standard output not a terminal the demo starts at once (the door
# headless, its keys still from the terminal), and everything it says can be
# measured: no line wider than 80 columns. The build folder is given
# relative to the folder the demo is started in.
texts_fit_80_columns_with_a_relative_build_dir() {
  local parent base
  parent=$(dirname "$BUILD")
  base=$(basename "$BUILD")
  cw_run -- "cd $(printf '%q' "$parent") && CHIMEWELL_BUILD_DIR=$(printf '%q' "$base") CHIMEWELL_SPEAKER=none \
bash $(printf '%q' "$SRC/scripts/demo.sh") >$CW_TMP/demo.out 2>&1" || return 1
  local waited=0
  until grep -q 'Returning you\|SecLvl' "$CW_TMP/demo.out" 2>/dev/null || [ -s "$CW_TMP/status" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 100 ] || break
  done
  cw_keys M-x
  [ "$(cw_wait_exit 10)" = 0 ] || { cat "$CW_TMP/demo.out"; return 1; }
  grep -q '^chimewell ended with exit code 0' "$CW_TMP/demo.out" || { cat "$CW_TMP/demo.out"; return 1; }
  # What the demo itself says (the door's headless notes excepted).
  local wide
  wide=$(grep -v '^chimewell: ' "$CW_TMP/demo.out" | awk '{ if (length($0) > 80) print length($0) ": " $0 }')
  [ -z "$wide" ] || { echo "wider than 80 columns:"; echo "$wide"; return 1; }
}

# TERM to the demo while its door runs: the door ends, the folder goes, and
# the demo ends as a program killed by TERM does. Meanwhile the demo's door
# serves its console in a run directory of the demo's own, not the one a
# real node 1 of this user serves in.
killed_demo_leaves_nothing() {
  local tmp="$CW_TMP/demo-tmp"
  mkdir -p "$tmp"
  cw_run "TMPDIR=$tmp" -- "sh -c 'echo \$\$ >$CW_TMP/demo.pid; exec env $DEMO'" || return 1
  cw_wait_for "Press Enter to start" 10 || return 1
  cw_keys Enter
  wait_for_the_prompt || return 1
  local folder
  folder=$(ls -d "$tmp"/chimewell-demo-* 2>/dev/null)
  [ -n "$folder" ] && [ -S "$folder/run/node1.sock" ] || { echo "no console socket in the demo's folder"; ls -R "$tmp"; return 1; }
  [ ! -e "$CHIMEWELL_RUN_DIR/node1.sock" ] || { echo "the demo's door served in $CHIMEWELL_RUN_DIR"; return 1; }
  kill -TERM "$(cat "$CW_TMP/demo.pid")"
  [ "$(cw_wait_exit 10)" = 143 ] || { echo "exit $(cat "$CW_TMP/status")"; cw_screen; return 1; }
  [ -z "$(ls -A "$tmp")" ] || { echo "left behind:"; ls -R "$tmp"; return 1; }
  # Nothing runs on in the folder (the door ran there).
  local proc cwd
  for proc in /proc/[0-9]*; do
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
    [ "${cwd% (deleted)}" != "$folder" ] || { echo "still running there: $(tr '\0' ' ' <"$proc/cmdline")"; return 1; }
  done
}

cw_check "the demo says what to do, names its speaker and pages" demo_explains_then_pages
cw_check "the demo takes the speaker from the environment and names it" speaker_from_the_environment_is_named
cw_check "its texts fit 80 columns; a relative CHIMEWELL_BUILD_DIR works" texts_fit_80_columns_with_a_relative_build_dir
cw_check "killed, it ends its door and removes its folder; its own run directory" killed_demo_leaves_nothing
cw_finish
