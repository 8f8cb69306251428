"""Faults with a caller on line, against the real door on the sysop's
terminal (a tmux pane whose every output byte is kept): a flood at the prompt
and during the page, a peer that resets the connection while the door's
output is held, a line descriptor that turns invalid under the door (closed,
or a serial line's terminal hung up), a telnet caller who starts
compression, and hostile bytes that must reach the sysop's terminal only as
drawn cells.

    python3 line_faults.py [CHECK...]    (every check by default)

CHIMEWELL_BIN, CHIMEWELL_HOSTFILES as for the other end-to-end tests."""

import fcntl
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

BIN = os.environ["CHIMEWELL_BIN"]
HOSTFILES = os.environ["CHIMEWELL_HOSTFILES"]
WAIT_S = 20.0
FLOOD = 10 * 1024 * 1024


class Failed(Exception):
    pass


def fail(message):
    raise Failed(message)


def shown(data, limit=300):
    return repr(bytes(data[-limit:]))


# --- The BBS's files ------------------------------------------------------------

def host_files(tmp, *options):
    bbs = tempfile.mkdtemp(prefix="bbs-", dir=tmp)
    subprocess.run([HOSTFILES, "--remote", *options, bbs], check=True, stdout=subprocess.DEVNULL)
    old = time.time() - 86400
    os.utime(os.path.join(bbs, "SXDOOR.1"), (old, old))
    return bbs


def door_fields(bbs):
    out = subprocess.run([HOSTFILES, "--show", bbs], check=True, capture_output=True, text=True).stdout
    return {line.split(None, 1)[0]: line.split(None, 1)[1].strip() if " " in line.strip() else ""
            for line in out.splitlines() if line.strip()}


def expect_written_back(bbs, **fields):
    path = os.path.join(bbs, "SXDOOR.1")
    if os.stat(path).st_mtime < time.time() - 3600:
        fail("SXDOOR.1 was not written back")
    if os.path.getsize(path) != 1453:
        fail("SXDOOR.1 is %d bytes" % os.path.getsize(path))
    got = door_fields(bbs)
    for name, want in fields.items():
        if got.get(name) != str(want):
            fail("SXDOOR.1 %s is %s, wanted %s" % (name, got.get(name), want))
    if [e for e in os.listdir(bbs) if e.startswith(".SXDOOR")]:
        fail("a temporary of the write-back was left: %s" % os.listdir(bbs))


# --- The sysop's terminal: a tmux pane ------------------------------------------

class Pane:
    """The door for node 1 of BBS in an 80x25 tmux pane, everything it writes
    to the terminal kept in raw. The pane notes the terminal's modes before
    and after the door and the door's exit status."""

    def __init__(self, tmp, bbs, line, extra_env=()):
        self.tmp = tempfile.mkdtemp(prefix="pane-", dir=tmp)
        self.socket = "cwf%d" % os.getpid()
        conf = os.path.join(self.tmp, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g default-terminal tmux-256color\nset -g status off\nset -g history-limit 0\n"
                    "set -sg escape-time 0\n")
        self.conf = conf
        self.raw_path = os.path.join(self.tmp, "raw")
        self.go = os.path.join(self.tmp, "go")
        env = {"SYSTEM": bbs, "CHIMEWELL_COM1": line, "CHIMEWELL_SPEAKER": "none", "LANG": "C.UTF-8",
               "LC_ALL": "C.UTF-8", "ASAN_OPTIONS": "quarantine_size_mb=1:detect_leaks=1"}
        env.update(dict(extra_env))
        exports = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items())
        t = shlex.quote(self.tmp)
        script = ("while [ ! -e {t}/go ]; do sleep 0.02; done; stty -g >{t}/modes0; "
                  "env {exports} sh -c 'echo $$ >{t}/pid; exec {door} 1' 2>{t}/stderr; echo $? >{t}/status.new; "
                  "stty -g >{t}/modes1; mv {t}/status.new {t}/status; exec sleep 3600").format(
                      t=t, exports=exports, door=shlex.quote(BIN))
        self.tmux("kill-server", check=False)
        self.tmux("new-session", "-d", "-s", "door", "-x", "80", "-y", "25", "bash -c %s" % shlex.quote(script))
        self.tmux("pipe-pane", "-t", "door", "-O", "cat >%s" % shlex.quote(self.raw_path))
        self.title0 = self.format("#{pane_title}")
        open(self.go, "w").close()
        end = time.monotonic() + WAIT_S
        while not os.path.exists(os.path.join(self.tmp, "pid")):
            if time.monotonic() > end:
                fail("the pane never started the door")
            time.sleep(0.02)
        time.sleep(0.05)
        with open(os.path.join(self.tmp, "pid")) as f:
            self.pid = int(f.read())

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", self.conf, *args], check=check,
                              capture_output=True, text=True).stdout

    def format(self, fmt):
        return self.tmux("display-message", "-p", "-t", "door", fmt).rstrip("\n")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "door")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "door", *keys)

    def wait_screen(self, text, limit=WAIT_S):
        end = time.monotonic() + limit
        while text not in self.screen():
            if time.monotonic() > end:
                fail("%r never showed on the sysop's screen:\n%s" % (text, self.screen()))
            time.sleep(0.02)

    def raw(self):
        try:
            with open(self.raw_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def running(self):
        return not os.path.exists(os.path.join(self.tmp, "status"))

    def wait_end(self, limit=WAIT_S):
        """The door's exit status once it has ended, and how long it took."""
        start = time.monotonic()
        while self.running():
            if time.monotonic() - start > limit:
                fail("the door still runs %.0f s later; screen:\n%s" % (limit, self.screen()))
            time.sleep(0.01)
        with open(os.path.join(self.tmp, "status")) as f:
            return int(f.read()), time.monotonic() - start

    def expect_orderly_end(self, what, limit):
        status, took = self.wait_end(max(limit, WAIT_S))
        print("  %s: the door ended %.2f s later" % (what, took))
        if took > limit:
            fail("%s: the door took %.2f s to end (at most %.1f s)" % (what, took, limit))
        if status != 0:
            with open(os.path.join(self.tmp, "stderr"), "rb") as f:
                err = f.read()
            fail("%s: exit status %d; standard error %s" % (what, status, shown(err, 2000)))
        self.expect_terminal_restored(what)

    def expect_terminal_restored(self, what):
        with open(os.path.join(self.tmp, "modes0")) as a, open(os.path.join(self.tmp, "modes1")) as b:
            if a.read() != b.read():
                fail("%s: the terminal's modes were not put back" % what)
        if self.format("#{cursor_flag}") != "1":
            fail("%s: the cursor is left hidden" % what)
        if self.format("#{alternate_on}") != "0":
            fail("%s: the terminal is left on its alternate screen" % what)

    def rss_kb(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                return int(re.search(r"VmRSS:\s*(\d+)", f.read()).group(1))
        except (OSError, AttributeError):
            return 0

    def close(self):
        self.tmux("kill-server", check=False)
        try:
            os.kill(self.pid, 9)
        except OSError:
            pass


# --- Callers ----------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, pane, rcvbuf=None):
    end = time.monotonic() + WAIT_S
    while True:
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        try:
            s.connect(("127.0.0.1", port))
            return s
        except OSError:
            s.close()
            if not pane.running() or time.monotonic() > end:
                fail("nothing listened on port %d; screen:\n%s" % (port, pane.screen()))
            time.sleep(0.02)


class Reader:
    """Everything the caller receives, read in the background until told to stop."""

    def __init__(self, sock):
        self.sock = sock
        self.got = bytearray()
        self.reading = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            while not self.reading:
                time.sleep(0.01)
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.got += chunk

    def wait_for(self, text, limit=WAIT_S):
        end = time.monotonic() + limit
        while text not in self.got:
            if time.monotonic() > end:
                fail("the caller never got %r; it got %s" % (text, shown(self.got)))
            time.sleep(0.01)


def listening(tmp, *options, line_options="", extra_env=()):
    bbs = host_files(tmp, *options)
    port = free_port()
    pane = Pane(tmp, bbs, "listen:127.0.0.1:%d%s" % (port, line_options), extra_env)
    return bbs, pane, port


class Flood:
    """A sender of SIZE bytes of PATTERN in the background."""

    def __init__(self, sock, pattern, size=FLOOD):
        self.sock, self.sent, self.size, self.error = sock, 0, size, None
        block = (pattern * (65536 // len(pattern) + 1))[:65536]
        self.thread = threading.Thread(target=self._run, args=(block,), daemon=True)
        self.thread.start()

    def _run(self, block):
        try:
            while self.sent < self.size:
                self.sock.sendall(block)
                self.sent += len(block)
        except OSError as e:
            self.error = e

    def done(self):
        return not self.thread.is_alive()


# Every byte value but CR, which would end the reason prompt.
ALL_BUT_CR = bytes(b for b in range(256) if b != 13)


# Keys amid the commands a telnet client may send: options asked for and
# offered, a subnegotiation, an escaped 0xFF, the commands without option.
TELNET_FLOOD = (b"ab\xff\xfd\x18\xff\xfb\x1f\xff\xfa\x18\x00xterm\xff\xf0\xff\xffcd\xff\xf1\xff\xf6"
                b"\xff\xfd\x01\xff\xfe\x03\xff\xfb\x00" + ALL_BUT_CR.replace(b"\xff", b""))


# The door takes a flood at the speed it reads (what it cannot take yet
# waits in the kernel); it is watched this long, then ended in its midst.
FLOOD_WATCH_S = 4.0


def check_flood_at_the_prompt(tmp):
    """10 MB at the reason prompt, raw and on a telnet line thick with
    commands: the door takes what comes without growing, the sysop's keys
    are answered while it comes, and Alt-H amid it ends the session in
    order."""
    for line_options, pattern in (("", ALL_BUT_CR), (",telnet", TELNET_FLOOD)):
        flood_at_the_prompt(tmp, line_options, pattern)


def flood_at_the_prompt(tmp, line_options, pattern):
    bbs, pane, port = listening(tmp, line_options=line_options)
    try:
        s = connect(port, pane)
        caller = Reader(s)
        caller.wait_for(b"Reason")
        pane.wait_screen("Flags:[AsCqf-]")
        before = pane.rss_kb()
        peak = before
        flood = Flood(s, pattern)
        time.sleep(0.2)
        for key, flags in (("M-s", "Flags:[ASCqf-]"), ("M-s", "Flags:[AsCqf-]")):
            if flood.done():
                fail("the flood was over before the sysop's key: nothing was tried")
            asked = time.monotonic()
            pane.keys(key)
            pane.wait_screen(flags, limit=5)
            print("  Alt-S answered %.2f s after the key, %d MB into the flood"
                  % (time.monotonic() - asked, flood.sent // 2**20))
            if time.monotonic() - asked > 2:
                fail("the sysop's key took %.2f s during the flood" % (time.monotonic() - asked))
            peak = max(peak, pane.rss_kb())
        end = time.monotonic() + FLOOD_WATCH_S
        while not flood.done() and time.monotonic() < end:
            peak = max(peak, pane.rss_kb())
            if not pane.running():
                fail("the door ended during the flood; screen:\n%s" % pane.screen())
            time.sleep(0.1)
        if flood.error:
            fail("the flood failed after %d bytes: %s" % (flood.sent, flood.error))
        print("  listen:%s: %d kB of the flood sent in %.0f s; resident memory %d kB before, %d kB at most"
              % (line_options, flood.sent // 1024, FLOOD_WATCH_S, before, peak))
        if peak - before > 4096:
            fail("the door grew by %d kB during the flood" % (peak - before))
        pane.keys("M-h")
        pane.expect_orderly_end("Alt-H amid the flood", 5)
        expect_written_back(bbs, statusFlagS=0, carrierLost=0)
    finally:
        pane.close()


def check_flood_during_the_page(tmp):
    """10 MB during the page, which does not read the line: the door holds
    no more of it than its rings, the sysop's key still ends the page at
    once, and the session ends in order."""
    bbs, pane, port = listening(tmp)
    try:
        s = connect(port, pane)
        caller = Reader(s)
        caller.wait_for(b"Reason")
        s.sendall(b"help\r")
        caller.wait_for(b"Status")
        before = pane.rss_kb()
        flood = Flood(s, bytes(range(256)))
        time.sleep(1.0)
        peak = max(before, pane.rss_kb())
        if flood.done():
            fail("the flood ended before the sysop's key: %s" % flood.error)
        dots = caller.got.count(b". ")
        pane.keys("x")
        pane.expect_orderly_end("a key during the flooded page", 2.5)
        print("  %d kB of the flood sent; resident memory %d kB before, %d kB at most"
              % (flood.sent // 1024, before, peak))
        if peak - before > 4096:
            fail("the door grew by %d kB during the page" % (peak - before))
        if dots >= 15:
            fail("the page was over before the key")
        expect_written_back(bbs, carrierLost=0)
    finally:
        pane.close()


def tx_queue(port):
    """Bytes the door's end of the connection on PORT holds unsent."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if int(local.split(":")[1], 16) == port and state == "01":
                return int(queues.split(":")[0], 16)
    return None


def check_reset_mid_write(tmp):
    """A caller who stops reading while the sysop chats, then resets the
    connection with the door's output held in the kernel: the orderly end,
    carrierLost set, SXDOOR.1 written, the terminal put back."""
    bbs, pane, port = listening(tmp)
    try:
        s = connect(port, pane, rcvbuf=4096)
        caller = Reader(s)
        caller.wait_for(b"Reason")
        pane.keys("F1")
        caller.wait_for(b"How can I help you?")
        caller.reading = False
        time.sleep(0.1)
        text = "the quick brown fox jumps over the lazy dog " * 20
        end = time.monotonic() + 60
        while (tx_queue(port) or 0) == 0 or pane.screen().count("lazy dog") < 3:
            if time.monotonic() > end:
                fail("the door's output never backed up; its send queue holds %s" % tx_queue(port))
            pane.keys("-l", text)
            time.sleep(0.05)
        for _ in range(10):  # more behind it, waiting in the door
            pane.keys("-l", text)
        time.sleep(0.3)
        held = tx_queue(port)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        print("  reset with %d bytes unsent in the door's end" % held)
        pane.expect_orderly_end("a reset mid-write", 7)
        expect_written_back(bbs, carrierLost=1, chatStarted=1)
    finally:
        pane.close()


SHIM = r"""
#define _GNU_SOURCE
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

/* Once the file CW_INVALIDATE_WHEN names appears, every connected TCP socket
   of the process is closed under it: its line descriptor turns invalid. */
static void* watch(void* arg) {
  const char* when = arg;
  struct stat st;
  while (stat(when, &st) != 0) usleep(10000);
  DIR* d = opendir("/proc/self/fd");
  struct dirent* e;
  while (d != NULL && (e = readdir(d)) != NULL) {
    int fd = atoi(e->d_name);
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (fd > 2 && fd != dirfd(d) && getpeername(fd, (struct sockaddr*)&peer, &len) == 0 &&
        (peer.ss_family == AF_INET || peer.ss_family == AF_INET6))
      close(fd);
  }
  if (d != NULL) closedir(d);
  return NULL;
}

__attribute__((constructor)) static void start(void) {
  const char* when = getenv("CW_INVALIDATE_WHEN");
  pthread_t t;
  if (when != NULL) {
    pthread_create(&t, NULL, watch, (void*)when);
    pthread_detach(t);
  }
}
"""


def build_shim(tmp):
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    src = os.path.join(tmp, "invalidate.c")
    out = os.path.join(tmp, "invalidate.so")
    with open(src, "w") as f:
        f.write(SHIM)
    subprocess.run([cc, "-shared", "-fPIC", "-o", out, src, "-lpthread"], check=True)
    return out


def check_descriptor_turns_invalid(tmp):
    """The line's descriptor closed under the door, at the prompt and in a
    chat: the orderly end, carrierLost set, SXDOOR.1 written whole, the
    terminal put back."""
    shim = build_shim(tmp)
    for phase in ("prompt", "chat"):
        trigger = os.path.join(tmp, "invalidate-" + phase)
        env = {"LD_PRELOAD": shim, "CW_INVALIDATE_WHEN": trigger,
               "ASAN_OPTIONS": "quarantine_size_mb=1:verify_asan_link_order=0"}
        bbs, pane, port = listening(tmp, extra_env=env)
        try:
            s = connect(port, pane)
            caller = Reader(s)
            caller.wait_for(b"Reason")
            s.sendall(b"ab")
            caller.wait_for(b"ab")
            if phase == "chat":
                pane.keys("F1")
                caller.wait_for(b"How can I help you?")
                pane.keys("-l", "hello")
                caller.wait_for(b"hello")
            open(trigger, "w").close()
            pane.expect_orderly_end("the descriptor closed in the " + phase, 2.5)
            expect_written_back(bbs, carrierLost=1)
        finally:
            pane.close()
            try:
                s.close()
            except OSError:
                pass


class PtyCaller:
    """The master of a pty as the caller, its slave the door's serial line."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.got = bytearray()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.got += chunk

    def wait_for(self, text, limit=WAIT_S):
        end = time.monotonic() + limit
        while text not in self.got:
            if time.monotonic() > end:
                fail("the caller never got %r; it got %s" % (text, shown(self.got)))
            time.sleep(0.01)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


TIOCVHANGUP = 0x5437


def check_serial_line_revoked(tmp):
    """A serial line whose terminal is hung up under the door (a revoke, as
    when the device goes away): every descriptor of it turns useless at once;
    the orderly end, carrierLost set, SXDOOR.1 written, the terminal put back."""
    caller = PtyCaller()
    bbs = host_files(tmp)
    pane = Pane(tmp, bbs, "serial:" + caller.path)
    try:
        caller.wait_for(b"Reason")
        os.write(caller.master, b"ab")
        caller.wait_for(b"ab")
        try:
            fcntl.ioctl(caller.slave, TIOCVHANGUP)
        except OSError as e:
            print("  the terminal cannot be hung up here (%s): not tried" % e)
            pane.keys("M-x")
            pane.expect_orderly_end("Alt-X", 5)
            return
        pane.expect_orderly_end("the serial line revoked at the prompt", 2.5)
        expect_written_back(bbs, carrierLost=1)
    finally:
        pane.close()
        caller.close()


def check_telnet_caller_starts_compression(tmp):
    """A telnet caller who sends a compression start and a zlib stream: the
    door, which never agreed to compression, takes the bytes as they came,
    echoes no more than the prompt's 55 characters, and goes on."""
    bbs, pane, port = listening(tmp, line_options=",telnet")
    try:
        s = connect(port, pane)
        caller = Reader(s)
        caller.wait_for(b"Reason")
        bomb = b"\xff\xfa\x56\xff\xf0" + zlib.compress(b"A" * 200000)
        s.sendall(bomb)
        time.sleep(1.0)
        if not pane.running():
            fail("the door ended; screen:\n%s" % pane.screen())
        if b"AAAAA" in caller.got:
            fail("the caller's stream was inflated: %s" % shown(caller.got))
        s.sendall(b"\x18ok")  # Ctrl-X empties the line
        caller.wait_for(b"ok")
        pane.keys("M-x")
        pane.expect_orderly_end("Alt-X after a compression start", 5)
        expect_written_back(bbs, carrierLost=0)
    finally:
        pane.close()


# --- Nothing of the caller's reaches the terminal but drawn cells ----------------

HOSTILE = [
    b"\x1b]0;PWNED-title\x07", b"\x1b]2;PWNED-title\x1b\\", b"\x1b]52;c;UFdORUQ=\x07",
    b"\x1bP+q544e\x1b\\", b"\x1bP$qm\x1b\\", b"\x1b[?1049h", b"\x1b[?47h", b"\x1b[?1047h",
    b"\x1b[?2004h", b"\x1b[200~pasted\x1b[201~", b"\x1b[?1000h\x1b[?1006h", b"\x1b[5n\x1b[6n\x1b[c",
    b"\x1b[21t\x1b]l\x1b\\", b"\x1bc", b"\x1b[2J\x1b[H", b"\x07\x07",
    # The 8-bit controls, bare and in UTF-8.
    b"\x9b?1049h", b"\x9d0;PWNED-title\x07", b"\x90+q544e\x9c", b"\xc2\x9b?1049h", b"\xc2\x9d0;PWNED\x07",
]


def every_byte():
    """Every byte value, in pieces the prompt's 55 characters hold, each
    followed by Ctrl-X (which empties the line); CR left for the end."""
    values = bytes(b for b in range(256) if b != 13)
    return [values[i:i + 40] + b"\x18" for i in range(0, len(values), 40)]


# What the door itself writes to the terminal: printable UTF-8, CR, LF, BS,
# SI (part of some terminals' attribute reset), and these escape sequences.
ALLOWED = re.compile(
    rb"\x1b\[[0-9;]*[HfABCDGdJKXmrlh@PL]|\x1b\[\?(?:25|12|7|1)[hl]|\x1b\(B|\x1b[78=>]|\x1b\[!p"
    rb"|\x1b\[\?1049[hl]|\x1b\[[0-9;]*[ST]|\x1b\[[0-9]* q|\x1b\[4[hl]")


def terminal_stream_faults(raw):
    """What in RAW is not the door's own drawing: anything but the allowed
    sequences, printable characters (no C1 controls, even in UTF-8), CR,
    LF, BS and SI."""
    faults = []
    i = 0
    text = raw
    while i < len(text):
        b = text[i]
        if b == 0x1b:
            m = ALLOWED.match(text, i)
            if not m:
                faults.append("escape %r" % text[i:i + 12])
                i += 1
                continue
            i = m.end()
            continue
        if b in (0x0d, 0x0a, 0x08, 0x0f):
            i += 1
            continue
        if b < 0x20 or b == 0x7f:
            faults.append("control %#x" % b)
            i += 1
            continue
        if b < 0x80:
            i += 1
            continue
        # One UTF-8 character, decoded strictly.
        n = 2 if b >> 5 == 6 else 3 if b >> 4 == 14 else 4 if b >> 3 == 30 else 0
        try:
            ch = text[i:i + n].decode("utf-8") if n else None
        except UnicodeDecodeError:
            ch = None
        if ch is None or len(ch) != 1:
            faults.append("not UTF-8 %r" % text[i:i + 4])
            i += 1
            continue
        if 0x80 <= ord(ch) <= 0x9f:
            faults.append("C1 control U+%04X" % ord(ch))
        i += n
    return faults


def check_caller_bytes_reach_the_terminal_only_as_cells(tmp):
    """Every byte value and the sequences terminals act on (OSC and title
    set, DCS, bracketed paste, the alternate screen, mouse reports, status
    queries, a reset, 8-bit controls), sent at the prompt and in a chat, on
    a raw and a telnet line and to a terminal shown plain lines: the terminal
    receives the door's drawing only; its title, screen and modes stay as the
    door left them."""
    for line_options, term in (("", None), (",telnet", None), ("", "dumb")):
        # TERM=dumb: the session as plain lines, no status panel.
        bbs, pane, port = listening(tmp, line_options=line_options, extra_env={"TERM": term} if term else {})
        try:
            s = connect(port, pane)
            caller = Reader(s)
            caller.wait_for(b"Reason")
            pane.wait_screen("Reason" if term else "Flags:[")
            alternate = pane.format("#{alternate_on}")
            for piece in every_byte() + [h + b"\x18" for h in HOSTILE]:
                s.sendall(piece)
                time.sleep(0.01)
            s.sendall(b"PROMPT-END")
            caller.wait_for(b"PROMPT-END")
            pane.wait_screen("PROMPT-END")
            pane.keys("F1")
            caller.wait_for(b"How can I help you?")
            for piece in every_byte() + HOSTILE:
                s.sendall(piece + b"\r")
                time.sleep(0.01)
            s.sendall(b"CHAT-END")
            caller.wait_for(b"CHAT-END")
            pane.wait_screen("CHAT-END")
            what = "listen:%s%s" % (line_options, ", TERM=" + term if term else "")
            if pane.format("#{pane_title}") != pane.title0:
                fail("%s: the terminal's title became %r" % (what, pane.format("#{pane_title}")))
            if pane.format("#{alternate_on}") != alternate:
                fail("%s: the terminal's alternate screen was switched" % what)
            for flag in ("mouse_any_flag", "mouse_sgr_flag", "insert_flag", "origin_flag", "keypad_flag"):
                if pane.format("#{%s}" % flag) == "1":
                    fail("%s: the terminal's %s was set" % (what, flag))
            screen = pane.screen()
            if not term and "Flags:[" not in screen.splitlines()[0] + screen.splitlines()[1]:
                fail("%s: the status panel is gone from the top rows:\n%s" % (what, screen))
            pane.keys("M-x")
            pane.expect_orderly_end(what + " after the hostile bytes", 5)
            raw = pane.raw()
            faults = terminal_stream_faults(raw)
            if faults:
                fail("%s: the terminal received %d things that are not the door's drawing, first %s"
                     % (what, len(faults), faults[:8]))
            for marker in (b"PWNED-title\x07", b"\x1b]", b"\x1bP", b"[200~", b"[?2004h", b"[?1000h"):
                if marker in raw:
                    fail("%s: %r reached the terminal" % (what, marker))
            print("  %s: %d bytes to the terminal, all of them drawing" % (what, len(raw)))
            expect_written_back(bbs, carrierLost=0, chatStarted=1)
        finally:
            pane.close()


CHECKS = [check_flood_at_the_prompt, check_flood_during_the_page, check_reset_mid_write,
          check_descriptor_turns_invalid, check_serial_line_revoked, check_telnet_caller_starts_compression,
          check_caller_bytes_reach_the_terminal_only_as_cells]


def main():
    wanted = sys.argv[1:]
    chosen = [c for c in CHECKS if not wanted or c.__name__[len("check_"):] in wanted]
    tmp = tempfile.mkdtemp(prefix="chimewell-linefaults-")
    failed = 0
    try:
        for check in chosen:
            name = check.__name__[len("check_"):].replace("_", " ")
            try:
                check(tmp)
                print("ok: " + name)
            except (Failed, OSError, subprocess.CalledProcessError) as e:
                failed += 1
                print("FAILED: %s: %s" % (name, e))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (len(chosen) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
