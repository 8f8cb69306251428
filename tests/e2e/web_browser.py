#!/usr/bin/python3
"""The browser's part of web_test.sh: chimewell-web's page in headless
Chromium, driven by Selenium (Debian's python3-selenium, so /usr/bin/python3).

The refusals are plain HTTP requests; then the page is opened with the
token and checked as a sysop uses it: the list, node 1's screen against its
door's terminal (tmux), node 4's caller brought in on a socket, F1 from the
browser opening the chat at the caller's end, the caller's page announced
(a notification with the reason) and heard (the frequencies the page gives
its OscillatorNode), the notification clicked and the page answered by a
key from the browser.

Environment: WEB_URL (what chimewell-web printed), CALLER_PORT (node 4's
listen: port), CALLER_NAME, CW_SOCKET and CW_TMUX_CONF (the test's tmux
server), CW_TMP, CHIMEWELL_SOURCE_DIR, CHIMEWELL_BIN; CHIMEWELL_SCREENSHOT,
when set, the PNG to save of the page.
"""

import base64
import http.client
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

URL = os.environ["WEB_URL"]
PARTS = urllib.parse.urlsplit(URL)
HOST, PORT = PARTS.hostname, PARTS.port
TOKEN = urllib.parse.parse_qs(PARTS.query)["token"][0]
ORIGIN = f"http://{HOST}:{PORT}"
CALLER_PORT = int(os.environ["CALLER_PORT"])
CALLER_NAME = os.environ["CALLER_NAME"]
TMP = os.environ["CW_TMP"]
LIB = os.path.join(os.environ["CHIMEWELL_SOURCE_DIR"], "tests", "e2e", "lib.sh")

passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok: {name}")
    else:
        failed += 1
        print(f"FAILED: {name}" + (f"\n  {detail}" if detail else ""))
    return ok


def wait(condition, seconds=10):
    end = time.monotonic() + seconds
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception:  # the page may be between two drawings
            pass
        if time.monotonic() > end:
            return None
        time.sleep(0.05)


def lib(command):
    """A command of lib.sh against this test's tmux server."""
    script = f". {shlex.quote(LIB)}; CW_SOCKET={shlex.quote(os.environ['CW_SOCKET'])}; " \
             f"CW_CONF={shlex.quote(os.environ['CW_TMUX_CONF'])}; CW_TMP={shlex.quote(TMP)}; {command}"
    return subprocess.run(["bash", "-c", script], capture_output=True, text=True).stdout


def tmux(*args):
    return subprocess.run(["tmux", "-L", os.environ["CW_SOCKET"], "-f", os.environ["CW_TMUX_CONF"], *args],
                          capture_output=True, text=True).stdout


def request(path, headers=None, host=None):
    """Status and body of a GET; Host is ours unless given."""
    connection = http.client.HTTPConnection(HOST, PORT, timeout=5)
    connection.putrequest("GET", path, skip_host=True)
    connection.putheader("Host", host or f"{HOST}:{PORT}")
    for name, value in (headers or {}).items():
        connection.putheader(name, value)
    connection.endheaders()
    response = connection.getresponse()
    body = response.read().decode("utf-8", "replace")
    connection.close()
    return response.status, body


def upgrade(origin, token=TOKEN):
    """The status answering a WebSocket handshake from a page of origin."""
    key = base64.b64encode(os.urandom(16)).decode()
    return request("/ws", {"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Key": key,
                           "Sec-WebSocket-Version": "13", "Origin": origin,
                           "Cookie": f"chimewell_token={token}"})[0]


# --- Refusals, and that the same requests done right are served.
status, body = request("/")
check("no token: 403, nothing about the nodes", status == 403 and "Jane" not in body, f"{status} {body!r}")
status, body = request("/?token=" + "0" * 64)
check("a wrong token: 403", status == 403 and "Jane" not in body, f"{status} {body!r}")
status, body = request("/ws", {"Cookie": "chimewell_token=" + TOKEN[:-1] + "x"})
check("a wrong token in the cookie: 403", status == 403, f"{status}")
status, body = request("/?token=" + TOKEN, host=f"rebound.example:{PORT}")
check("a wrong Host (a rebound name) with the right token: 403", status == 403, f"{status}")
status, body = request("/?token=" + TOKEN)
check("the right token: the page, 200", status == 200 and 'id="screen"' in body, f"{status}")
check("a cross-origin WebSocket: 403", upgrade("http://evil.example") == 403)
check("a WebSocket from another port of this host: 403", upgrade(f"http://{HOST}:{PORT + 1}") == 403)
check("a WebSocket with a wrong token: 403", upgrade(ORIGIN, "f" * 64) == 403)
check("the page's own WebSocket: 101", upgrade(ORIGIN) == 101)


def closed_at_once(connection):
    connection.settimeout(3)
    try:
        return connection.recv(1) == b""
    except (ConnectionResetError, socket.timeout):
        return False


# A request head past its bound is not read on.
big = socket.create_connection((HOST, PORT))
big.sendall(f"GET /?token={TOKEN} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nX-Pad: {'a' * 9000}\r\n\r\n".encode())
big.settimeout(3)
try:
    answer = big.recv(100)
except (ConnectionResetError, socket.timeout):
    answer = b"(reset)"
check("a request head over 8 KiB gets no page", not answer.startswith(b"HTTP/1.1 200"), repr(answer))
big.close()
# Connections at once are bounded: idle ones fill the room, the next is
# closed at once, and room comes back as they go.
idle = [socket.create_connection((HOST, PORT)) for _ in range(32)]
time.sleep(0.2)
extra = socket.create_connection((HOST, PORT))
check("past 32 connections at once the next is closed at once", closed_at_once(extra))
extra.close()
for c in idle:
    c.close()
time.sleep(0.2)
check("and once they have gone the page is served again", request("/?token=" + TOKEN)[0] == 200)

def websocket(token=TOKEN):
    """A WebSocket of our own making, handshake done; its socket."""
    ws = socket.create_connection((HOST, PORT))
    ws.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    key = base64.b64encode(os.urandom(16)).decode()
    ws.sendall((f"GET /ws HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nOrigin: {ORIGIN}\r\n"
                f"Cookie: chimewell_token={token}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += ws.recv(1)
    assert head.startswith(b"HTTP/1.1 101"), head
    return ws


def text_frame(text):
    """A client's masked text frame."""
    data = text.encode()
    mask = os.urandom(4)
    header = bytes([0x81]) + (bytes([0x80 | len(data)]) if len(data) < 126 else
                              bytes([0x80 | 126]) + len(data).to_bytes(2, "big"))
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


def hung_up(ws, seconds=10):
    """Reads what is there until the server hangs up; False if it does not."""
    ws.settimeout(seconds)
    try:
        while ws.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
    finally:
        ws.close()


ws = websocket()
ws.sendall(text_frame("x" * 2000))
check("a message from a page over 1 KiB: the WebSocket is closed", hung_up(ws))
# A page that asks for node 1's whole screen again and again and never reads:
# what waits for it passes its bound and it is dropped.
ws = websocket()
ws.sendall(b"".join(text_frame("open 1") for _ in range(4000)))
# Not a byte read meanwhile: reading at once would drain what the program
# queues as fast as it answers, which a slow (sanitizer) build does slowly.
time.sleep(5)
check("a tab that stops reading is dropped", hung_up(ws, 20))
check("and the page is still served", request("/?token=" + TOKEN)[0] == 200)

# --- The browser.
profile = tempfile.mkdtemp(prefix="chimewell-chromium-", dir=TMP)
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
             "--window-size=1100,900", f"--user-data-dir={profile}"]:
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

# Recorded from the page: every frequency given to an OscillatorNode, its
# stops, every notification made and every key sent; in a scope of its
# own, so that none of its names meets the page's.
INSTRUMENT = """(() => {
window.__frequencies = []; window.__stops = 0; window.__notes = []; window.pwned = undefined;
window.__sent = []; window.__holdKeys = false;
const send = WebSocket.prototype.send;
WebSocket.prototype.send = function (data) {
  if (typeof data === "string" && data.startsWith("key ")) {
    window.__sent.push(data);
    if (window.__holdKeys) return;
  }
  return send.call(this, data);
};
const createOscillator = BaseAudioContext.prototype.createOscillator;
BaseAudioContext.prototype.createOscillator = function () {
  const oscillator = createOscillator.call(this);
  const set = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
  oscillator.frequency.setValueAtTime = (value, at) => { window.__frequencies.push(value); return set(value, at); };
  const stop = oscillator.stop.bind(oscillator);
  oscillator.stop = (...a) => { window.__stops++; return stop(...a); };
  return oscillator;
};
const RealNotification = window.Notification;
window.Notification = class {
  constructor(title, options) {
    this.title = title; this.body = options && options.body;
    window.__notes.push(this);
    try { this.real = new RealNotification(title, options); } catch (e) {}
  }
  close() { if (this.real) this.real.close(); }
  static get permission() { return RealNotification.permission; }
  static requestPermission() { return RealNotification.requestPermission(); }
};
})();
"""
try:
    driver.execute_cdp_cmd("Browser.grantPermissions", {"origin": ORIGIN, "permissions": ["notifications"]})
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": INSTRUMENT})
    driver.get(URL)

    def node_rows():
        """The list as the page shows it, read at one moment: node -> its cells' text."""
        rows = driver.execute_script(
            "return Array.from(document.querySelectorAll('#node-rows tr'),"
            " tr => [tr.dataset.node, Array.from(tr.children, td => td.textContent)])")
        return {int(node): cells for node, cells in rows}

    def listed(node, column, text):
        return lambda: node_rows().get(node, [None] * 6)[column] == text

    check("the token leaves the address bar once the cookie holds it",
          wait(lambda: "token" not in driver.current_url), driver.current_url)
    check("the cookie is HttpOnly and SameSite=Strict",
          any(c["name"] == "chimewell_token" and c["httpOnly"] and c.get("sameSite") == "Strict"
              for c in driver.get_cookies()), str(driver.get_cookies()))
    check("the list shows node 1 with its caller", wait(listed(1, 1, "Jane Caller")), str(node_rows()))
    check("node 1: local, at its prompt, a page waiting",
          wait(lambda: node_rows()[1][2:4] == ["local", "prompt"] and node_rows()[1][5] == "waiting"), str(node_rows()))
    check("node 4 is listed waiting for its caller", wait(listed(4, 3, "waiting for its caller")), str(node_rows()))

    # The caller connects to node 4, at a terminal of their own.
    tmux("new-session", "-d", "-s", "caller", "-x", "80", "-y", "25", "-e", "LANG=C.UTF-8",
         f"socat -,raw,echo=0 TCP:127.0.0.1:{CALLER_PORT}; exec sleep 3600")

    def caller_sees(text):
        return lambda: text in tmux("capture-pane", "-p", "-t", "caller")

    check("the caller reaches the door", wait(caller_sees("Reason:")))
    check("without a reload node 4 now lists its caller, remote, at its prompt",
          wait(lambda: node_rows()[4][1:4] == [CALLER_NAME, "remote", "prompt"]), str(node_rows()))
    check("the caller's name is text, never markup",
          driver.execute_script("return document.querySelectorAll('#node-rows img').length === 0 "
                                "&& window.pwned === undefined"))

    # /#1 opens node 1 on load; the page comes from the cookie alone now.
    driver.get(f"{ORIGIN}/#1")

    def page_rows():
        return driver.execute_script(
            "return Array.from(document.getElementById('screen').children, r => r.textContent)")

    def door_rows():
        return lib("cw_screen").split("\n")

    def same_text():
        rows = page_rows()
        door = door_rows()
        return len(rows) == 25 and all(rows[i].rstrip() == (door[i] if i < len(door) else "").rstrip()
                                       for i in range(25))

    check("/#1 opens node 1: 25 rows", wait(lambda: len(page_rows()) == 25), str(page_rows()))
    check("every row's glyphs are the door's terminal's", wait(same_text),
          "\n  ".join(f"{a!r} | {b!r}" for a, b in zip(page_rows(), door_rows())))

    # Colours: the page's cells as the SGR a 16-colour terminal shows them.
    STYLES = """
    const ansi = [0, 4, 2, 6, 1, 5, 3, 7];
    const row = document.getElementById('screen').children[arguments[0] - 1];
    const cells = [];
    for (const span of row.children) {
      const k = span.className.split(' ');
      const fg = Number(k.find(c => /^f\\d+$/.test(c)).slice(1)), bg = Number(k.find(c => /^b\\d$/.test(c)).slice(1));
      const style = (k.includes('k') ? '5;' : '') + (fg < 8 ? 30 + ansi[fg] : 90 + ansi[fg - 8]) + ';' + (40 + ansi[bg]);
      for (const _ of span.textContent) cells.push(style);
    }
    const runs = [];
    let from = 0;
    for (let i = 0; i < cells.length; ++i)
      if (i === cells.length - 1 || cells[i + 1] !== cells[from]) { runs.push((from + 1) + '-' + (i + 1) + ' ' + cells[from]); from = i + 1; }
    return runs.join('\\n');
    """
    for row in (1, 2, 4):
        door = lib(f"cw_style_runs {row}").strip()
        page = driver.execute_script(STYLES, row)
        check(f"row {row}'s colours and blinking are the door's", page == door, f"page:\n{page}\ndoor:\n{door}")
    cursor = lib("cw_cursor").split()
    page_cursor = driver.execute_script(
        "const c = document.getElementById('cursor'); return c.hidden ? null : [+c.dataset.column + 1, +c.dataset.row + 1]")
    check("the cursor is where the door's is", [int(cursor[0]), int(cursor[1])] == page_cursor, f"{cursor} {page_cursor}")

    # Keys typed in the tab are node 1's local keys.
    terminal = driver.find_element(By.ID, "terminal")
    terminal.click()
    ActionChains(driver).send_keys("from <b>the</b> browser").perform()
    check("typed in the tab, the text reaches the door", lib("cw_wait_for 'Reason: from <b>the</b> browser' 5; echo $?").strip() == "0")
    check("and shows on the page as the door shows it", wait(same_text))
    # The sysop's keys as the page sends them (held back here: Alt-H would end
    # the session); tools/web_gate_test.cpp decodes the same sequences.
    driver.execute_script("window.__holdKeys = true; window.__sent = []")
    chords = [
        ("F10", [Keys.F10]), ("Alt-C", [Keys.ALT, "c"]), ("Alt-H", [Keys.ALT, "h"]), ("PgUp", [Keys.PAGE_UP]),
        ("Shift-F1", [Keys.SHIFT, Keys.F1]), ("Ctrl-F1", [Keys.CONTROL, Keys.F1]), ("Ctrl-F10", [Keys.CONTROL, Keys.F10]),
    ]
    for _, keys in chords:
        chain = ActionChains(driver)
        for k in keys[:-1]:
            chain.key_down(k)
        chain.send_keys(keys[-1])
        for k in reversed(keys[:-1]):
            chain.key_up(k)
        chain.perform()
    sent = driver.execute_script("window.__holdKeys = false; return window.__sent")
    expected = ["key 1 \x1b[21~", "key 1 \x1bc", "key 1 \x1bh", "key 1 \x1b[5~", "key 1 \x1b[1;2P",
                "key 1 \x1b[1;5P", "key 1 \x1b[21;5~"]
    check("F10, Alt-C, Alt-H, PgUp, Shift-F1, Ctrl-F1, Ctrl-F10 leave the tab as a terminal sends them",
          sent == expected, f"{sent!r}")
    ActionChains(driver).send_keys(Keys.F10).perform()
    check("F10 from the tab hides node 1's status panel", lib("cw_wait_for_row 1 '' 5; echo $?").strip() == "0")
    ActionChains(driver).send_keys(Keys.F10).perform()
    check("and shows it again, on the page too",
          lib("cw_wait_for 'SecLvl:[100]' 5; echo $?").strip() == "0" and wait(same_text))
    if os.environ.get("CHIMEWELL_SCREENSHOT"):
        driver.save_screenshot(os.environ["CHIMEWELL_SCREENSHOT"])

    # Node 4: its caller types a reason, the sysop opens a chat from the browser.
    driver.execute_script("location.hash = '#4'")
    check("a change of the fragment opens node 4",
          wait(lambda: any("Reason:" in r for r in page_rows()) and driver.find_element(By.ID, "node-title").text.startswith("Node 4")))
    reason = "need <i>help</i> & now"
    tmux("send-keys", "-t", "caller", "-l", reason)
    check("the caller's reason shows on the page", wait(lambda: any("Reason: " + reason in r for r in page_rows())))
    ActionChains(driver).send_keys(Keys.F1).perform()
    check("F1 in the browser opens the chat at the caller's end",
          wait(caller_sees("This is Sysop, How can I help you?")))
    check("the list says chat", wait(listed(4, 3, "chat")), str(node_rows()))
    ActionChains(driver).send_keys(Keys.F1).perform()
    check("F1 again ends it and the caller's page starts", wait(caller_sees("Paging op!")))
    driver.execute_script("location.hash = ''")
    check("the list shows node 4 paging with the caller's reason", wait(listed(4, 3, "paging: " + reason)),
          str(node_rows()))
    notes = wait(lambda: driver.execute_script("return window.__notes.map(n => [n.title, n.body])"))
    check("a notification names the node, the caller and the reason",
          notes == [["Node 4 pages the sysop", CALLER_NAME + ": " + reason]], str(notes))
    check("the tab's title says which node pages",
          wait(lambda: driver.title == f"Node 4 pages: {CALLER_NAME} - {reason}"), driver.title)
    frequencies = wait(lambda: (lambda f: f if 125 in f and 250 in f else None)(
        driver.execute_script("return window.__frequencies")), 15)
    check("the page sounds: 125 and 250 Hz given to the page's oscillator", frequencies, str(
        driver.execute_script("return window.__frequencies")))
    # The sysop clicks the notification: node 4 opens; any key answers.
    driver.execute_script("window.__notes[0].onclick()")
    check("a click on the notification opens node 4",
          wait(lambda: driver.execute_script("return location.hash") == "#4" and len(page_rows()) == 25))
    stops = driver.execute_script("return window.__stops")
    ActionChains(driver).send_keys("k").perform()

    def answered():
        return driver.execute_script("return window.__stops") > stops and 4 not in node_rows()

    check("a key from the browser answers: the tone stops, the door ends and leaves the list", wait(answered),
          f"{driver.execute_script('return window.__stops')} {node_rows()}")
    check("the title no longer says a node pages", wait(lambda: "pages" not in driver.title), driver.title)
    check("node 1 is still listed", 1 in node_rows())
except Exception as error:  # a failure of the driver itself
    check("the browser's checks ran to the end", False, repr(error))
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)

print(f"browser: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
