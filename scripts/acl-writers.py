#!/usr/bin/env python3
"""Who may write paths through their POSIX ACLs, for trusted-path.sh.

    acl-writers.py [--default] <path>...

A directory's mode tells only part of who may write it: an ACL entry
user:<uid>:rwx shows in the mode as group write (the ACL's mask), which the
mode check takes for the owning group's, and a default ACL, which what is
made in the directory inherits, shows nowhere.  The ACLs are read from their
extended attributes (no getfacl needed), each path as it is (a symbolic
link is not followed).  The owning group's write is answered for every path
given: its ACL entry's past the mask where it has an access ACL (a mask of
rwx over group::r-x grants it nothing), else the mode's group write.
"""
import errno
import os
import struct
import sys

ACCESS = "system.posix_acl_access"
DEFAULT = "system.posix_acl_default"
# The attribute's form (linux/posix_acl_xattr.h): a little-endian u32
# version, then entries of u16 tag, u16 permissions, u32 id.
HEADER = struct.Struct("<I")
ENTRY = struct.Struct("<HHI")
VERSION = 2
USER_OBJ, USER, GROUP_OBJ, GROUP, MASK, OTHER = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20
WRITE = 0x2
GROUP_WRITE = 0o020
# Neither filesystem support nor an ACL: the mode is all there is.
NO_ACL = (errno.ENODATA, errno.ENOTSUP, errno.EOPNOTSUPP)

USAGE = """usage: scripts/acl-writers.py [--default] [--] <path>...
  Says who may write each path given through its POSIX ACL, a line for
  each entry that grants write (the mask applied):
    <n> access user <uid>     a named user
    <n> access group <gid>    a named group, or the owning group
    <n> mode group <gid>      the owning group of a path without an access
                              ACL, whose mode has group write
    <n> error <why>           the ACL cannot be read
  <n> being the path's place among those given (from 0).  The owner and
  others are left out: the mode shows them.  trusted-path.sh's check of a
  way.
  --default   the default ACLs too, what is made in a directory inherits:
              lines "<n> default user|group <id>" and "<n> default other -"
  -h, --help  this text
"""


class Malformed(Exception):
    pass


def entries(blob):
    """(tag, permissions, id) of each entry of an ACL attribute."""
    if len(blob) < HEADER.size or (len(blob) - HEADER.size) % ENTRY.size:
        raise Malformed("an ACL of %d bytes" % len(blob))
    if HEADER.unpack_from(blob)[0] != VERSION:
        raise Malformed("an ACL of version %d" % HEADER.unpack_from(blob)[0])
    return [ENTRY.unpack_from(blob, at) for at in range(HEADER.size, len(blob), ENTRY.size)]


def writers(blob, gid, with_other):
    """(kind, id) of each entry that grants write: named users and groups
    and the owning group (gid) past the mask, others (with_other) as they are."""
    acl = entries(blob)
    mask = next((perm for tag, perm, _ in acl if tag == MASK), 0o7)
    found = []
    for tag, perm, ident in acl:
        if tag in (USER, GROUP, GROUP_OBJ) and perm & mask & WRITE:
            found.append(("user" if tag == USER else "group", gid if tag == GROUP_OBJ else ident))
        elif tag == OTHER and with_other and perm & WRITE:
            found.append(("other", "-"))
    return found


def report(n, path, name, with_other):
    try:
        st = os.lstat(path)
    except OSError as e:
        return ["%d error %s" % (n, e.strerror)]
    try:
        blob = os.getxattr(path, name, follow_symlinks=False)
    except OSError as e:
        if e.errno not in NO_ACL:
            return ["%d error %s" % (n, e.strerror)]
        # No access ACL: the mode's group bits are the owning group's own.
        if name == ACCESS and st.st_mode & GROUP_WRITE:
            return ["%d mode group %d" % (n, st.st_gid)]
        return []
    try:
        found = writers(blob, st.st_gid, with_other)
    except Malformed as e:
        return ["%d error %s" % (n, e)]
    which = "default" if name == DEFAULT else "access"
    return ["%d %s %s %s" % (n, which, kind, ident) for kind, ident in found]


def main(args):
    if len(args) == 1 and args[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0
    with_default = args[:1] == ["--default"]
    if with_default:
        args = args[1:]
    bad = args[0] if args and args[0].startswith("-") and args[0] not in ("-", "--") else None
    if args[:1] == ["--"]:
        args = args[1:]
    if not args or bad:
        sys.stderr.write("acl-writers.py: %s\n%s" % (
            "%s is not an option" % bad if bad else "a path is needed", USAGE))
        return 2
    lines = []
    for n, path in enumerate(args):
        lines += report(n, os.fsencode(path), ACCESS, False)
        if with_default:
            lines += report(n, os.fsencode(path), DEFAULT, True)
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
