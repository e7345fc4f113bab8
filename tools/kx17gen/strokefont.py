"""A single-stroke capital font for engraved panel legends and meter scales.

Glyphs are polylines on a grid 4 units wide and 6 high (y down); round parts
are sampled arcs. text_segments() lays a string out at any height; engrave()
cuts a legend into a picture.
"""

import math

from .raster import sd_segments


def _arc(cx, cy, rx, ry, a0, a1, steps=8):
    """Points on an ellipse from angle a0 to a1 in degrees (0 = right, 90 = down)."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * k / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * k / steps))) for k in range(steps + 1)]


GLYPHS = {
    "A": [[(0, 6), (2, 0), (4, 6)], [(0.7, 4), (3.3, 4)]],
    "B": [[(0, 0), (0, 6), (2.8, 6)] + _arc(2.8, 4.5, 1.2, 1.5, 90, -90, 6) + [(0, 3)],
          [(0, 0), (2.6, 0)] + _arc(2.6, 1.5, 1.1, 1.5, -90, 90, 6) + [(0, 3)]],
    "C": [_arc(2.2, 3, 2.0, 3, -40, -320, 14)],
    "D": [[(0, 0), (0, 6), (1.8, 6)] + _arc(1.8, 3, 2.2, 3, 90, -90, 10) + [(0, 0)]],
    "E": [[(4, 0), (0, 0), (0, 6), (4, 6)], [(0, 3), (3, 3)]],
    "F": [[(4, 0), (0, 0), (0, 6)], [(0, 3), (3, 3)]],
    "H": [[(0, 0), (0, 6)], [(4, 0), (4, 6)], [(0, 3), (4, 3)]],
    "I": [[(2, 0), (2, 6)], [(1, 0), (3, 0)], [(1, 6), (3, 6)]],
    "K": [[(0, 0), (0, 6)], [(4, 0), (0, 3.6)], [(1.3, 2.5), (4, 6)]],
    "L": [[(0, 0), (0, 6), (4, 6)]],
    "M": [[(0, 6), (0, 0), (2, 4), (4, 0), (4, 6)]],
    "N": [[(0, 6), (0, 0), (4, 6), (4, 0)]],
    "O": [_arc(2, 3, 2, 3, 0, 360, 20)],
    "P": [[(0, 6), (0, 0), (2.6, 0)] + _arc(2.6, 1.6, 1.4, 1.6, -90, 90, 6) + [(0, 3.2)]],
    "R": [[(0, 6), (0, 0), (2.6, 0)] + _arc(2.6, 1.6, 1.4, 1.6, -90, 90, 6) + [(0, 3.2)],
          [(2, 3.2), (4, 6)]],
    "S": [_arc(2, 1.5, 1.9, 1.5, -20, -270, 8) + _arc(2, 4.5, 1.9, 1.5, -90, 160, 8)],
    "T": [[(0, 0), (4, 0)], [(2, 0), (2, 6)]],
    "U": [[(0, 0), (0, 4)] + _arc(2, 4, 2, 2, 180, 0, 8) + [(4, 0)]],
    "V": [[(0, 0), (2, 6), (4, 0)]],
    "X": [[(0, 0), (4, 6)], [(4, 0), (0, 6)]],
    "Y": [[(0, 0), (2, 3), (4, 0)], [(2, 3), (2, 6)]],
    "0": [_arc(2, 3, 2, 3, 0, 360, 20)],
    "1": [[(0.8, 1.2), (2.2, 0), (2.2, 6)]],
    "2": [_arc(2, 1.8, 1.9, 1.8, 200, 360, 6) + [(3.9, 1.8), (0, 6), (4, 6)]],
    "3": [_arc(2, 1.5, 1.9, 1.5, 200, 450, 8) + _arc(2, 4.5, 1.9, 1.5, -90, 160, 8)],
    "4": [[(3, 6), (3, 0), (0, 4.2), (4, 4.2)]],
    "5": [[(3.8, 0), (0.4, 0), (0.1, 2.7)] + _arc(2, 4.1, 1.9, 1.9, -135, 160, 10)],
    "6": [_arc(2, 4.1, 1.9, 1.9, 0, 360, 14), _arc(4, 4.1, 3.9, 4.1, 180, 260, 6)],
    "7": [[(0, 0), (4, 0), (1.5, 6)]],
    "8": [_arc(2, 1.5, 1.7, 1.5, 0, 360, 14), _arc(2, 4.4, 2, 1.6, 0, 360, 14)],
    "9": [_arc(2, 1.9, 1.9, 1.9, 0, 360, 14), _arc(0, 1.9, 3.9, 4.1, 0, 80, 6)],
    "-": [[(0.6, 3), (3.4, 3)]],
    "+": [[(0.4, 3), (3.6, 3)], [(2, 1.4), (2, 4.6)]],
    " ": [],
}

ADVANCE = 5.6  # grid units per character, spacing included


def text_width(text, height):
    unit = height / 6.0
    return (len(text) * ADVANCE - (ADVANCE - 4)) * unit if text else 0.0


def text_segments(text, x, y, height, tracking=0.0):
    """Segments (ax, ay, bx, by) of text whose top-left is (x, y), glyphs height tall."""
    unit = height / 6.0
    segments = []
    pen = x
    for ch in text:
        for stroke in GLYPHS[ch]:
            for (ax, ay), (bx, by) in zip(stroke, stroke[1:]):
                segments.append((pen + ax * unit, y + ay * unit, pen + bx * unit, y + by * unit))
        pen += ADVANCE * unit + tracking
    return segments


def centred_text_segments(text, cx, cy, height, tracking=0.0):
    width = text_width(text, height) + tracking * (len(text) - 1)
    return text_segments(text, cx - width / 2.0, cy - height / 2.0, height, tracking)


def bounds(segments, margin):
    xs = [v for s in segments for v in (s[0], s[2])]
    ys = [v for s in segments for v in (s[1], s[3])]
    return (min(xs) - margin, min(ys) - margin, max(xs) + margin, max(ys) + margin)


def engrave(canvas, text, cx, cy, height, colour, stroke, tracking=0.0, lip=0.6, lip_alpha=0.6):
    """Legend text centred on (cx, cy), cut into a plate: a dark lip lip units
    above the stroke, the colour below it. Gives the box it drew in."""
    segments = centred_text_segments(text, cx, cy, height, tracking)
    box = bounds(segments, stroke + 2.0)
    shadow = [(ax, ay - lip, bx, by - lip) for ax, ay, bx, by in segments]
    canvas.fill(sd_segments(shadow, stroke), (0.0, 0.0, 0.0, lip_alpha), box)
    canvas.fill(sd_segments(segments, stroke), colour, box)
    return box
