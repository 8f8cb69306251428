#!/usr/bin/env bash
# chimewell-web in a real browser (headless Chromium driven by Selenium): two
# doors (one local in a terminal, one headless waiting on listen: and then
# with its caller on a socket), the page's list of both, a node's screen read
# back from the page and compared with the door's own terminal, the sysop's
# keys from the browser, a page heard (Web Audio's frequencies) and announced
# (a desktop notification), answered from the browser; the refusals: no
# token, a wrong token, a wrong Host, a cross-origin WebSocket, another
# user's run directory. The browser's part is web_browser.py.
. "$(dirname "$0")/lib.sh"
cw_setup

CW_WEB=${CHIMEWELL_WEB:-}
if [ -z "$CW_WEB" ]; then
  echo "SKIP: chimewell-web was not built (Boost not found)"
  exit 77
fi
for need in /usr/bin/chromium /usr/bin/chromedriver; do
  [ -x "$need" ] || { echo "$need is needed (scripts/deps.sh installs chromium and chromium-driver)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import selenium' 2>/dev/null ||
  { echo "Debian's python3-selenium is needed (scripts/deps.sh installs it)" >&2; exit 1; }

CW_CONSOLE=${CHIMEWELL_CONSOLE:?CHIMEWELL_CONSOLE must name chimewell-console}
Q=$(printf '%q' "$CW_BIN")
PIDS=()
cleanup_all() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  cw_cleanup
}
trap cleanup_all EXIT

wait_until() {  # wait_until SECONDS COMMAND...
  local limit=$1 waited=0
  shift
  until "$@"; do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt $((limit * 10)) ] || return 1
  done
}

# --- Node 1: a local session in a terminal.
cw_host_files "$CW_TMP/bbs1" --name "Jane Caller" --page-pending
cw_run SYSTEM="$CW_TMP/bbs1" CHIMEWELL_SPEAKER=none CHIMEWELL_RUN_DIR="$CHIMEWELL_RUN_DIR" -- "exec $Q 1"
cw_check "the local door shows its prompt" cw_wait_for "Reason:"

# --- Node 4: headless, waiting on listen: for its caller.
CALLER_NAME='<img src=x onerror=pwned=1>'
cw_host_files "$CW_TMP/bbs4" --node 4 --remote --name "$CALLER_NAME"
SYSTEM="$CW_TMP/bbs4" CHIMEWELL_COM1=listen:127.0.0.1:0 CHIMEWELL_SPEAKER=none \
  setsid "$CW_BIN" 4 </dev/null >"$CW_TMP/door4.out" 2>"$CW_TMP/door4.err" &
PIDS+=($!)
listening_port() { grep -oE 'waiting for a caller on 127\.0\.0\.1:[0-9]+' "$CW_TMP/door4.err" | sed 's/.*://'; }
has_port() { [ -n "$(listening_port)" ]; }
cw_check "the headless door waits for its caller" wait_until 10 has_port
CALLER_PORT=$(listening_port)
show_list() { "$CW_CONSOLE" --list | grep -E '^4 ' | grep -q ' listen ' || { "$CW_CONSOLE" --list; return 1; }; }
cw_check "chimewell-console --list shows it waiting for its caller as \"listen\"" wait_until 5 show_list

# --- The refusal of another user's run directory.
another_users_directory_refused() {
  local out status
  if [ "$(id -u)" -eq 0 ]; then
    local web dir="$CW_SHARED/root-run"
    web=$(cw_shared_copy "$CW_WEB") || return 1
    mkdir -m 700 "$dir"
    out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$web" --listen 127.0.0.1:0 --run-dir "$dir" 2>&1)
  else
    # / is root's: a directory of another user.
    out=$("$CW_WEB" --listen 127.0.0.1:0 --run-dir / 2>&1)
  fi
  status=$?
  [ $status -eq 1 ] && grep -qF "belongs to another user" <<<"$out" && ! grep -q token= <<<"$out" ||
    { echo "status $status: $out"; return 1; }
}
cw_check "another user's run directory is refused" another_users_directory_refused

# --- chimewell-web, and the browser.
"$CW_WEB" --listen 127.0.0.1:0 >"$CW_TMP/web.out" 2>"$CW_TMP/web.err" &
PIDS+=($!)
WEB_PID=$!
web_url() { grep -m1 -E '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$' "$CW_TMP/web.out"; }
has_url() { [ -n "$(web_url)" ]; }
cw_check "chimewell-web prints the address with its token at once" wait_until 5 has_url

CW_TMP=$CW_TMP CW_SOCKET=$CW_SOCKET CW_TMUX_CONF=$CW_CONF WEB_URL=$(web_url) CALLER_PORT=$CALLER_PORT WEB_PID=$WEB_PID \
  CALLER_NAME=$CALLER_NAME /usr/bin/python3 "$(dirname "$0")/web_browser.py"
browser=$?
cw_check "the checks in the browser" test $browser -eq 0
cw_finish
