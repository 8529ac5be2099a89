#!/usr/bin/env python3
"""Prints the fields of a tale file's body, one line each, read without the program's code.

The body is decompressed with Python's bz2 module. Usage: walk_tale.py FILE
"""
import bz2
import struct
import sys

data = open(sys.argv[1], "rb").read()
assert data[64:69] == b"THUMB", "no THUMB field at 64"
(length, n) = struct.unpack_from("<ii", data, 69)
assert length == 4
jpeg = data[77:77 + n]
assert jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", "thumbnail is not one JPEG"
packed = data[77 + n:]
print("BZh%c" % packed[3])
body = bz2.decompress(packed)
pos = 0


def take(k):
    global pos
    b = body[pos:pos + k]
    assert len(b) == k, "field runs past the end"
    pos += k
    return b


def integer():
    (ln,) = struct.unpack("<i", take(4))
    assert ln == 4, "integer of length %d" % ln
    return struct.unpack("<i", take(4))[0]


def text():
    (ln,) = struct.unpack("<i", take(4))
    return take(ln).decode("cp1250")


def raw_count():
    (ln,) = struct.unpack("<i", take(4))
    assert ln == 4
    return struct.unpack("<i", take(4))[0]


def bmp(b):
    assert b[:2] == b"BM"
    size, r1, off = struct.unpack_from("<IIi", b, 2)
    hsize, w, h, planes, bpp, comp, isize = struct.unpack_from("<IiiHHII", b, 14)
    assert size == len(b) and off == 54 and hsize == 40 and planes == 1 and comp == 0
    assert isize == w * h * 4
    return "%dx%dx%d" % (w, h, bpp)


while pos < len(body):
    tag = take(5).decode("ascii")
    if tag == "!IDS ":
        print(tag, integer(), integer())
    elif tag == "!PAGE":
        print(tag, integer())
    elif tag in ("!BACK", "!BKNM"):
        print(tag, repr(text()))
    elif tag == "!DIA ":
        m = raw_count()
        print(tag, bmp(take(m)))
    elif tag == "!CONT":
        c = raw_count()
        print(tag, c, take(c).hex())
    elif tag == "!FIG ":
        name = text()
        b = raw_count()
        print(tag, repr(name), bmp(take(b)))
    elif tag == "!SND ":
        name = text()
        b = raw_count()
        print(tag, repr(name), take(b).hex())
    else:
        raise SystemExit("unknown tag %r at %d" % (tag, pos - 5))
