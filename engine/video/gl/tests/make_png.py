#!/usr/bin/python3
"""Writes a PNG fixture for the reader's tests with zlib, independently of the reader.

    make_png.py OUT.png '{"width": 2, "height": 1, "colour": 0, "pixels": "0710", ...}'

Keys: width, height, colour (type), depth (8), interlace (0), pixels (hex of the unfiltered
samples, rows top first), filters (filter type of each row, repeated; default [0]), palettes (hex
of each PLTE chunk, in order), trns (hex), idat_chunks (how many IDAT chunks to split into),
no_iend, extra (append that many zero bytes to the filtered data, or drop that many when negative),
bomb (inflate to this many zero bytes instead of the image), raw_rows (hex of the filtered rows,
used as they are), truncate (cut that many bytes off the file's end).
"""
import json
import struct
import sys
import zlib

BYTES_PER_PIXEL = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, above, bpp):
    out = bytearray([kind])
    for j, x in enumerate(row):
        a = row[j - bpp] if j >= bpp else 0
        b = above[j] if above is not None else 0
        c = above[j - bpp] if above is not None and j >= bpp else 0
        predictor = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def main(path, spec):
    width, height, colour = spec["width"], spec["height"], spec["colour"]
    depth = spec.get("depth", 8)
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, spec.get("interlace", 0))
    if "raw_rows" in spec:
        filtered = bytes.fromhex(spec["raw_rows"])
    else:
        pixels = bytes.fromhex(spec.get("pixels", ""))
        row_bytes = width * BYTES_PER_PIXEL.get(colour, 1) * max(depth // 8, 1)
        filters = spec.get("filters", [0])
        rows = [pixels[y * row_bytes:(y + 1) * row_bytes] for y in range(height)]
        filtered = b"".join(filter_row(filters[y % len(filters)], rows[y], rows[y - 1] if y else None,
                                       BYTES_PER_PIXEL.get(colour, 1)) for y in range(height))
    extra = spec.get("extra", 0)
    filtered = filtered + bytes(extra) if extra >= 0 else filtered[:extra]
    if "bomb" in spec:
        compressor = zlib.compressobj(9)
        block = bytes(1 << 20)
        data = b"".join(compressor.compress(block) for _ in range(spec["bomb"] >> 20)) + compressor.flush()
    else:
        data = zlib.compress(filtered)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    for palette in spec.get("palettes", []):
        out += chunk(b"PLTE", bytes.fromhex(palette))
    if "trns" in spec:
        out += chunk(b"tRNS", bytes.fromhex(spec["trns"]))
    pieces = spec.get("idat_chunks", 1)
    step = max(1, -(-len(data) // pieces))
    for start in range(0, len(data), step):
        out += chunk(b"IDAT", data[start:start + step])
    if not spec.get("no_iend"):
        out += chunk(b"IEND", b"")
    if spec.get("truncate"):
        out = out[:-spec["truncate"]]
    with open(path, "wb") as handle:
        handle.write(out)


if __name__ == "__main__":
    main(sys.argv[1], json.loads(sys.argv[2]))
