#!/usr/bin/env bash
# The real door with a caller on a real line: a socket peer on listen: with
# telnet, and on an inherited socket (fd:) hanging up, signalled as hung up,
# and leaving the descriptor as the BBS gave it.
set -u
: "${CHIMEWELL_BIN:?}" "${CHIMEWELL_HOSTFILES:?}"
command -v python3 >/dev/null || { echo "python3 is needed for this test" >&2; exit 1; }
exec python3 - "$CHIMEWELL_BIN" "$CHIMEWELL_HOSTFILES" <<'EOF'
import fcntl, os, re, select, signal, socket, subprocess, sys, tempfile, time

door, hostfiles = sys.argv[1], sys.argv[2]
passed = failed = 0

def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok   " + name)
    else:
        failed += 1
        print("FAIL " + name + (": " + detail if detail else ""))

def make_bbs(node, *options):
    d = tempfile.mkdtemp(prefix="chimewell-line-")
    subprocess.run([hostfiles, "--node", str(node), "--remote", *options, d], check=True, stdout=subprocess.DEVNULL)
    return d

def field(bbs, node, name):
    out = subprocess.run([hostfiles, "--show", "--node", str(node), bbs], capture_output=True, text=True).stdout
    m = re.search(r"^%s\s+(.*)$" % name, out, re.M)
    return m.group(1) if m else None

def start(bbs, node, line, **kw):
    env = dict(os.environ, SYSTEM=bbs, CHIMEWELL_COM1=line, CHIMEWELL_SPEAKER="none", TERM="dumb")
    return subprocess.Popen([door, str(node)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, **kw)

def read_until(sock, pattern, seconds=10):
    """Everything the door sends until pattern shows (or the time is up)."""
    got = b""
    end = time.time() + seconds
    while pattern not in got and time.time() < end:
        r, _, _ = select.select([sock], [], [], 0.1)
        if r:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    return got

def read_to_end(sock, seconds=10):
    got = b""
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([sock], [], [], 0.1)
        if r:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    return got

def ended(p, seconds=10):
    try:
        return p.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None

IAC, DO, DONT, WILL, WONT = b"\xff", b"\xfd", b"\xfe", b"\xfb", b"\xfc"

# A telnet caller on listen:, the door's own connection: offers, a refusal,
# echo, editing, Enter as CR NUL, and a capture of the data only.
bbs = make_bbs(1, "--capture")
p = start(bbs, 1, "listen:0,telnet,charset=cp437")
said = p.stderr.readline().decode()
m = re.search(r"COM1: waiting for a caller on 127\.0\.0\.1:(\d+)", said)
check("listen: says where it waits", m is not None, said)
if m:
    caller = socket.create_connection(("127.0.0.1", int(m.group(1))))
    stream = read_until(caller, b"Reason")
    check("WILL ECHO and WILL SGA come first", stream.startswith(IAC + WILL + b"\x01" + IAC + WILL + b"\x03"),
          repr(stream[:12]))
    stream += read_until(caller, b": \x1b[37m")
    caller.sendall(IAC + DO + b"\x01" + IAC + DO + b"\x03" + IAC + WILL + b"\x1f")  # NAWS is refused
    caller.sendall(b"ab")
    stream += read_until(caller, b"ab")
    caller.sendall(b"\x08\x08\r\x00")
    stream += read_to_end(caller)
    code = ended(p)
    check("the empty reason ends the door with exit code 0", code == 0, str(code))
    check("NAWS refused", IAC + DONT + b"\x1f" in stream, repr(stream[-80:]))
    check("the keys are echoed and rubbed out", b"ab\x08 \x08" in stream, repr(stream[-120:]))
    check("CR NUL is one Enter", b"No reason!" in stream, repr(stream[-120:]))
    data = stream.replace(IAC + WILL + b"\x01", b"").replace(IAC + WILL + b"\x03", b"").replace(IAC + DONT + b"\x1f", b"")
    capture = open(os.path.join(bbs, "SXCAP1.CAP"), "rb").read()
    # The capture keeps a backspace as one byte; the caller gets it as BS SP BS.
    check("the capture holds the caller's data, no telnet bytes", capture.replace(b"\x08", b"\x08 \x08") == data,
          "capture %d bytes, stream %d" % (len(capture), len(data)))
    check("carrierLost stays 0", field(bbs, 1, "carrierLost") == "0")
    caller.close()

def inherited():
    """A socket pair: a copy of the door's end for the door, the BBS's kept."""
    door_end, caller = socket.socketpair()
    return door_end, caller, os.dup(door_end.fileno())

# An inherited socket: the caller hangs up at the prompt.
bbs = make_bbs(2)
door_end, caller, fd = inherited()
flags = fcntl.fcntl(door_end.fileno(), fcntl.F_GETFL)
p = start(bbs, 2, "fd:%d" % fd, pass_fds=(fd,))
os.close(fd)
stream = read_until(caller, b"Reason")
check("fd: the logo and prompt arrive", b"Chimewell 1.0b" in stream and b"Reason" in stream, repr(stream[:60]))
check("fd: the flags of the BBS's descriptor are not changed", fcntl.fcntl(door_end.fileno(), fcntl.F_GETFL) == flags)
check("fd: no telnet offers on a raw line", b"\xff" not in stream)
caller.close()
t0 = time.time()
code = ended(p)
check("a hang-up ends the door with exit code 0", code == 0, str(code))
check("... within a second", time.time() - t0 < 1.5, "%.2f s" % (time.time() - t0))
check("... with carrierLost set in the SXDOOR it wrote", field(bbs, 2, "carrierLost") == "1")
door_end.close()

# An inherited socket: the BBS signals the hang-up with SIGHUP.
bbs = make_bbs(3)
door_end, caller, fd = inherited()
p = start(bbs, 3, "fd:%d" % fd, pass_fds=(fd,))
os.close(fd)
stream = read_until(caller, b"Reason")
p.send_signal(signal.SIGHUP)
code = ended(p)
check("SIGHUP on a remote session ends it in order (exit code 0)", code == 0, str(code))
check("... with carrierLost set", field(bbs, 3, "carrierLost") == "1")
# The descriptor the BBS gave is still its own: still connected.
door_end.sendall(b"still here")
check("the BBS's socket still carries its caller", read_until(caller, b"still here", 2) == b"still here")
door_end.close()
caller.close()

print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
EOF
