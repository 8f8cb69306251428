#!/usr/bin/env bash
# Builds Chimewell and runs a local session on a copy of the example BBS in
# examples/bbs (node 1), so the example files stay as they are.
# CHIMEWELL_SPEAKER chooses the speaker as for the door (default here: bell);
# CHIMEWELL_BUILD_DIR names a folder with chimewell, chimewell-console and
# chimewell-hostfiles already built, to run the demo without building.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${CHIMEWELL_BUILD_DIR:-}" ]; then
  # The session runs in its own folder: a relative path is taken from here.
  dir=$(cd "$CHIMEWELL_BUILD_DIR" 2>/dev/null && pwd) || {
    echo "demo: CHIMEWELL_BUILD_DIR=$CHIMEWELL_BUILD_DIR is not a folder" >&2
    exit 1
  }
else
  . "$top/scripts/deps.sh"
  chimewell_install_deps build
  dir="$top/build/demo"
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHIMEWELL_TESTS=OFF -DCHIMEWELL_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target chimewell chimewell-console chimewell-hostfiles
fi
for program in chimewell chimewell-console chimewell-hostfiles; do
  [ -x "$dir/$program" ] || { echo "demo: no $program in $dir" >&2; exit 1; }
done

speaker=${CHIMEWELL_SPEAKER:-bell}
case $speaker in
  bell) heard="the terminal's bell, once for each change of tone" ;;
  pcspkr) heard="the PC speaker" ;;
  alsa) heard="the sound card (ALSA's default device)" ;;
  alsa:*) heard="the sound card, ALSA device ${speaker#alsa:}" ;;
  wav:*) heard="a recording in ${speaker#wav:} (play it after the demo)" ;;
  none) heard="nothing: the page is silent" ;;
  *) heard="a form the door will refuse, listing the forms it takes" ;;
esac

# The session's folder, and the run directory of its console socket: its
# own, so that the demo's node 1 never meets a real node 1 of this user.
bbs=$(mktemp -d "${TMPDIR:-/tmp}/chimewell-demo-XXXXXX")
door=""
# Killed or interrupted, the demo ends its door and removes its folder.
end_demo() {
  trap - EXIT INT TERM HUP
  if [ -n "$door" ]; then
    kill -TERM "$door" 2>/dev/null || true
    wait "$door" 2>/dev/null || true
  fi
  rm -rf "$bbs"
}
trap end_demo EXIT
trap 'end_demo; exit 130' INT
trap 'end_demo; exit 143' TERM
trap 'end_demo; exit 129' HUP
cp "$top"/examples/bbs/CONFIG.1 "$top"/examples/bbs/SXDOOR.1 "$bbs"/
run="$bbs/run"

cat <<TEXT

Chimewell demo: the sysop pager door, run on node 1 of a copy of
examples/bbs. You are both the caller and the sysop at the node's console.

  * At "Reason:" type why you are paging the sysop and press Enter
    (an empty reason ends the session at once).
  * The page then runs: dots for the caller, two tones for the sysop.
    Press any key to stop it, as the sysop would; that key is left unread
    for your shell after the demo.
  * Sysop keys worth trying, at any prompt:
      F1     chat with the caller (F1 or ESC ends it)
      F10    show or hide the two-row status panel
      Alt-C  mark the sysop away or available (c/C on the panel, kept in
             SXDOOR.1)
      Alt-X  end the session, back to the BBS
  * From another terminal, watch and drive the node as a remote sysop:
      CHIMEWELL_RUN_DIR=$run \\
        $dir/chimewell-console 1

Speaker: CHIMEWELL_SPEAKER=$speaker,
  $heard.
  (Set CHIMEWELL_SPEAKER to pcspkr, alsa, wav:FILE, bell or none to change
  it.)

When the door ends, the demo prints SXDOOR.1 as the door wrote it back: the
record the BBS reads to take over the caller's time left and the flags you
changed.

TEXT
if [ -t 0 ] && [ -t 1 ]; then
  read -r -p "Press Enter to start (Ctrl-C to leave)... " _
fi

# The example's CONFIG.1 keeps SXDOOR.1 and the capture file in "." (the BBS
# folder the door runs in).
cd "$bbs"
# The door runs while the demo waits for it, so that a signal reaches the
# demo at once; its keyboard is the demo's standard input.
SYSTEM="$bbs" CHIMEWELL_SPEAKER="$speaker" CHIMEWELL_RUN_DIR="$run" "$dir/chimewell" 1 <&0 &
door=$!
code=0
wait "$door" || code=$?
door=""
echo
echo "chimewell ended with exit code $code; SXDOOR.1 as the door wrote it back"
echo "for the BBS:"
"$dir/chimewell-hostfiles" --show --node 1 "$bbs"
