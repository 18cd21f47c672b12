#!/usr/bin/env python3
# Writes a gzip tar archive with exactly the members given, names as they
# stand (a tar tool would strip or refuse some of them):
#   make_tgz.py <out.tgz> f:<name>:<text> | d:<name> | l:<name>:<target> | h:<name>:<target> ...
import io
import sys
import tarfile

with tarfile.open(sys.argv[1], "w:gz") as out:
    for spec in sys.argv[2:]:
        kind, name, *rest = spec.split(":", 2)
        info = tarfile.TarInfo(name)
        info.mode = 0o644
        if kind == "f":
            data = rest[0].encode()
            info.size = len(data)
            out.addfile(info, io.BytesIO(data))
            continue
        if kind == "d":
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
        elif kind == "l":
            info.type = tarfile.SYMTYPE
            info.linkname = rest[0]
        elif kind == "h":
            info.type = tarfile.LNKTYPE
            info.linkname = rest[0]
        out.addfile(info)
