#!/usr/bin/env python3
"""Judges a written model file with independent tools: the chunk section
must inflate with Python's zlib to the size the block states, and every
JPEG block inside must be rated by ImageMagick's identify at the expected
quality.

Usage: solcheck.py <model file> <scratch folder> <qualities>
where qualities lists the expected quality of each texture in file order,
separated by commas.
Prints one line per finding; a line starting with "FAILED:" is a fault."""

import os
import struct
import subprocess
import sys
import zlib

SIGNATURE = b"SOLMARINTH-BIN\r\n"


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def jpeg_blocks(data):
    """Every complete JPEG stream in the bytes: markers walked from SOI to
    SOS, then the entropy-coded data up to EOI (0xFF is stuffed there, so
    FF D9 ends it)."""
    blocks = []
    at = data.find(b"\xff\xd8\xff")
    while at >= 0:
        pos = at + 2
        end = -1
        while pos + 4 <= len(data) and data[pos] == 0xFF:
            marker = data[pos + 1]
            length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
            if marker == 0xDA:
                end = data.find(b"\xff\xd9", pos + 2 + length)
                break
            pos += 2 + length
        if end < 0:
            at = data.find(b"\xff\xd8\xff", at + 1)
            continue
        blocks.append(data[at:end + 2])
        at = data.find(b"\xff\xd8\xff", end + 2)
    return blocks


def main():
    path, scratch, qualities = sys.argv[1], sys.argv[2], [int(q) for q in sys.argv[3].split(",")]
    raw = open(path, "rb").read()
    if not raw.startswith(SIGNATURE):
        fail("no model file signature")
    version, compressed, _ = struct.unpack_from("<hBB", raw, len(SIGNATURE))
    print("version: %d compressed: %d" % (version, compressed))
    if version != 3 or compressed != 1:
        fail("expected a compressed version-3 file")
    pos = len(SIGNATURE) + 4
    _, inflated_size, size = struct.unpack_from("<hiI", raw, pos)
    pos += 10
    if pos + size != len(raw):
        fail("block size %d does not end the file (%d bytes)" % (size, len(raw)))
    section = zlib.decompress(raw[pos:pos + size])
    if len(section) != inflated_size:
        fail("inflated %d bytes, block says %d" % (len(section), inflated_size))
    _, count = struct.unpack_from("<hI", section, 0)
    print("chunks: %d" % count)
    blocks = jpeg_blocks(section)
    if len(blocks) != len(qualities):
        fail("%d JPEG blocks for %d textures" % (len(blocks), len(qualities)))
    for i, block in enumerate(blocks):
        name = os.path.join(scratch, "texture%d.jpg" % i)
        with open(name, "wb") as out:
            out.write(block)
        rated = subprocess.run(["/usr/bin/identify", "-format", "%m %Q", name], capture_output=True,
                               text=True)
        if rated.returncode != 0:
            fail("identify rejects texture %d: %s" % (i, rated.stderr.strip()))
        print("texture %d: %s" % (i, rated.stdout.strip()))
        if rated.stdout.strip() != "JPEG %d" % qualities[i]:
            fail("texture %d rated %s, expected JPEG %d" % (i, rated.stdout.strip(), qualities[i]))
    print("ok")


if __name__ == "__main__":
    main()
