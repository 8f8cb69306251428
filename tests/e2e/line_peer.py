#!/usr/bin/env python3
"""Callers on the door's lines for the end-to-end tests.

Each check is a subcommand (``line_peer.py CHECK [ARGS]``): it makes the host
files of a remote session on node 1, starts the real door with a
CHIMEWELL_COMn setting, plays the caller (a socket, a pty, a pipe pair, a
serial device's far end) and, where the sysop is needed, the sysop's terminal
(a pty the door draws on). It prints what went wrong and exits 1, or exits 0.

What the caller receives is compared byte for byte with the capture file
SXCAPn.CAP, which holds what the door sent (a backspace stays one byte there;
the line carries it as BS SP BS), and with the bytes the session must send,
built from the door's coded texts below.

Environment: CHIMEWELL_BIN (the door), CHIMEWELL_HOSTFILES (the host-file
tool), CW_TMP (a scratch folder of the calling script).
"""

import errno
import fcntl
import os
import re
import resource
import select
import shlex
import signal
import socket
import stat
import struct
import subprocess
import sys
import termios
import threading
import time

BIN = os.environ["CHIMEWELL_BIN"]
HOSTFILES = os.environ["CHIMEWELL_HOSTFILES"]
TMP = os.environ["CW_TMP"]

# A hang-up ends the door within a second; the bound leaves room for a busy
# machine while staying well short of the 5.5 s that a drain which waited for
# a dead line, or a check made only now and then, would take.
HANG_UP_LIMIT_S = 2.5
# Waiting for something the door sends or does: generous, never an assertion.
WAIT_S = 20.0

IAC, DONT, DO, WONT, WILL, SB, SE, NOP = 255, 254, 253, 252, 251, 250, 240, 241
BINARY, ECHO, SGA, TTYPE = 0, 1, 3, 24


class Failed(Exception):
    pass


def fail(message):
    raise Failed(message)


def shown(data, limit=600):
    """Bytes for a failure message: the tail, escaped."""
    data = bytes(data)
    cut = b"..." if len(data) > limit else b""
    return (cut + data[-limit:]).decode("latin-1").encode("unicode_escape").decode()


# --- The bytes of a session ---------------------------------------------------

BACKGROUND = {"0": "[0m", "1": "[0;34;44m", "2": "[0;34;42m", "3": "[0;34;46m",
              "4": "[0;34;41m", "5": "[0;34;45m", "6": "[0;34;43m", "7": "[0;34;47m"}
FOREGROUND = {"0": "[30m", "1": "[34m", "2": "[32m", "3": "[36m", "4": "[31m", "5": "[35m",
              "6": "[33m", "7": "[37m", "8": "[1;30m", "9": "[1;34m", "A": "[1;32m",
              "B": "[1;36m", "C": "[1;31m", "D": "[1;35m", "E": "[1;33m", "F": "[0;1m"}


class Session:
    """What an ANSI caller is sent: coded texts with their @X colour codes
    turned into ANSI sequences (the background only when it changes), raw
    texts as they are."""

    def __init__(self):
        self.sent_background = None
        self.bytes = bytearray()

    def coded(self, text):
        i = 0
        while i < len(text):
            if text[i] == "@" and text[i + 1:i + 2] in ("X", "x") and i + 3 < len(text):
                b, f = text[i + 2], text[i + 3]
                if b != self.sent_background and b in BACKGROUND:
                    self.sent_background = b
                    self.bytes += b"\x1b" + BACKGROUND[b].encode()
                if f in FOREGROUND:
                    self.bytes += b"\x1b" + FOREGROUND[f].encode()
                    if f in "ABCDEF":
                        self.sent_background = " "
                i += 4
            else:
                self.bytes += text[i].encode("latin-1")
                i += 1
        return self

    def raw(self, data):
        self.bytes += data
        return self


LOGO = ["      @X03__/@X05\\@X03______/@X05\\@X03___",
        "@X01.---@X03_/ @X05____@X03 @X05\\@X03_ @X05.____/@X01---------------.",
        "@X01| @X02:.@X03\\@X05________/____|  @X07Chimewell 1.0b@X01 |",
        "@X01`-----------------------------------'@X07"]


def logo():
    s = Session()
    for line in LOGO:
        s.coded(line + "\r\n")
    return s


def to_prompt():
    return logo().coded("@X07Reason@X03: @X07")


def no_reason_after(session):
    """The empty reason's answer, after Enter's CR LF; the closing line follows."""
    return session.raw(b"\r\n").coded("@X07No reason!\r\n").coded("\r\n")


CHAT_GREETING = "\r\n\nThis is Sysop, How can I help you?\r\n"


def on_line(capture):
    """The capture file's bytes as the line carries them: each backspace BS SP BS."""
    return bytes(capture).replace(b"\x08", b"\x08 \x08")


def ends_with_one_line(rest, what):
    if not re.fullmatch(rb"[^\r\n]+\r\n", bytes(rest)):
        fail("%s: after the expected bytes came %s, not one closing line" % (what, shown(rest)))


# --- Telnet on the wire -------------------------------------------------------

def telnet_split(wire):
    """Data bytes and commands of a telnet stream: IAC IAC is a data 0xFF;
    (verb, option) for WILL/WONT/DO/DONT, ("sb", bytes) for a subnegotiation,
    (command,) for the rest. An unfinished command at the end is left out."""
    data, commands = bytearray(), []
    i, n = 0, len(wire)
    while i < n:
        b = wire[i]
        if b != IAC:
            data.append(b)
            i += 1
            continue
        if i + 1 >= n:
            break
        c = wire[i + 1]
        if c == IAC:
            data.append(IAC)
            i += 2
        elif c in (WILL, WONT, DO, DONT):
            if i + 2 >= n:
                break
            commands.append((c, wire[i + 2]))
            i += 3
        elif c == SB:
            end = wire.find(bytes([IAC, SE]), i + 2)
            if end < 0:
                break
            commands.append(("sb", bytes(wire[i + 2:end])))
            i = end + 2
        else:
            commands.append((c,))
            i += 2
    return data, commands


def lone_iac(wire):
    """True when a 0xFF in the stream is neither doubled nor a command."""
    i, n = 0, len(wire)
    while i < n:
        if wire[i] == IAC:
            if i + 1 >= n:
                return False
            c = wire[i + 1]
            if c == IAC or c in (WILL, WONT, DO, DONT, SB) or 236 <= c <= 249 or c == SE:
                i += 3 if c in (WILL, WONT, DO, DONT) else 2
                continue
            return True
        i += 1
    return False


# --- Host files ----------------------------------------------------------------

RUNS = [0]


def host_files(*options):
    """A fresh BBS folder with a remote session's CONFIG.1 and SXDOOR.1,
    capture on; SXDOOR.1 dated in the past so that its rewrite shows."""
    RUNS[0] += 1
    bbs = os.path.join(TMP, "peer%d-%d" % (os.getpid(), RUNS[0]))
    os.makedirs(bbs)
    subprocess.run([HOSTFILES, "--remote", "--capture", *options, bbs], check=True,
                   stdout=subprocess.DEVNULL)
    old = time.time() - 86400
    os.utime(os.path.join(bbs, "SXDOOR.1"), (old, old))
    return bbs


def door_fields(bbs):
    out = subprocess.run([HOSTFILES, "--show", bbs], check=True, capture_output=True, text=True).stdout
    fields = {}
    for line in out.splitlines():
        name, _, value = line.partition(" ")
        fields[name] = value.strip()
    return fields


def capture_of(bbs):
    try:
        with open(os.path.join(bbs, "SXCAP1.CAP"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def sxdoor_written_at(bbs):
    """When SXDOOR.1 was rewritten (its mtime), or None while it is the BBS's."""
    st = os.stat(os.path.join(bbs, "SXDOOR.1"))
    return st.st_mtime if st.st_mtime > time.time() - 3600 else None


def expect_written_back(bbs, carrier_lost=None):
    path = os.path.join(bbs, "SXDOOR.1")
    if sxdoor_written_at(bbs) is None:
        fail("SXDOOR.1 was not written back")
    size = os.path.getsize(path)
    if size != 1453:
        fail("SXDOOR.1 is %d bytes" % size)
    fields = door_fields(bbs)
    if carrier_lost is not None and fields["carrierLost"] != str(carrier_lost):
        fail("SXDOOR.1 carrierLost is %s, wanted %d" % (fields["carrierLost"], carrier_lost))
    return fields


# --- The door -------------------------------------------------------------------

class Door:
    """The real door for node 1 of BBS. console: "none" (standard output a
    file, no keyboard: headless), "pty" (the sysop's terminal, 80x25, whose
    output is collected and into which keys can be typed) or "given" (stdin
    and stdout as passed)."""

    def __init__(self, bbs, lines, console="none", stdin=None, stdout=None, pass_fds=(), term="xterm-256color",
                 max_fds=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("CHIMEWELL_COM") and k not in ("CHIMEWELL_ROWS", "CHIMEWELL_ADAPTER", "SYSTEM")
               and not k.startswith("CHIMEWELL_DRIVE_")}
        env.update({"SYSTEM": bbs, "CHIMEWELL_SPEAKER": "none", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                    "TERM": term})
        env.update(lines)
        self.bbs = bbs
        self.settings = lines
        self.master = None
        self.screen = bytearray()
        self.stderr_path = os.path.join(bbs, "door.err")
        self.ended_at = None
        err = open(self.stderr_path, "wb")
        if console == "pty":
            self.master, slave = os.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            stdin = stdout = slave
            err.close()
            err = slave
        elif console == "none":
            stdin = subprocess.DEVNULL
            stdout = open(os.path.join(bbs, "door.out"), "wb")
        self.started_at = time.monotonic()
        limit = None
        if max_fds is not None:
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (max_fds, max_fds))
        self.proc = subprocess.Popen([BIN, "1"], cwd=bbs, env=env, stdin=stdin, stdout=stdout, stderr=err,
                                     pass_fds=pass_fds, start_new_session=True, preexec_fn=limit)
        if console == "pty":
            os.close(slave)
            self.reader = threading.Thread(target=self._read_console, daemon=True)
            self.reader.start()
        else:
            err.close()
            if console == "none":
                stdout.close()

    def _read_console(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.screen += chunk

    def console_text(self):
        """What was drawn on the sysop's terminal, control sequences left out."""
        text = re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[()#][0-9A-Za-z]|\x1b[=>78]", b"", bytes(self.screen))
        return text.decode("utf-8", "replace")

    def type(self, keys):
        os.write(self.master, keys)

    def running(self):
        if self.proc.poll() is None:
            return True
        if self.ended_at is None:
            self.ended_at = time.monotonic()
        return False

    def wait(self, limit=WAIT_S):
        """The exit status once the door has ended; fails after LIMIT seconds."""
        end = time.monotonic() + limit
        while self.running():
            if time.monotonic() > end:
                fail("the door is still running after %.0f s%s" % (limit, self.describe()))
            time.sleep(0.005)
        return self.proc.returncode

    def wait_ended_within(self, since, limit, what):
        status = self.wait(max(limit, WAIT_S))
        took = self.ended_at - since
        print("  %s: the door ended %.2f s later" % (what, took))
        if took > limit:
            fail("%s: the door took %.2f s to end (at most %.1f s)" % (what, took, limit))
        if status != 0:
            fail("%s: the door ended with %s%s" % (what, self.how(status), self.describe()))

    @staticmethod
    def how(status):
        return "signal %d" % -status if status < 0 else "exit code %d" % status

    def describe(self):
        parts = []
        try:
            with open(self.stderr_path, "rb") as f:
                err = f.read()
            if err:
                parts.append("standard error: " + shown(err))
        except OSError:
            pass
        if self.screen:
            parts.append("screen: " + self.console_text()[-400:])
        return ("; " + "; ".join(parts)) if parts else ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.master is not None:
            try:
                os.close(self.master)
            except OSError:
                pass
            self.master = None


# --- Callers ----------------------------------------------------------------------

class Caller:
    """One end of the line: bytes written with send, everything received kept
    in got (the wire as it came)."""

    def __init__(self, rfd, wfd=None, telnet=False, answer=True):
        self.rfd = rfd
        self.wfd = rfd if wfd is None else wfd
        self.telnet = telnet
        self.answer = answer  # answer the door's offers as a client does
        self.got = bytearray()
        self.eof = False
        self.answered = set()

    def fileno(self):
        return self.rfd

    def send(self, data):
        view = memoryview(bytes(data))
        while view:
            try:
                n = os.write(self.wfd, view)
            except BlockingIOError:
                select.select([], [self.wfd], [], 1.0)
                continue
            except OSError as e:
                fail("the caller could not send %s: %s (the door's line is closed); the caller got %s"
                     % (shown(data, 60), e, shown(self.data())))
            view = view[n:]

    def pump(self, timeout):
        """Reads what is there (waiting up to TIMEOUT); False at end of file."""
        if self.eof:
            return False
        ready, _, _ = select.select([self.rfd], [], [], max(0.0, timeout))
        if not ready:
            return True
        try:
            chunk = os.read(self.rfd, 65536)
        except BlockingIOError:
            return True
        except OSError as e:
            if e.errno in (errno.EIO, errno.ECONNRESET):
                chunk = b""
            else:
                raise
        if not chunk:
            self.eof = True
            return False
        self.got += chunk
        if self.telnet and self.answer:
            self._answer_offers()
        return True

    def _answer_offers(self):
        if len(self.answered) == 2:
            return  # both offers answered: nothing more to look for
        _, commands = telnet_split(self.got)
        for command in commands:
            if command in self.answered or len(command) != 2:
                continue
            verb, option = command
            if verb == WILL and option in (ECHO, SGA):
                self.answered.add(command)
                self.send(bytes([IAC, DO, option]))

    def data(self):
        return telnet_split(self.got)[0] if self.telnet else bytes(self.got)

    def commands(self):
        return telnet_split(self.got)[1] if self.telnet else []

    def wait_for(self, condition, what, limit=WAIT_S, door=None):
        end = time.monotonic() + limit
        while not condition():
            left = end - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.2)):
                if condition():
                    return
                state = "the line was closed" if self.eof else "timed out"
                fail("%s waiting for %s; the caller got %s%s" % (state, what, shown(self.data()),
                                                                   door.describe() if door else ""))

    def wait_data(self, expected, what, door=None):
        """Waits until the data received starts with (or holds all of) EXPECTED."""
        expected = bytes(expected)

        def arrived():
            data = self.data()
            if len(data) < len(expected):
                if data != expected[:len(data)]:
                    fail("%s: the caller got %s, which is not the start of %s" % (what, shown(data), shown(expected)))
                return False
            return True

        self.wait_for(arrived, what, door=door)
        data = self.data()
        if data[:len(expected)] != expected:
            fail("%s: the caller got %s, wanted %s first" % (what, shown(data), shown(expected)))

    def read_to_end(self, limit=WAIT_S):
        end = time.monotonic() + limit
        while self.pump(min(0.2, max(0.0, end - time.monotonic()))):
            if time.monotonic() > end:
                fail("the line stayed open %.0f s after the session" % limit)

    def drain_now(self):
        """Reads until nothing more comes for a moment."""
        while True:
            before = len(self.got)
            if not self.pump(0.1) or len(self.got) == before:
                return


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, door, limit=WAIT_S):
    """Connects to the door's listen: port once it listens."""
    end = time.monotonic() + limit
    while True:
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
            return s
        except (ConnectionRefusedError, OSError):
            s.close()
            if not door.running():
                fail("the door ended with %s before it listened%s" % (door.how(door.proc.returncode), door.describe()))
            if time.monotonic() > end:
                fail("nothing listened on 127.0.0.1:%d within %.0f s%s" % (port, limit, door.describe()))
            time.sleep(0.02)


def listening_door(bbs, options="", console="none", lines_extra=None, **kw):
    port = free_port()
    lines = {"CHIMEWELL_COM1": "listen:127.0.0.1:%d%s" % (port, options)}
    lines.update(lines_extra or {})
    door = Door(bbs, lines, console=console, **kw)
    return door, port


def expect_stream_is_capture(caller, bbs, what, exact=True):
    """The caller got what the capture file holds (the line's form of it)."""
    capture = on_line(capture_of(bbs))
    data = bytes(caller.data())
    if exact and data != capture:
        fail("%s: the caller's stream (%d bytes) differs from the capture file (%d bytes): caller %s, capture %s"
             % (what, len(data), len(capture), shown(data, 300), shown(capture, 300)))
    if not exact and capture[:len(data)] != data:
        fail("%s: the caller's stream is not the start of the capture file: caller %s, capture %s"
             % (what, shown(data, 300), shown(capture, 300)))
    return capture


# --- Checks: a whole session ------------------------------------------------------

def rubbed_out(keys):
    """KEYS typed, then rubbed out again with as many backspaces as they put
    on the line: the keys to send and their echo (in the capture's form)."""
    shown = bytes(k for k in keys if k >= 32)
    return keys + b"\x08" * len(shown), shown + b"\x08 \x08" * len(shown)


def session_no_reason(caller, door, bbs, keys=b"", echo=b""):
    """Logo and prompt, the KEYS typed (with their ECHO), Enter, the empty
    reason's answer and the closing line; the door ends with 0 and the
    stream equals the capture file."""
    caller.wait_data(to_prompt().bytes, "the logo and the reason prompt", door)
    caller.send(keys + b"\r")
    expected = no_reason_after(to_prompt().raw(echo)).bytes
    status = door.wait()
    caller.drain_now()
    if status != 0:
        fail("the door ended with %s%s" % (door.how(status), door.describe()))
    capture = capture_of(bbs)
    if capture[:len(expected)] != expected:
        fail("the capture file %s does not start with the session's bytes %s" % (shown(capture), shown(expected)))
    ends_with_one_line(capture[len(expected):], "the capture file")
    return capture


def check_listen_raw():
    """listen: without telnet: nothing but the session's bytes, stream equals
    capture, the door waits on the terminal saying where, and closes the line."""
    bbs = host_files()
    door, port = listening_door(bbs, console="pty")
    try:
        s = connect(port, door)
        caller = Caller(s.fileno())
        session_no_reason(caller, door, bbs, *rubbed_out(b"abc"))
        caller.read_to_end()
        expect_stream_is_capture(caller, bbs, "listen:")
        if str(port) not in door.console_text():
            fail("the terminal never said where the door waits (port %d): %s" % (port, door.console_text()[-300:]))
        expect_written_back(bbs, carrier_lost=0)
    finally:
        door.stop()


def check_listen_telnet():
    """listen:,telnet: the offers at connect, BINARY accepted both ways, other
    options refused, 0xFF doubled on the wire and single in the capture, the
    caller's commands and subnegotiations never reaching the door as keys."""
    bbs = host_files()
    door, port = listening_door(bbs, ",telnet,charset=cp437")
    try:
        s = connect(port, door)
        caller = Caller(s.fileno(), telnet=True)
        caller.wait_data(to_prompt().bytes, "the logo and the reason prompt", door)
        commands = caller.commands()
        for option, name in ((ECHO, "ECHO"), (SGA, "SUPPRESS-GO-AHEAD")):
            if (WILL, option) not in commands:
                fail("the door did not offer WILL %s at connect: %s" % (name, commands))
        first = bytes(caller.got[:3])
        if first[:1] != bytes([IAC]):
            fail("the door sent %s before its offers" % shown(first))
        # BINARY both ways, two options nobody supports, a NOP and a
        # subnegotiation, then keys: 'a', a data 0xFF, 'b'.
        caller.send(bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, 0x55, IAC, WILL, 0x56, IAC, NOP,
                           IAC, SB, TTYPE, 0, ord("x"), ord("y"), IAC, SE]))
        caller.send(b"a" + bytes([IAC, IAC]) + b"b")
        caller.wait_data(to_prompt().raw(b"a\xffb").bytes, "the echo of a, 0xFF, b", door)

        def answered():
            got = caller.commands()
            return all(c in got for c in ((WILL, BINARY), (DO, BINARY), (WONT, 0x55), (DONT, 0x56)))

        caller.wait_for(answered, "the answers WILL BINARY, DO BINARY, WONT 0x55, DONT 0x56", door=door)
        # Ctrl-X empties the line (three erase steps), then Enter as CR NUL.
        caller.send(b"\x18\r\x00")
        expected = no_reason_after(to_prompt().raw(b"a\xffb" + b"\x08 \x08" * 3)).bytes
        status = door.wait()
        caller.read_to_end()
        if status != 0:
            fail("the door ended with %s%s" % (door.how(status), door.describe()))
        capture = capture_of(bbs)
        if capture[:len(expected)] != expected:
            fail("the capture file %s does not start with the session's bytes %s" % (shown(capture), shown(expected)))
        ends_with_one_line(capture[len(expected):], "the capture file")
        if b"\xff\xff" in capture:
            fail("the capture file holds a doubled 0xFF: %s" % shown(capture))
        expect_stream_is_capture(caller, bbs, "listen:,telnet")
        if lone_iac(caller.got):
            fail("a 0xFF went out undoubled: %s" % shown(caller.got))
        for command in caller.commands():
            if command[0] in (WILL, DO) and command[1] not in (ECHO, SGA, BINARY):
                fail("the door agreed to an option it does not support: %s" % (command,))
        expect_written_back(bbs, carrier_lost=0)
    finally:
        door.stop()


def check_listen_fd():
    """listen:fd:N, a listening socket handed over as a systemd socket unit
    with Accept=no does: the door takes one caller from it and leaves it
    listening for its manager."""
    bbs = host_files()
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        os.set_inheritable(listener.fileno(), True)
        port = listener.getsockname()[1]
        door = Door(bbs, {"CHIMEWELL_COM1": "listen:fd:%d" % listener.fileno()}, pass_fds=(listener.fileno(),))
        try:
            s = connect(port, door)
            with s:
                caller = Caller(s.fileno())
                session_no_reason(caller, door, bbs, *rubbed_out(b"fd"))
                caller.read_to_end()
                expect_stream_is_capture(caller, bbs, "listen:fd:N")
            expect_written_back(bbs, carrier_lost=0)
            if not listener.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN):
                fail("listen:fd:N: the socket no longer listens after the door")
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                pass
        finally:
            door.stop()


def check_tcp_connect():
    """tcp:HOST:PORT: the door connects at start; a refused address is a
    start-up failure naming it, with the host files left alone."""
    bbs = host_files()
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        door = Door(bbs, {"CHIMEWELL_COM1": "tcp:127.0.0.1:%d" % port})
        try:
            end = time.monotonic() + WAIT_S
            while not select.select([listener], [], [], 0.1)[0]:
                if not door.running() or time.monotonic() > end:
                    fail("the door never connected to 127.0.0.1:%d%s" % (port, door.describe()))
            conn, _ = listener.accept()
            with conn:
                caller = Caller(conn.fileno())
                session_no_reason(caller, door, bbs)
                caller.read_to_end()
                expect_stream_is_capture(caller, bbs, "tcp:")
            expect_written_back(bbs, carrier_lost=0)
        finally:
            door.stop()
    refused = host_files()
    port = free_port()
    door = Door(refused, {"CHIMEWELL_COM1": "tcp:127.0.0.1:%d" % port})
    try:
        status = door.wait()
        with open(door.stderr_path, "rb") as f:
            err = f.read().decode("utf-8", "replace")
        wanted = '%s Setting CHIMEWELL_COM1="tcp:127.0.0.1:%d" failed\r' % (SQUARE, port)
        if status != 0 or err.split("\n")[:3] != [BANNER, "-" * 75, wanted]:
            fail("a refused tcp: address: %s, standard error %r; wanted exit code 0 and %r framed"
                 % (door.how(status), err, wanted))
        if sxdoor_written_at(refused) is not None:
            fail("a refused tcp: address wrote SXDOOR.1")
    finally:
        door.stop()


def inherited_socket(nonblocking, telnet):
    """fd:N with one end of a socket pair; the test keeps both ends (as the
    BBS keeps its copy), so the descriptor's state after the door is seen."""
    bbs = host_files()
    bbs_end, caller_end = socket.socketpair()
    os.set_inheritable(bbs_end.fileno(), True)
    bbs_end.setblocking(not nonblocking)
    flags_before = fcntl.fcntl(bbs_end.fileno(), fcntl.F_GETFL)
    setting = "fd:%d%s" % (bbs_end.fileno(), ",telnet,charset=cp437" if telnet else "")
    door = Door(bbs, {"CHIMEWELL_COM1": setting}, pass_fds=(bbs_end.fileno(),))
    try:
        caller = Caller(caller_end.fileno(), telnet=telnet, answer=False)
        if telnet:
            caller.wait_data(to_prompt().bytes, "the logo and the reason prompt", door)
            if caller.commands():
                fail("fd:N,telnet: the door negotiated on a line the BBS had set up: %s" % caller.commands())
            caller.send(bytes([IAC, DO, 0x55]) + b"x" + bytes([IAC, IAC]))
            caller.wait_for(lambda: (WONT, 0x55) in caller.commands(), "WONT 0x55", door=door)
            session_no_reason(caller, door, bbs, b"\x08\x08", b"x\xff" + b"\x08 \x08" * 2)
            if lone_iac(caller.got):
                fail("a 0xFF went out undoubled: %s" % shown(caller.got))
        else:
            session_no_reason(caller, door, bbs, *rubbed_out(b"q\xff"))
        caller.drain_now()
        expect_stream_is_capture(caller, bbs, setting)
        expect_written_back(bbs, carrier_lost=0)
        flags_after = fcntl.fcntl(bbs_end.fileno(), fcntl.F_GETFL)
        if flags_after != flags_before:
            fail("%s: the descriptor's status flags changed from %#o to %#o" % (setting, flags_before, flags_after))
        # Still a working connection both ways: never shut down.
        bbs_end.setblocking(True)
        caller_end.settimeout(5)
        bbs_end.settimeout(5)
        try:
            bbs_end.sendall(b"back to the BBS")
            got = caller_end.recv(100)
            caller_end.sendall(b"caller here")
            back = bbs_end.recv(100)
        except OSError as e:
            fail("%s: the descriptor is not usable after the door: %s" % (setting, e))
        if got != b"back to the BBS" or back != b"caller here":
            fail("%s: after the door the pair carried %r and %r" % (setting, got, back))
    finally:
        door.stop()
        bbs_end.close()
        caller_end.close()


def check_fd_socket():
    inherited_socket(nonblocking=False, telnet=False)
    inherited_socket(nonblocking=True, telnet=False)


def check_fd_socket_telnet():
    inherited_socket(nonblocking=True, telnet=True)


def check_uart_types():
    """Every UART type, and COM2 at its own address and IRQ, carry a session."""
    for com, setting in ((1, "uart=8250b"), (1, "uart=16450"), (1, "uart=16550"), (1, "uart=16550a"),
                         (2, "uart=16550a,baud=9600")):
        bbs = host_files("--com", str(com))
        bbs_end, caller_end = socket.socketpair()
        os.set_inheritable(bbs_end.fileno(), True)
        value = "fd:%d,%s" % (bbs_end.fileno(), setting)
        door = Door(bbs, {"CHIMEWELL_COM%d" % com: value}, pass_fds=(bbs_end.fileno(),))
        try:
            caller = Caller(caller_end.fileno())
            try:
                session_no_reason(caller, door, bbs, *rubbed_out(b"hi"))
            except Failed as e:
                fail("COM%d=%s: %s" % (com, value, e))
            caller.drain_now()
            expect_stream_is_capture(caller, bbs, "COM%d=%s" % (com, value))
        finally:
            door.stop()
            bbs_end.close()
            caller_end.close()


def saved_modes(fd):
    return termios.tcgetattr(fd)


def cooked(fd):
    """A BBS's cooked pty: echo, line editing, CR to LF, signals, LF to CR LF."""
    mode = termios.tcgetattr(fd)
    mode[0] |= termios.ICRNL | termios.IXON
    mode[1] |= termios.OPOST | termios.ONLCR
    mode[3] |= termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN
    termios.tcsetattr(fd, termios.TCSANOW, mode)


def check_stdio_pty():
    """stdio on a cooked pty, as a BBS starts a stdio door: raw for the
    session (the stream equals the capture, ^C is a key), restored after."""
    bbs = host_files()
    master, slave = os.openpty()
    cooked(slave)
    before = saved_modes(slave)
    door = Door(bbs, {"CHIMEWELL_COM1": "stdio"}, console="given", stdin=slave, stdout=slave)
    try:
        caller = Caller(master)
        caller.wait_data(to_prompt().bytes, "the logo and the reason prompt", door)
        during = saved_modes(slave)
        for index, bit, name in ((3, termios.ECHO, "ECHO"), (3, termios.ICANON, "ICANON"), (3, termios.ISIG, "ISIG"),
                                 (0, termios.ICRNL, "ICRNL"), (1, termios.OPOST, "OPOST")):
            if during[index] & bit:
                fail("stdio on a pty: %s is still on during the session" % name)
        # ^C is a control key the prompt ignores, not a signal.
        session_no_reason(caller, door, bbs, *rubbed_out(b"z\x03y"))
        caller.drain_now()
        expect_stream_is_capture(caller, bbs, "stdio on a pty")
        after = saved_modes(slave)
        if after != before:
            fail("stdio on a pty: the modes were not restored: before %s, after %s" % (before, after))
        expect_written_back(bbs, carrier_lost=0)
        text = open(os.path.join(bbs, "door.err"), "rb").read()
        if b"\x1b[" in text:
            fail("stdio: the console drew on standard error: %s" % shown(text))
    finally:
        door.stop()
        os.close(master)
        os.close(slave)


def check_stdio_socket():
    """stdio on a connected socket (inetd, systemd Accept=yes) with telnet: the
    door owns the line, so it offers; the descriptor's flags stay."""
    bbs = host_files()
    door_end, caller_end = socket.socketpair()
    door_end.setblocking(False)
    flags_before = fcntl.fcntl(door_end.fileno(), fcntl.F_GETFL)
    door = Door(bbs, {"CHIMEWELL_COM1": "stdio,telnet,charset=cp437"}, console="given", stdin=door_end.fileno(),
                stdout=door_end.fileno())
    try:
        caller = Caller(caller_end.fileno(), telnet=True)
        caller.wait_data(to_prompt().bytes, "the logo and the reason prompt", door)
        if (WILL, ECHO) not in caller.commands() or (WILL, SGA) not in caller.commands():
            fail("stdio,telnet: no WILL ECHO and WILL SGA offered: %s" % caller.commands())
        session_no_reason(caller, door, bbs, b"\xff\xff\x08", b"\xff\x08 \x08")
        caller.drain_now()
        expect_stream_is_capture(caller, bbs, "stdio,telnet")
        if lone_iac(caller.got):
            fail("a 0xFF went out undoubled: %s" % shown(caller.got))
        flags_after = fcntl.fcntl(door_end.fileno(), fcntl.F_GETFL)
        if flags_after != flags_before:
            fail("stdio: the descriptor's status flags changed from %#o to %#o" % (flags_before, flags_after))
        expect_written_back(bbs, carrier_lost=0)
    finally:
        door.stop()
        door_end.close()
        caller_end.close()


def wait_for_path(path, door, what):
    end = time.monotonic() + WAIT_S
    while not os.path.lexists(path):
        if not door.running():
            fail("the door ended with %s before %s%s" % (door.how(door.proc.returncode), what, door.describe()))
        if time.monotonic() > end:
            fail("no %s within %.0f s%s" % (what, WAIT_S, door.describe()))
        time.sleep(0.02)


def socat_on(path):
    """socat holding PATH in raw mode, its other side our pipes: a caller."""
    proc = subprocess.Popen(["socat", "-b", "65536", "OPEN:%s,rawer,noctty" % path, "STDIO"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return proc, Caller(proc.stdout.fileno(), proc.stdin.fileno())


def check_pty():
    """pty:LINK: the slave's path printed and linked, the door waiting until
    it is opened; socat as the caller; carrier is the slave being open."""
    bbs = host_files()
    link = os.path.join(bbs, "ttyCaller")
    door = Door(bbs, {"CHIMEWELL_COM1": "pty:" + link}, console="pty")
    proc = None
    try:
        wait_for_path(link, door, "pty link")
        slave = os.path.realpath(link)
        if not slave.startswith("/dev/pts/"):
            fail("pty:LINK links to %s, not a pty slave" % slave)
        end = time.monotonic() + WAIT_S
        while slave not in door.console_text():
            if time.monotonic() > end:
                fail("the terminal never showed the slave's path %s: %s" % (slave, door.console_text()[-300:]))
            time.sleep(0.02)
        if os.path.exists(os.path.join(bbs, "SXCAP1.CAP")):
            fail("the door started before the slave was opened")
        proc, caller = socat_on(link)
        session_no_reason(caller, door, bbs, *rubbed_out(b"pty"))
        caller.drain_now()
        expect_stream_is_capture(caller, bbs, "pty:LINK")
        expect_written_back(bbs, carrier_lost=0)
    finally:
        door.stop()
        if proc:
            proc.kill()
            proc.wait()
    # Carrier: the caller's side closing the slave ends the session.
    bbs = host_files()
    link = os.path.join(bbs, "ttyCaller")
    door = Door(bbs, {"CHIMEWELL_COM1": "pty:" + link})
    try:
        wait_for_path(link, door, "pty link")
        proc, caller = socat_on(link)
        caller.wait_data(to_prompt().bytes, "the logo and the reason prompt", door)
        hung_up = time.monotonic()
        proc.kill()
        proc.wait()
        door.wait_ended_within(hung_up, HANG_UP_LIMIT_S, "pty slave closed at the prompt")
        expect_written_back(bbs, carrier_lost=1)
    finally:
        door.stop()
        if proc.poll() is None:
            proc.kill()


def pty_pair(where):
    """socat's pty pair: DEVICE stands for the serial device, FAR for the
    caller's modem on the other side of the cable."""
    device, far = os.path.join(where, "ttyS"), os.path.join(where, "ttyFar")
    proc = subprocess.Popen(["socat", "PTY,rawer,link=" + device, "PTY,rawer,link=" + far],
                            stderr=subprocess.DEVNULL)
    end = time.monotonic() + WAIT_S
    while not (os.path.lexists(device) and os.path.lexists(far)):
        if proc.poll() is not None or time.monotonic() > end:
            fail("socat made no pty pair")
        time.sleep(0.02)
    return proc, device, far


BAUD = {getattr(termios, "B%d" % b): b for b in (300, 1200, 2400, 9600, 19200, 38400, 57600, 115200)}


def check_serial_device():
    """A serial device (a pty pair standing in): the data both ways, raw
    modes with the speed and format the door set (8N1 at the caller's rate,
    or the rate the UART held), hang-up-on-close off before and after."""
    cases = (("device path", [], "{real}", 38400), ("serial:, baud=2400 kept", [], "serial:{link},baud=2400", 2400),
             ("portBaud 19200", ["--baud", "19200"], "{real}", 19200))
    for name, options, form, speed in cases:
        bbs = host_files(*options)
        proc, device, far = pty_pair(bbs)
        watch = os.open(device, os.O_RDWR | os.O_NOCTTY)
        try:
            # Modes a door must not keep: 300 baud, 7E2, cooked, echo, hang-up on close.
            mode = termios.tcgetattr(watch)
            mode[2] = (mode[2] & ~(termios.CSIZE | termios.PARODD)) | termios.CS7 | termios.PARENB | termios.CSTOPB | \
                termios.HUPCL
            mode[3] |= termios.ICANON | termios.ECHO | termios.ISIG
            mode[4] = mode[5] = termios.B300
            termios.tcsetattr(watch, termios.TCSANOW, mode)
            value = form.format(real=os.path.realpath(device), link=device)
            fd = os.open(far, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            caller = Caller(fd)
            door = Door(bbs, {"CHIMEWELL_COM1": value})
            try:
                caller.wait_data(to_prompt().bytes, "%s: the logo and the reason prompt" % name, door)
                m = termios.tcgetattr(watch)
                problems = []
                if BAUD.get(m[4]) != speed or BAUD.get(m[5]) != speed:
                    problems.append("speed %s/%s, wanted %d" % (BAUD.get(m[4], m[4]), BAUD.get(m[5], m[5]), speed))
                if m[2] & termios.CSIZE != termios.CS8 or m[2] & (termios.PARENB | termios.CSTOPB):
                    problems.append("format is not 8N1 (cflag %#o)" % m[2])
                if m[2] & termios.HUPCL:
                    problems.append("hang-up on close is on")
                if m[3] & (termios.ICANON | termios.ECHO | termios.ISIG) or m[1] & termios.OPOST:
                    problems.append("not raw (lflag %#o, oflag %#o)" % (m[3], m[1]))
                if problems:
                    fail("%s (%s): %s" % (name, value, "; ".join(problems)))
                session_no_reason(caller, door, bbs, *rubbed_out(b"serial"))
                caller.drain_now()
                expect_stream_is_capture(caller, bbs, value)
                expect_written_back(bbs, carrier_lost=0)
                if termios.tcgetattr(watch)[2] & termios.HUPCL:
                    fail("%s: hang-up on close is on again after the door" % name)
            finally:
                door.stop()
                os.close(fd)
        finally:
            os.close(watch)
            proc.kill()
            proc.wait()


# --- Checks: hang-ups -----------------------------------------------------------------

# A page's fifteen passes of 300 ms.
PAGE_S = 4.5


def hang_up_in(phase):
    """The caller hangs up in PHASE; the door ends at once through its orderly
    end: exit code 0, SXDOOR.1 written back with carrierLost set (in the
    drain SXDOOR.1 was written before it, as the session ended in order).
    The page watches only the sysop's keyboard: it runs its passes, its last
    texts fall away on the dead line, and the session ends in order as after
    any page, carrierLost clear, without a wait for the line."""
    paced = phase in ("logo", "drain")
    # At 110 baud (11 characters a second) the logo takes half a minute to
    # reach the caller, so a hang-up finds output still on its way.
    bbs = host_files(*(["--baud", "110"] if paced else []))
    door, port = listening_door(bbs, ",paced,baud=110" if paced else "", console="pty")
    try:
        s = connect(port, door)
        caller = Caller(s.fileno())
        if phase == "logo":
            caller.wait_for(lambda: len(caller.got) >= 3, "the first bytes of the logo", door=door)
            if len(caller.got) > 100:
                fail("paced at 110 baud, the caller got %d bytes at once" % len(caller.got))
        elif phase == "prompt":
            caller.wait_data(to_prompt().bytes, "the reason prompt", door)
            caller.send(b"ab")
            caller.wait_data(to_prompt().raw(b"ab").bytes, "the echo", door)
        elif phase == "page":
            caller.wait_data(to_prompt().bytes, "the reason prompt", door)
            caller.send(b"help\r")
            caller.wait_data(to_prompt().raw(b"help\r\n").coded("@X07Paging op!\r\n@X07Status@X03").bytes,
                             "the page", door)
        elif phase == "chat":
            caller.wait_data(to_prompt().bytes, "the reason prompt", door)
            door.type(b"\x1bOP")  # F1 on the sysop's terminal
            caller.wait_data(to_prompt().coded(CHAT_GREETING).coded("@X02").bytes, "the chat's greeting", door)
            caller.send(b"hi")
            caller.wait_data(to_prompt().coded(CHAT_GREETING).coded("@X02").coded("@X05").raw(b"hi").bytes,
                             "the caller's text in the chat", door)
        elif phase == "drain":
            # Enter once the port is open (the logo is coming): the session
            # ends with most of its output still to go at 110 baud.
            caller.wait_for(lambda: len(caller.got) >= 3, "the first bytes of the logo", door=door)
            caller.send(b"\r")
            caller.wait_for(lambda: sxdoor_written_at(bbs) is not None, "SXDOOR.1 written at the session's end",
                            door=door)
            if not door.running():
                fail("the door ended before the caller's output had left: no drain to hang up in")
        hung_up = time.monotonic()
        s.close()
        door.wait_ended_within(hung_up, HANG_UP_LIMIT_S + (PAGE_S if phase == "page" else 0),
                               "hang-up in the %s" % phase)
        fields = expect_written_back(bbs, carrier_lost=0 if phase in ("page", "drain") else 1)
        if phase == "chat" and fields["chatStarted"] != "1":
            fail("chatStarted is %s after the chat" % fields["chatStarted"])
    finally:
        door.stop()


def check_hang_up(*phases):
    for phase in phases:
        try:
            hang_up_in(phase)
        except Failed as e:
            fail("%s: %s" % (phase, e))


def check_hang_up_channels():
    """At the prompt, the far end of each kind of line goes away: an inherited
    socket's peer (the BBS keeps its copy, which stays usable), the master of
    a stdio pty, standard input's pipe, the serial device's cable (socat)."""
    # fd:N, the caller's end closed.
    bbs = host_files()
    bbs_end, caller_end = socket.socketpair()
    os.set_inheritable(bbs_end.fileno(), True)
    door = Door(bbs, {"CHIMEWELL_COM1": "fd:%d" % bbs_end.fileno()}, pass_fds=(bbs_end.fileno(),))
    try:
        caller = Caller(caller_end.fileno())
        caller.wait_data(to_prompt().bytes, "fd:N: the reason prompt", door)
        hung_up = time.monotonic()
        caller_end.close()
        door.wait_ended_within(hung_up, HANG_UP_LIMIT_S, "fd:N, the peer closed")
        expect_written_back(bbs, carrier_lost=1)
        try:
            bbs_end.getsockopt(socket.SOL_SOCKET, socket.SO_TYPE)
        except OSError as e:
            fail("fd:N: the BBS's descriptor is gone after the door: %s" % e)
    finally:
        door.stop()
        bbs_end.close()
    # stdio on a pty whose master is closed.
    bbs = host_files()
    master, slave = os.openpty()
    door = Door(bbs, {"CHIMEWELL_COM1": "stdio"}, console="given", stdin=slave, stdout=slave)
    os.close(slave)
    try:
        caller = Caller(master)
        caller.wait_data(to_prompt().bytes, "stdio on a pty: the reason prompt", door)
        hung_up = time.monotonic()
        os.close(master)
        door.wait_ended_within(hung_up, HANG_UP_LIMIT_S, "stdio on a pty, the master closed")
        expect_written_back(bbs, carrier_lost=1)
    finally:
        door.stop()
    # stdio on pipes, standard input at its end.
    bbs = host_files()
    to_door_r, to_door_w = os.pipe()
    from_door_r, from_door_w = os.pipe()
    door = Door(bbs, {"CHIMEWELL_COM1": "stdio"}, console="given", stdin=to_door_r, stdout=from_door_w)
    os.close(to_door_r)
    os.close(from_door_w)
    try:
        caller = Caller(from_door_r, to_door_w)
        caller.wait_data(to_prompt().bytes, "stdio on pipes: the reason prompt", door)
        hung_up = time.monotonic()
        os.close(to_door_w)
        door.wait_ended_within(hung_up, HANG_UP_LIMIT_S, "stdio on pipes, standard input ended")
        expect_written_back(bbs, carrier_lost=1)
    finally:
        door.stop()
        os.close(from_door_r)
    # A serial device whose far side goes away.
    bbs = host_files()
    proc, device, far = pty_pair(bbs)
    fd = os.open(far, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    door = Door(bbs, {"CHIMEWELL_COM1": os.path.realpath(device)})
    try:
        caller = Caller(fd)
        caller.wait_data(to_prompt().bytes, "serial device: the reason prompt", door)
        hung_up = time.monotonic()
        proc.kill()
        proc.wait()
        door.wait_ended_within(hung_up, HANG_UP_LIMIT_S, "serial device, the pty pair gone")
        expect_written_back(bbs, carrier_lost=1)
    finally:
        door.stop()
        os.close(fd)
        if proc.poll() is None:
            proc.kill()


def check_sighup():
    """SIGHUP on a remote session (a BBS's hang-up): the orderly end, exit 0,
    SXDOOR.1 written with carrierLost set."""
    bbs = host_files()
    door, port = listening_door(bbs)
    try:
        s = connect(port, door)
        caller = Caller(s.fileno())
        caller.wait_data(to_prompt().bytes, "the reason prompt", door)
        sent = time.monotonic()
        door.proc.send_signal(signal.SIGHUP)
        door.wait_ended_within(sent, HANG_UP_LIMIT_S, "SIGHUP at the prompt")
        expect_written_back(bbs, carrier_lost=1)
        s.close()
    finally:
        door.stop()


def bytes_queued(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def line_holds_at_most():
    """The wire bytes the door's line gathers before it refuses the UART more
    (the host line's OutputCapacity, read from its header)."""
    source = os.environ.get("CHIMEWELL_SOURCE_DIR", "")
    try:
        with open(os.path.join(source, "platform/host/lines/host_line.h")) as f:
            return int(re.search(r"OutputCapacity\s*=\s*(\d+)", f.read()).group(1))
    except (OSError, AttributeError):
        return 16384


def check_caller_stops_reading():
    """A caller who stops reading: the door's output fills the line and then
    part of its output ring; at the end the drain gives up after its 100
    ticks and the door ends. Nothing blocks."""
    bbs = host_files()
    to_door_r, to_door_w = os.pipe()
    from_door_r, from_door_w = os.pipe()
    F_SETPIPE_SZ = 1031
    fcntl.fcntl(from_door_w, F_SETPIPE_SZ, 4096)
    door = Door(bbs, {"CHIMEWELL_COM1": "stdio"}, console="given", stdin=to_door_r, stdout=from_door_w)
    os.close(to_door_r)
    os.close(from_door_w)
    try:
        caller = Caller(from_door_r, to_door_w)
        caller.wait_data(to_prompt().bytes, "the reason prompt", door)
        # From here the caller reads nothing. Each 'a' and its rub-out put 8
        # bytes on the line (the backspace as BS SP BS). Past what the kernel
        # and the line hold, every further byte would wait in the output ring
        # and, once that is full, hold the door 100 ticks: so the pipe is
        # filled first and measured, then the line, then about half the ring.
        pair, sent = b"a\x08", 0
        kernel, steady = -1, 0
        while steady < 2:
            caller.send(pair * 64)
            sent += 64
            time.sleep(0.3)
            now = bytes_queued(from_door_r)
            # The door took the keys and their echo reached the pipe no more.
            steady = steady + 1 if now == kernel and bytes_queued(to_door_w) == 0 else 0
            kernel = now
            if sent > 100000:
                fail("the pipe never filled")
        held = sent * 8 - kernel  # in the line, the UART and the ring
        closing = 69  # CR LF, the empty reason's answer and the closing line
        more = (line_holds_at_most() + 16 + 500 - held - closing) // 8
        if more < 0:
            fail("the line held %d bytes before it was full" % held)
        # In small batches, each taken before the next, so that the count
        # above stays what the line holds.
        while more > 0:
            caller.send(pair * min(more, 64))
            more -= 64
            time.sleep(0.05)
        caller.send(b"\r")
        end = time.monotonic() + 60
        while door.running():
            if time.monotonic() > end:
                fail("the door still runs 60 s after the caller stopped reading%s" % door.describe())
            time.sleep(0.01)
        ended = time.time()
        written = sxdoor_written_at(bbs)
        status = door.proc.returncode
        if status != 0:
            fail("the door ended with %s%s" % (door.how(status), door.describe()))
        if written is None:
            fail("the door ended without writing SXDOOR.1")
        took = ended - written
        print("  the pipe held %d bytes; the drain and the line's last flush waited %.2f s" % (kernel, took))
        # 100 ticks of 1/18.2 s, one of them possibly short.
        if took < 5.2:
            fail("the door ended %.2f s after SXDOOR.1 was written: the drain did not wait its 100 ticks" % took)
        if took > 15:
            fail("the drain took %.2f s: more than its 100 ticks" % took)
        expect_written_back(bbs, carrier_lost=0)
        caller.drain_now()
        capture = expect_stream_is_capture(caller, bbs, "a caller who stopped reading", exact=False)
        if len(caller.got) >= len(capture):
            fail("the caller got everything (%d bytes): the line never filled" % len(caller.got))
    finally:
        door.stop()
        os.close(from_door_r)
        os.close(to_door_w)


# --- Bursts: nothing the caller types is lost ------------------------------------

REASON = b"HELLO"


def sanitized():
    """The door is a sanitizer build, which reads and echoes some ten times
    slower: its bursts are smaller and its limits longer."""
    with open(BIN, "rb") as f:
        return b"__asan_init" in f.read()


SLOW = 10 if sanitized() else 1
BIG = (1 << 20) // (4 if SLOW > 1 else 1)
# What a caller may send at the reason prompt before the reason: each burst
# in one write, every byte of it taken and none of the reason lost.
BURSTS = [
    ("900 bytes of x BS", b"x\x08" * 450),
    ("1200 bytes of x BS", b"x\x08" * 600),
    ("5000 bytes of x BS", b"x\x08" * 2500),
    ("%d KB of x BS" % (BIG // 1024), b"x\x08" * (BIG // 2)),
    ("5000 NULs", b"\x00" * 5000),
    ("5000 bytes past the full line, then Ctrl-X", b"a" * 5000 + b"\x18"),
    ("%d KB past the full line, then Ctrl-X" % (BIG // 1024), b"a" * BIG + b"\x18"),
    ("5000 bytes of ESC sequences", b"\x1b[A\x1b[Cz\x08" * 833),
]
TELNET_BURSTS = [
    ("70 KB of telnet commands", bytes([IAC, NOP, IAC, DO, 0x55, IAC, WONT, 0x56]) * 8960),
    ("a 100 KB subnegotiation", bytes([IAC, SB, TTYPE]) + b"y" * 100000 + bytes([IAC, SE])),
]
# An unpaced line carries what the door takes as fast as it takes it; a
# megabyte (and its echo, two and a half) passes in about a second.
BURST_BASE_S = 3.0 * SLOW
BURST_PER_MB_S = 6.0 * SLOW


def check_bursts(options=""):
    """Each burst at the reason prompt, then the reason and CR, in one write:
    the page starts within the time the burst takes and the page command's
    CHIMEWELL_REASON is the reason exactly; a key ends the page, the door
    writes SXDOOR.1 back."""
    telnet = "telnet" in options
    paced = "paced" in options
    bursts = BURSTS + (TELNET_BURSTS if telnet else [])
    if paced:
        # At the UART's 38400 baud: a few, each over the ring's size.
        bursts = [b for b in bursts if b[0] in ("1200 bytes of x BS", "5000 NULs")]
    for name, burst in bursts:
        what = "%s on listen:%s" % (name, options)
        bbs = host_files()
        reason_file = os.path.join(bbs, "reason")
        command = 'printf %s "$CHIMEWELL_REASON" >' + shlex.quote(reason_file)
        door, port = listening_door(bbs, options, console="pty",
                                    lines_extra={"CHIMEWELL_PAGE_COMMAND": command})
        try:
            s = connect(port, door)
            caller = Caller(s.fileno(), telnet=telnet)
            caller.wait_data(to_prompt().bytes, "the reason prompt", door)
            wire = burst + REASON + b"\r"
            sender = threading.Thread(target=caller.send, args=(wire,), daemon=True)
            sent_at = time.monotonic()
            sender.start()
            limit = BURST_BASE_S + BURST_PER_MB_S * len(wire) / (1 << 20)
            if paced:
                # Ten bits a character each way; the echo of an x BS pair is four.
                limit += 1.5 * 10 * 2 * len(wire) / 38400
            # On the wire as it came: the heading holds no 0xFF, and decoding
            # megabytes of echo at every look would make the caller the slow end.
            caller.wait_for(lambda: b"Paging op!" in caller.got[-4096:], "the page after %s" % what,
                            limit=max(limit, WAIT_S), door=door)
            took = time.monotonic() - sent_at
            print("  %s: %d bytes, the page started %.2f s later" % (what, len(wire), took))
            if took > limit:
                fail("%s: the page started %.2f s after the burst (at most %.1f s)" % (what, took, limit))
            end = time.monotonic() + WAIT_S
            while True:
                try:
                    with open(reason_file, "rb") as f:
                        got = f.read()
                except FileNotFoundError:
                    got = None
                if got == REASON:
                    break
                if time.monotonic() > end:
                    fail("%s: CHIMEWELL_REASON is %r, wanted %r" % (what, got, REASON))
                time.sleep(0.02)
            door.type(b"x")
            status = door.wait()
            caller.drain_now()
            if status != 0:
                fail("%s: the door ended with %s%s" % (what, door.how(status), door.describe()))
            expect_written_back(bbs, carrier_lost=0)
            sender.join(5)
        finally:
            door.stop()


def check_chat_paste(options=""):
    """A paste of 5000 characters into a sysop chat, in one write, echoed
    whole and in order; then EXIT ends the chat and Alt-H the session."""
    bbs = host_files()
    door, port = listening_door(bbs, options, console="pty")
    telnet = "telnet" in options
    try:
        s = connect(port, door)
        caller = Caller(s.fileno(), telnet=telnet)
        caller.wait_data(to_prompt().bytes, "the reason prompt", door)
        door.type(b"\x1bOP")  # F1: the sysop's chat
        caller.wait_for(lambda: CHAT_GREETING.encode() in caller.data(), "the chat's greeting", door=door)
        start = len(caller.data())
        paste = bytes(ord("0") + i % 10 for i in range(5000))
        sender = threading.Thread(target=caller.send, args=(paste,), daemon=True)
        sender.start()
        def digits():
            text = re.sub(rb"\x1b\[[0-9;]*m", b"", caller.data()[start:])
            return bytes(b for b in text if 0x30 <= b <= 0x39)

        caller.wait_for(lambda: len(digits()) >= len(paste), "the paste's echo", door=door)
        if digits()[:len(paste)] != paste:
            got = digits()
            first = next((i for i in range(min(len(got), len(paste))) if got[i] != paste[i]), None)
            fail("the paste's echo differs from the paste at character %s (%d echoed)" % (first, len(got)))
        print("  listen:%s: the chat echoed all %d characters of the paste" % (options, len(paste)))
        sender.join(5)
        door.type(b"\x1bh")  # Alt-H ends the session, chat or not
        status = door.wait()
        if status != 0:
            fail("the door ended with %s%s" % (door.how(status), door.describe()))
        expect_written_back(bbs, carrier_lost=0)
    finally:
        door.stop()


# --- The console socket under abuse ------------------------------------------------

CONSOLE_CAP = 8  # the door's MaxConsoles
GREETING_LIMIT_S = 5.0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def check_console_bounds(max_fds="40"):
    """A door with few descriptors (MAX_FDS) and a caller on line, its
    console socket flooded with idle connections: no more than a handful are
    kept, the rest are refused or wait; the door stays idle; those that say
    nothing are closed after a few seconds; the caller's Enter then ends the
    session in order, SXDOOR.1 and the capture file written."""
    run_dir = os.path.join(TMP, "run-bounds-%d" % os.getpid())
    bbs = host_files()
    door, port = listening_door(bbs, lines_extra={"CHIMEWELL_RUN_DIR": run_dir}, max_fds=int(max_fds))
    held = []
    try:
        s = connect(port, door)
        caller = Caller(s.fileno())
        caller.wait_data(to_prompt().bytes, "the reason prompt", door)
        path = os.path.join(run_dir, "node1.sock")
        for _ in range(300):
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.setblocking(False)
            if c.connect_ex(path) == 0:
                held.append(c)
            else:
                c.close()
        if len(held) <= CONSOLE_CAP:
            fail("only %d connections were taken by the kernel: nothing was tried" % len(held))
        started = time.monotonic()
        cpu_before = cpu_seconds(door.proc.pid)
        time.sleep(2.0)
        cpu = cpu_seconds(door.proc.pid) - cpu_before
        kept = 0
        for c in held:
            try:
                if c.recv(64, socket.MSG_PEEK) == b"":
                    continue  # refused or closed already
            except BlockingIOError:
                kept += 1
            except OSError:
                pass
        print("  %d connections made; after 2 s %d kept open, the door used %.2f s of CPU" % (len(held), kept, cpu))
        if kept > CONSOLE_CAP + 16:  # the cap, and the listener's backlog not yet accepted
            fail("the door keeps %d connections open" % kept)
        if cpu > 0.2:
            fail("the door used %.2f s of CPU in 2 s among idle console connections" % cpu)
        # Those that never said what they want are closed within the limit.
        end = started + GREETING_LIMIT_S + 5.0
        open_ones = held
        while open_ones and time.monotonic() < end:
            still = []
            for c in open_ones:
                try:
                    if c.recv(64) == b"":
                        continue
                    still.append(c)  # a refusal's frame; its end of file follows
                except BlockingIOError:
                    still.append(c)
                except OSError:
                    pass
            open_ones = still
            time.sleep(0.1)
        if open_ones:
            fail("%d silent connections are still open %.0f s after they were made"
                 % (len(open_ones), time.monotonic() - started))
        if not door.running():
            fail("the door ended among the connections: %s%s" % (door.how(door.proc.returncode), door.describe()))
        caller.send(b"\r")
        status = door.wait()
        caller.drain_now()
        if status != 0:
            fail("the door ended with %s%s" % (door.how(status), door.describe()))
        expect_written_back(bbs, carrier_lost=0)
        capture = capture_of(bbs)
        if not capture.endswith(b"main menu...\r\n"):
            fail("the capture file is not whole: %s" % shown(capture))
    finally:
        for c in held:
            c.close()
        door.stop()


BANNER = "Chimewell 1.0b - Sysop Pager Door"
SQUARE = "\u25a0"  # the 0xFE that starts a start-up message, as a UTF-8 terminal shows it


def check_malformed(kind, *values):
    """Each malformed CHIMEWELL_COM1 ends start-up as the other start-up
    failures do (headless: banner, hyphen line and message on standard error,
    exit code 0, nothing written), the message quoting the value and listing
    the forms allowed: those of the channel, or of the options (KIND)."""
    listed = {"channel": ("tcp:HOST:PORT", "listen:", "fd:N", "stdio", "pty", "serial:DEVICE"),
              "option": ("telnet", "uart=8250b", "16450", "16550a", "base=", "irq=", "baud=", "paced")}[kind]
    for value in values:
        bbs = host_files()
        door = Door(bbs, {"CHIMEWELL_COM1": value})
        try:
            status = door.wait()
            with open(door.stderr_path, "rb") as f:
                err = f.read().decode("utf-8", "replace")
            lines = err.split("\n")
            what = "CHIMEWELL_COM1=%r" % value
            if status != 0:
                fail("%s: %s, wanted exit code 0; standard error %r" % (what, door.how(status), err))
            # The message's two lines are parted by CR LF, as the door's messages are.
            if lines[:3] != [BANNER, "-" * 75, '%s Malformed setting CHIMEWELL_COM1="%s"\r' % (SQUARE, value)]:
                fail("%s: standard error is %r" % (what, err))
            if len(lines) < 4 or not lines[3].startswith(SQUARE + " Allowed: ") or \
                    not all(form in lines[3] for form in listed):
                fail("%s: the forms allowed are not listed as %s forms: %r" % (what, kind, err))
            if sxdoor_written_at(bbs) is not None:
                fail("%s: SXDOOR.1 was written" % what)
        finally:
            door.stop()


# --- Checks: character sets ----------------------------------------------------

PROBE = b"\x1b[6n\xe1\xba\xa0\x1b[6n"


def utf8_of(cp437):
    """The door's bytes as a UTF-8 line carries them: from 80h as their
    glyphs, everything below as it is."""
    return b"".join(bytes([b]) if b < 0x80 else bytes([b]).decode("cp437").encode() for b in cp437)


def check_charset_raw(charset):
    """A raw listen: line with charset=CHARSET (utf8, or auto with a caller
    that answers the probe as a UTF-8 terminal): the caller types UTF-8 and
    DEL, the door's bytes reach it as UTF-8, the capture file keeps the
    door's CP437, and the sysop is told what auto chose."""
    bbs = host_files()
    door, port = listening_door(bbs, ",charset=" + charset, console="pty")
    try:
        s = connect(port, door)
        caller = Caller(s.fileno())
        before = b""
        if charset == "auto":
            caller.wait_data(PROBE, "the probe", door)
            caller.send(b"\x1b[7;1R\x1b[7;2R")
            before = PROBE + b"\x1b[7;1H \x1b[7;1H"
        caller.wait_data(before + to_prompt().bytes, "the probe rubbed out, the logo and the reason prompt", door)
        # An accent typed, rubbed out with DEL; a character without a form
        # in code page 437, a broken sequence, rubbed out with BS.
        caller.send("é".encode() + b"\x7f" + "€".encode() + b"\xc3" + b"\x08\x08\r")
        status = door.wait()
        caller.read_to_end()
        if status != 0:
            fail("the door ended with %s%s" % (door.how(status), door.describe()))
        capture = capture_of(bbs)
        typed = b"\x82\x08 \x08??\x08 \x08\x08 \x08"
        if typed not in capture:
            fail("the capture file %s does not hold the keys as the door took them %s" % (shown(capture), shown(typed)))
        data = bytes(caller.data())
        if data != before + utf8_of(on_line(capture)):
            fail("the caller's stream %s is not the capture file in UTF-8 %s" % (shown(data), shown(utf8_of(on_line(capture)))))
        if charset == "auto" and "COM1: character set utf8 (" not in door.console_text():
            fail("the sysop was not told the character set: %s" % door.console_text()[-300:])
    finally:
        door.stop()


CHECKS = {name[len("check_"):].replace("_", "-"): f for name, f in globals().items() if name.startswith("check_")}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in CHECKS:
        print("usage: line_peer.py CHECK [ARGS], CHECK one of: " + ", ".join(sorted(CHECKS)), file=sys.stderr)
        return 2
    try:
        CHECKS[sys.argv[1]](*sys.argv[2:])
    except Failed as e:
        print("  " + str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
