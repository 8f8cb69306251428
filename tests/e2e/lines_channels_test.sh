#!/usr/bin/env bash
# Callers on every kind of host line, on the real door: a socket pair handed
# over as fd:N (plain and telnet; its flags and the connection left to the
# BBS), every UART type and COM2, stdio on a BBS's cooked pty (raw for the
# session, restored after) and on a socket with telnet, a pty the door makes
# (pty:LINK) with socat as the caller, a serial device (a pty pair from socat)
# in the speed and format the door sets, tcp: out to a listener and refused,
# and malformed CHIMEWELL_COM1 values. The caller's stream equals the capture
# file and the session's bytes in each.
. "$(dirname "$0")/lib.sh"
cw_setup
for tool in python3 socat; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed for this test" >&2; exit 1; }
done
export CW_TMP
PEER=(python3 "$(dirname "$0")/line_peer.py")

cw_check "fd:N, a socket pair, blocking and non-blocking: flags kept, left usable" "${PEER[@]}" fd-socket
cw_check "fd:N,telnet: no offers, 0xFF doubled, refusals answered" "${PEER[@]}" fd-socket-telnet
cw_check "uart=8250b, 16450, 16550, 16550a on COM1; COM2" "${PEER[@]}" uart-types
cw_check "stdio on a cooked pty: raw for the session, ^C a key, modes restored" "${PEER[@]}" stdio-pty
cw_check "stdio,telnet on a socket (inetd): offers, 0xFF doubled, flags kept" "${PEER[@]}" stdio-socket
cw_check "pty:LINK: path shown and linked, waits for the slave, socat as caller, carrier" "${PEER[@]}" pty
cw_check "serial device (socat pty pair): raw 8N1 at the door's speed, no hang-up on close" "${PEER[@]}" serial-device
cw_check "tcp:HOST:PORT: connects at start; refused: start-up failure naming it" "${PEER[@]}" tcp-connect
cw_check "listen:fd:N (systemd Accept=no): one caller taken, the socket left listening" "${PEER[@]}" listen-fd
cw_check "malformed line settings: quoted, the channel forms listed" "${PEER[@]}" malformed channel \
  'tcp:host' 'fd:x' 'Stdio' 'listen:65536' 'ttyS0'
cw_check "malformed line options: quoted, the option forms listed" "${PEER[@]}" malformed option \
  'stdio,uart=16551' 'fd:3,irq=16' 'listen:2323,telnet,foo' 'pty,baud=1'

cw_finish
