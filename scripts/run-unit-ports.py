#!/usr/bin/env python3
r"""Who holds TCP (or UDP) ports of this network namespace, in any state.

    run-unit-ports.py [--udp] <port>...

prints "<port> <holder>" for each port a TCP socket has bound (listening,
connected, or bound without listen()), or with --udp a UDP socket, the
holder being "pid <n> (<name>)", "a process of uid <n> (<user>)" where its
process cannot be seen, or "an unknown process"; nothing for a free port.
A socket in TIME_WAIT, what an earlier unit leaves as it ends, holds
nothing: the unit binds over it.  The names are the holder's choice: the
bytes a terminal takes as commands show escaped (\xNN, a backslash as \\).

ss lists no socket bound without listen(); the kernel's socket diagnostics
report one (state 13, from Linux 6.9 on), and on any kernel a bind with
SO_REUSEADDR fails on a port another socket bound without it.  A socket
bound with SO_REUSEADDR and never listening is seen only by the diagnostics.
"""
import errno
import os
import pwd
import socket
import struct
import sys

NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
NLM_F_REQUEST = 0x1
NLM_F_DUMP = 0x300
NLMSG_ERROR = 2
NLMSG_DONE = 3
TCP_TIME_WAIT = 6
TCP_LISTEN = 10
NLMSG_HEADER = struct.Struct("=IHHII")
# inet_diag_req_v2: family, protocol, extensions, pad, states; a zero
# inet_diag_sockid (48 bytes) follows.
DIAG_REQUEST = struct.Struct("=BBBxI")
# inet_diag_msg: family, state, timer, retransmits, then the socket id
# (source port first, network order), expires, queues, uid, inode.
DIAG_STATE = struct.Struct("=xB")
DIAG_PORT = struct.Struct(">H")
DIAG_OWNER = struct.Struct("=II")
DIAG_PORT_AT = 4
DIAG_OWNER_AT = 4 + 48 + 12


def diag_sockets(family, protocol):
    """(port, state, uid, inode) of every socket of the family and protocol but those in TIME_WAIT."""
    states = 0xFFFFFFFF & ~(1 << TCP_TIME_WAIT)
    request = DIAG_REQUEST.pack(family, protocol, 0, states) + bytes(48)
    found = []
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG) as nl:
        nl.sendto(NLMSG_HEADER.pack(NLMSG_HEADER.size + len(request), SOCK_DIAG_BY_FAMILY,
                                    NLM_F_REQUEST | NLM_F_DUMP, 1, 0) + request, (0, 0))
        while True:
            data = nl.recv(1 << 16)
            at = 0
            while at + NLMSG_HEADER.size <= len(data):
                length, kind = NLMSG_HEADER.unpack_from(data, at)[:2]
                if kind == NLMSG_DONE:
                    return found
                if kind == NLMSG_ERROR or length < NLMSG_HEADER.size:
                    raise OSError("the socket diagnostics refused the dump")
                body = at + NLMSG_HEADER.size
                state = DIAG_STATE.unpack_from(data, body)[0]
                port = DIAG_PORT.unpack_from(data, body + DIAG_PORT_AT)[0]
                uid, inode = DIAG_OWNER.unpack_from(data, body + DIAG_OWNER_AT)
                found.append((port, state, uid, inode))
                at += (length + 3) & ~3


def bind_refused(family, kind, port):
    """Whether a bind with SO_REUSEADDR to any address at the port finds it taken."""
    try:
        probe = socket.socket(family, kind)
    except OSError:
        return False  # no such family here (IPv6 off)
    with probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            probe.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            probe.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
        except OSError as e:
            return e.errno == errno.EADDRINUSE
    return False


def socket_owners(inodes):
    """The pid of a process with each socket inode open, as far as this caller may look."""
    owners = {}
    wanted = {"socket:[%d]" % inode: inode for inode in inodes if inode}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                inode = wanted.get(os.readlink("/proc/%s/fd/%s" % (pid, fd)))
            except OSError:
                continue
            if inode is not None:
                owners.setdefault(inode, int(pid))
    return owners


def shown(raw):
    """The bytes as the terminal may show them: \\xNN for each byte of C0
    and C1 controls, DEL, the marks that reorder the text around them or
    break its line (the direction overrides and isolates U+202A-U+202E and
    U+2066-U+2069, the implicit direction marks U+200E, U+200F and U+061C,
    the separators U+2028 and U+2029) and what is no valid UTF-8; a
    backslash as \\\\; other text as it is."""
    out = []
    for ch in raw.decode("utf-8", "surrogateescape"):
        code = ord(ch)
        marks = 0x2028 <= code <= 0x202E or 0x2066 <= code <= 0x2069 or code in (0x200E, 0x200F, 0x061C)
        if 0xDC80 <= code <= 0xDCFF:  # a byte of no valid sequence
            out.append("\\x%02x" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        elif 0x80 <= code <= 0x9F or marks:
            out.append("".join("\\x%02x" % b for b in ch.encode("utf-8")))
        elif ch == "\\":
            out.append("\\\\")
        else:
            out.append(ch)
    return "".join(out)


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid, "rb") as comm:
            return shown(comm.read().rstrip(b"\n"))
    except OSError:
        return "?"


def user_name(uid):
    try:
        return shown(os.fsencode(pwd.getpwuid(uid).pw_name))
    except KeyError:
        return "unknown"


USAGE = """usage: scripts/run-unit-ports.py [--udp] <port>...
  Says who holds each TCP port given (1 to 65535) in this network namespace,
  bound in any state but TIME_WAIT: a line "<port> <holder>" for each port
  held, nothing for a free one.  The run command's check of the unit's ports.
  --udp       the UDP ports given instead (the unit's RTP ports)
  -h, --help  this text
"""


def main(args):
    if len(args) == 1 and args[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0
    protocol, kind = socket.IPPROTO_TCP, socket.SOCK_STREAM
    if args[:1] == ["--udp"]:
        protocol, kind = socket.IPPROTO_UDP, socket.SOCK_DGRAM
        args = args[1:]
    # ASCII digits only: int() takes other scripts' digits too.
    bad = [a for a in args if not (a.isascii() and a.isdigit() and 0 < int(a) < 65536)]
    if not args or bad:
        sys.stderr.write("run-unit-ports.py: %s\n%s" % (
            "%s is not a port" % bad[0] if bad else "a port is needed", USAGE))
        return 2
    ports = [int(a) for a in args]
    sockets = []
    for family in (socket.AF_INET, socket.AF_INET6):
        try:
            sockets += [s for s in diag_sockets(family, protocol) if s[0] in ports]
        except OSError:
            pass  # the bind test below still sees most holders
    owners = socket_owners([s[3] for s in sockets])
    for port in ports:
        # A listener first: the process that serves the port.
        held = sorted((s for s in sockets if s[0] == port), key=lambda s: (s[1] != TCP_LISTEN, s[3] not in owners))
        if held:
            _, _, uid, inode = held[0]
            if inode in owners:
                holder = "pid %d (%s)" % (owners[inode], process_name(owners[inode]))
            else:
                holder = "a process of uid %d (%s)" % (uid, user_name(uid))
        elif bind_refused(socket.AF_INET, kind, port) or bind_refused(socket.AF_INET6, kind, port):
            holder = "an unknown process"
        else:
            continue
        sys.stdout.buffer.write(("%d %s\n" % (port, holder)).encode("utf-8", "surrogateescape"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
