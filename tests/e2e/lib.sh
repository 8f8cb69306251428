# Helpers for end-to-end tests of the real binary on a terminal under tmux.
# Source it, then call cw_setup. Each test script gets its own tmux server
# (socket cw<pid>) and its own scratch directory, both removed at exit.
#
#   cw_run [NAME=VALUE ...] -- COMMAND   start COMMAND in an 80x25 pane
#   cw_wait_for TEXT [SECONDS]            wait until TEXT is on the screen
#   cw_wait_exit [SECONDS]                wait for the pane's command to end; prints its exit status
#   cw_screen / cw_screen_colours        the screen as text / with SGR sequences (capture-pane -e)
#   cw_row N                              row N (1-based) of the screen as text
#   cw_keys KEY...                        tmux send-keys (key names or -l literal text, -H hex bytes)
#   cw_cursor                             "COLUMN ROW VISIBLE", 1-based, VISIBLE 1 or 0
#   cw_check NAME COMMAND...              runs COMMAND, counts and reports a pass or a failure
#   cw_finish                             prints "N passed, N failed" and exits non-zero on a failure
#
# CHIMEWELL_BIN is the door, CHIMEWELL_HOSTFILES the host-file tool,
# CHIMEWELL_SOURCE_DIR the source tree.

set -u

CW_BIN=${CHIMEWELL_BIN:?CHIMEWELL_BIN must name the chimewell binary}
CW_HOSTFILES=${CHIMEWELL_HOSTFILES:-}
CW_PASSED=0
CW_FAILED=0

cw_setup() {
  command -v tmux >/dev/null 2>&1 || { echo "tmux is needed for this test" >&2; exit 1; }
  CW_SOCKET="cw$$"
  CW_TMP=$(mktemp -d "${TMPDIR:-/tmp}/chimewell-e2e.XXXXXX")
  CW_CONF="$CW_TMP/tmux.conf"
  cat >"$CW_CONF" <<'EOF'
set -g default-terminal tmux-256color
set -g status off
set -g history-limit 0
set -sg escape-time 0
EOF
  trap cw_cleanup EXIT
}

cw_cleanup() {
  tmux -L "$CW_SOCKET" kill-server >/dev/null 2>&1 || true
  rm -rf "$CW_TMP"
}

cw_tmux() { tmux -L "$CW_SOCKET" -f "$CW_CONF" "$@"; }

# Starts a fresh pane (any earlier one is ended) running COMMAND under bash
# with the given environment, LANG set to a UTF-8 locale.
cw_run() {
  local envs=(-e LANG=C.UTF-8 -e LC_ALL=C.UTF-8)
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    envs+=(-e "$1")
    shift
  done
  [ "${1:-}" = "--" ] && shift
  cw_tmux kill-server >/dev/null 2>&1 || true
  rm -f "$CW_TMP/status"
  # The pane stays alive after the command, so that tmux's notice of a dead
  # pane never scrolls what the command left on the screen.
  local script="bash -c $(printf '%q' "$*"); echo \$? >$(printf '%q' "$CW_TMP/status"); exec sleep 3600"
  cw_tmux new-session -d -s door -x 80 -y 25 "${envs[@]}" "$script"
}

cw_screen() { cw_tmux capture-pane -p -t door; }
cw_screen_colours() { cw_tmux capture-pane -p -e -t door; }
cw_row() { cw_screen | sed -n "${1}p"; }
cw_keys() { cw_tmux send-keys -t door "$@"; }

cw_cursor() {
  cw_tmux display-message -p -t door '#{cursor_x} #{cursor_y} #{cursor_flag}' |
    awk '{ print $1 + 1, $2 + 1, $3 }'
}

cw_wait_for() {
  local text=$1 limit=${2:-10} waited=0
  while ! cw_screen | grep -qF -- "$text"; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 10)) ]; then
      echo "timed out waiting for: $text" >&2
      cw_screen | sed 's/^/  | /' >&2
      return 1
    fi
  done
}

# The exit status of the pane's command, once it has ended.
cw_wait_exit() {
  local limit=${1:-10} waited=0
  while [ ! -s "$CW_TMP/status" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -ge $((limit * 10)) ]; then
      echo "timed out waiting for the command to end" >&2
      return 1
    fi
  done
  cat "$CW_TMP/status"
}

# True while the pane's command runs.
cw_running() { [ ! -e "$CW_TMP/status" ]; }

# Host files for a local session on node 1 in DIR (made if missing).
cw_host_files() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "${CW_HOSTFILES:?CHIMEWELL_HOSTFILES must name chimewell-hostfiles}" "$@" "$dir" >/dev/null
}

cw_check() {
  local name=$1
  shift
  if "$@"; then
    CW_PASSED=$((CW_PASSED + 1))
    echo "ok: $name"
  else
    CW_FAILED=$((CW_FAILED + 1))
    echo "FAILED: $name"
  fi
}

cw_finish() {
  echo "$CW_PASSED passed, $CW_FAILED failed"
  [ "$CW_FAILED" -eq 0 ]
}
