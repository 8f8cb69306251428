#!/usr/bin/env bash
# Signals that end the door leave the sysop's terminal as it was: one that
# lands the moment the terminal turns raw (before the door has drawn
# anything), SIGQUIT and the other signals whose default ends a process, and
# the faults that end it by their default action after the terminal is put
# back.
. "$(dirname "$0")/lib.sh"
cw_setup

BBS="$CW_TMP/bbs"
cw_host_files "$BBS"
DOOR_ENV=(SYSTEM="$BBS" CHIMEWELL_SPEAKER=none)
Q=$(printf '%q' "$CW_BIN")

# A preloaded tcsetattr that raises CW_RAISE_AFTER_RAW right after the first
# call that turns canonical input off, so the signal lands exactly between
# the switch to raw mode and whatever the door does next.
SHIM="$CW_TMP/raise_after_raw.so"
cat >"$CW_TMP/raise_after_raw.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>

int tcsetattr(int fd, int action, const struct termios* modes) {
  static int (*real)(int, int, const struct termios*);
  static int raised;
  if (real == NULL) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
  int rc = real(fd, action, modes);
  const char* signal_number = getenv("CW_RAISE_AFTER_RAW");
  if (!raised && signal_number != NULL && (modes->c_lflag & ICANON) == 0) {
    raised = 1;
    raise(atoi(signal_number));
  }
  return rc;
}
EOF
CC=${CC:-$(command -v cc || command -v gcc || command -v clang)}
"$CC" -shared -fPIC -o "$SHIM" "$CW_TMP/raise_after_raw.c" -ldl || { echo "cannot build the preload shim" >&2; exit 1; }

# The pane runs the door (its pid in $CW_TMP/pid) between two readings of the
# terminal's modes and prints "EXIT:<status> MODES:same|changed" at its end.
# IGNORED names signals the door is started with ignored, as a BBS may.
# A sanitizer build accepts a preload ahead of its runtime.
run_door() {
  cw_run "${DOOR_ENV[@]}" ASAN_OPTIONS=verify_asan_link_order=0:handle_abort=0 "$@" -- \
    "s0=\$(stty -g); sh -c '${IGNORED:+trap \"\" $IGNORED; }echo \$\$ >$CW_TMP/pid; exec $Q 1'; st=\$?; \
[ \"\$s0\" = \"\$(stty -g)\" ] && m=same || m=changed; echo \"EXIT:\$st MODES:\$m\""
}

signal_number() { kill -l "$1"; }

# NAME: the signal raised the moment raw mode is set ends the door in order.
signal_as_raw_mode_begins() {
  local signal=$1 code=$((128 + $(signal_number "$1")))
  run_door CW_RAISE_AFTER_RAW="$(signal_number "$signal")" LD_PRELOAD="$SHIM" || return 1
  cw_wait_for "EXIT:" 10 || return 1
  cw_screen | grep -q "EXIT:$code MODES:same" || { cw_screen | grep EXIT; return 1; }
  [ "$(cw_cursor | cut -d' ' -f3)" = 1 ] || { echo "cursor hidden after the end"; return 1; }
}

# NAME [CODE]: sent while the door waits at the prompt, after it has drawn.
# A fault's default action ends the door with 128 + its number, or, in a
# sanitizer build, through the sanitizer's report with 1.
signal_at_the_prompt() {
  local signal=$1 code=${2:-$((128 + $(signal_number "$1")))}
  run_door || return 1
  cw_wait_for "Reason:" || return 1
  cw_keys M-a  # something to draw first
  sleep 0.3
  kill -s "$signal" "$(cat "$CW_TMP/pid")"
  cw_wait_for "EXIT:" 5 || return 1
  cw_screen | grep -Eq "EXIT:($code) MODES:same" || { cw_screen | grep EXIT; return 1; }
  [ "$(cw_cursor | cut -d' ' -f3)" = 1 ] || { echo "cursor hidden after the end"; return 1; }
  # What the door left stays on the screen (a sanitizer's report scrolls it).
  cw_screen | grep -q "EXIT:1 " || cw_row 1 | grep -q '^Sysop Tester' || { echo "row 1: $(cw_row 1)"; return 1; }
}

# NAME: a signal ignored by whoever started the door stays ignored; the door
# still ends in order on SIGTERM.
ignored_signal_stays_ignored() {
  IGNORED=$1 run_door || return 1
  cw_wait_for "Reason:" || return 1
  kill -s "$1" "$(cat "$CW_TMP/pid")"
  sleep 0.5
  if cw_screen | grep -q "EXIT:"; then cw_screen | grep EXIT; return 1; fi
  kill -s TERM "$(cat "$CW_TMP/pid")"
  cw_wait_for "EXIT:" 5 || return 1
  cw_screen | grep -q "EXIT:143 MODES:same" || { cw_screen | grep EXIT; return 1; }
}

# A door that ends by a signal must not leave a write-back half done: SXDOOR.1
# is the BBS's or the door's, whole.
door_file_whole() {
  [ "$(stat -c %s "$BBS/SXDOOR.1")" -eq 1453 ] && [ -z "$(ls -A "$BBS" | grep '^\.')" ]
}

cd "$CW_TMP" || exit 1  # where a default action may leave a core
for signal in TERM HUP INT QUIT; do
  cw_check "SIG$signal as raw mode begins: terminal restored" signal_as_raw_mode_begins "$signal"
done
for signal in QUIT USR1 USR2 ALRM VTALRM XCPU PWR RTMIN RTMAX; do
  cw_check "SIG$signal at the prompt: orderly end, terminal restored" signal_at_the_prompt "$signal"
done
for signal in SEGV BUS ABRT; do
  cw_check "SIG$signal at the prompt: default end after the terminal is put back" \
    signal_at_the_prompt "$signal" "$((128 + $(signal_number "$signal")))|1"
done
for signal in USR1 RTMIN; do
  cw_check "SIG$signal ignored at the start stays ignored" ignored_signal_stays_ignored "$signal"
done
cw_check "SXDOOR.1 whole after every end" door_file_whole
cw_finish
