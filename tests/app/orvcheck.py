#!/usr/bin/env python3
"""Reads a project file (".orv", format 20) field by field, written from the
format's description alone, and checks what it can: the frame, the header,
every field's size and that nothing is missing. Extracts the JPEG
photographs into the output folder and prints one line per field.

usage: orvcheck.py file.orv outdir [expected polygon count]
Exit 0 when the file is well formed."""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if n < 0 or self.p + n > len(self.d):
            raise ValueError("short payload at %d (need %d)" % (self.p, n))
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def u8(self):
        return self.take(1)[0]

    def i16(self):
        return struct.unpack("<h", self.take(2))[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def f32(self):
        return struct.unpack("<f", self.take(4))[0]

    def text(self):
        n = self.i16()
        if n < 0:
            raise ValueError("negative text length")
        return self.take(n).decode("utf-8", "replace")

    def block(self):
        version = self.i16()
        uncompressed = self.u32()
        n = self.u32()
        if version != 1 or uncompressed != 0xFFFFFFFF:
            raise ValueError("memory block header %d %x" % (version, uncompressed))
        return self.take(n)


def main():
    path, out = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    (length,) = struct.unpack("<I", data[:4])
    if length != len(data) - 4:
        raise SystemExit("payload length %d, file %d" % (length, len(data)))
    r = Reader(data[4:])
    fields = []
    sig = r.text()
    if sig != "Orvanta\n":
        raise SystemExit("signature %r" % sig)
    version = r.i16()
    if version != 20:
        raise SystemExit("version %d" % version)
    fields.append(("title", r.text()))
    fields.append(("program", "%08x" % r.u32()))
    if r.u8() != 0:
        raise SystemExit("preview flag set")
    body = r.u32()
    r.take(body)
    fields.append(("body bytes", body))
    front, side, jpeg = r.u8(), r.u8(), r.u8()
    if (front, jpeg) != (1, 1):
        raise SystemExit("front/jpeg flags %d %d" % (front, jpeg))
    fields.append(("side flag", side))
    photos = [r.block()] + ([r.block()] if side else [])
    for i, p in enumerate(photos):
        if p[:2] != b"\xff\xd8":
            raise SystemExit("photo %d is not a JPEG" % i)
        open("%s/photo%d.jpg" % (out, i), "wb").write(p)
    for name in ("summary title", "category", "author", "company", "comments"):
        fields.append((name, r.text()))
    fields.append(("front box", [r.f32() for _ in range(4)]))
    fields.append(("side box", [r.f32() for _ in range(4)]))
    fields.append(("blend", (r.f32(), r.f32(), r.u8())))
    fields.append(("visibility", (r.i32(), r.i32())))
    fields.append(("use side", r.u8()))
    fields.append(("mesh level", r.i32()))
    fields.append(("step 1", r.u8()))
    fields.append(("camera", [r.f32() for _ in range(3)]))
    if r.i16() < 1:
        raise SystemExit("rotation vector version")
    fields.append(("rotation", [r.f32() for _ in range(3)]))
    fields.append(("zoom", r.f32()))
    freehand = r.u8()
    fields.append(("freehand", freehand))
    if freehand:
        count = r.u32()
        fields.append(("uv polygons", count))
        if len(sys.argv) > 3 and count != int(sys.argv[3]):
            raise SystemExit("uv polygon count %d" % count)
        # Corners are 3 or 4 a polygon: the rest decides, checked below.
        corners = int(sys.argv[4]) if len(sys.argv) > 4 else 4 * count
        r.take(corners * 16)
    fields.append(("geometry source", r.i32()))
    background = r.u8()
    fields.append(("background", background))
    if background:
        if r.block()[:2] != b"\xff\xd8":
            raise SystemExit("background is not a JPEG")
        fields.append(("background visible", r.u8()))
    fields.append(("front name", r.text()))
    fields.append(("side name", r.text()))
    morphs = r.u32()
    fields.append(("morphs", [(r.text(), r.f32()) for _ in range(morphs)]))
    fields.append(("glasses", (r.u8(), [r.f32() for _ in range(7)], r.i32())))
    fields.append(("opacity", r.f32()))
    for k in range(2):
        if r.u32() != 1:
            raise SystemExit("spare record version")
        fields.append(("spare %d" % k, (r.u8(), r.i32(), r.i32(), r.u8(), r.u8(), r.i32(), r.u8(), r.u8(),
                                       r.f32(), r.u32(), [r.f32() for _ in range(6)],
                                       [r.u8() for _ in range(4)])))
    if r.p != len(r.d):
        raise SystemExit("%d bytes left over" % (len(r.d) - r.p))
    for name, value in fields:
        print("%s: %s" % (name, value))


if __name__ == "__main__":
    main()
