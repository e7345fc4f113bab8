"""The PNG writer every generator uses: 8-bit RGBA, one IDAT chunk."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
BYTES_PER_PIXEL = 4
NO_FILTER = 0
FILTER_KINDS = 5                 # none, sub, up, average, Paeth


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _best_filtered(row, previous):
    """(kind, bytes) of the filter with the smallest residue for one row."""
    candidates = []
    for kind in range(FILTER_KINDS):
        f = bytearray(len(row))
        for i in range(len(row)):
            a = row[i - BYTES_PER_PIXEL] if i >= BYTES_PER_PIXEL else 0
            b = previous[i]
            c = previous[i - BYTES_PER_PIXEL] if i >= BYTES_PER_PIXEL else 0
            predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
            f[i] = (row[i] - predictor) & 255
        score = sum(v if v < 128 else 256 - v for v in f)
        candidates.append((score, kind, f))
    _, kind, f = min(candidates, key=lambda t: (t[0], t[1]))
    return kind, f


def _chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xffffffff)


def encode(width, height, rgba, filtered=True):
    """The PNG file of straight-alpha RGBA rows (width * 4 bytes each).

    filtered: each row takes the filter with the smallest residue, which makes
    smaller files slowly; otherwise the rows are stored unfiltered."""
    stride = width * BYTES_PER_PIXEL
    raw = bytearray()
    previous = bytearray(stride)
    for j in range(height):
        row = rgba[j * stride:(j + 1) * stride]
        kind, data = _best_filtered(row, previous) if filtered else (NO_FILTER, row)
        raw.append(kind)
        raw += data
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + _chunk(b"IEND", b""))
