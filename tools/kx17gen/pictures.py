"""The plug-in's five built-in pictures, drawn with raster and strokefont."""

import math
import random

from .raster import (Canvas, clamp, mix, sd_circle, sd_intersect, sd_ring, smooth_lerp,
                     sd_round_rect, sd_segments, smoothstep, stack_vertically)
from .strokefont import bounds, centred_text_segments, engrave

# The legends' shadowed lip, finer than on the demo's larger panel.
LIP = dict(lip=0.45, lip_alpha=0.55)


# --- image button: a rubber push button with a lamp, released and pressed -----

def _button_half(pressed):
    c = Canvas(17, 17, 4)
    # The hole in the panel: its upper edge in shadow, its lower lip catching light.
    c.fill(sd_round_rect(0.3, 0.3, 16.7, 16.7, 4.6),
           lambda x, y: mix((0.05, 0.05, 0.06, 1.0), (0.33, 0.33, 0.35, 1.0), smoothstep(2, 16.5, y)))
    c.fill(sd_round_rect(1.1, 1.1, 15.9, 15.9, 4.0), (0.03, 0.03, 0.035, 1.0))

    if pressed:
        cap = sd_round_rect(2.2, 2.5, 14.8, 15.1, 3.4)
        c.fill(cap, lambda x, y: mix((0.13, 0.13, 0.145, 1.0), (0.24, 0.24, 0.26, 1.0), smoothstep(2.5, 15, y)))
        # Sunk into the hole: the rim throws a shadow over the top of the cap.
        c.fill(cap, lambda x, y: (0.0, 0.0, 0.0, 0.55 * (1.0 - smoothstep(2.5, 6.5, y))))
    else:
        c.fill(sd_round_rect(1.8, 2.4, 15.2, 16.0, 3.6), (0.0, 0.0, 0.0, 0.7), soft=1.6)
        cap = sd_round_rect(1.9, 1.5, 15.1, 14.7, 3.6)
        c.fill(cap, lambda x, y: mix((0.36, 0.36, 0.385, 1.0), (0.17, 0.17, 0.185, 1.0), smoothstep(1.5, 14.7, y)))
        # Matte rubber: a broad, dull sheen on the upper half and a soft rim light.
        c.fill(sd_round_rect(3.0, 2.2, 14.0, 8.5, 3.0),
               lambda x, y: (1.0, 1.0, 1.0, 0.10 * (1.0 - smoothstep(2.2, 8.5, y))), soft=2.0)
        c.fill(sd_intersect(cap, lambda x, y: -(cap(x, y) + 0.55)),
               lambda x, y: (1.0, 1.0, 1.0, 0.22 * (1.0 - smoothstep(1.5, 7.0, y))))

    dy = 0.6 if pressed else 0.0
    lamp = (8.5, 8.1 + dy)
    if pressed:
        c.fill(sd_circle(lamp[0], lamp[1], 2.2), (1.0, 0.35, 0.12, 0.55), soft=4.0)
        c.fill(sd_circle(lamp[0], lamp[1], 1.75),
               lambda x, y: mix((1.0, 0.86, 0.62, 1.0), (1.0, 0.32, 0.1, 1.0),
                                smoothstep(0.0, 1.8, math.hypot(x - lamp[0], y - lamp[1]))))
    else:
        c.fill(sd_circle(lamp[0], lamp[1] + 0.3, 1.95), (1.0, 1.0, 1.0, 0.12))
        c.fill(sd_circle(lamp[0], lamp[1], 1.75), (0.26, 0.06, 0.04, 1.0))
        c.fill(sd_circle(lamp[0] - 0.5, lamp[1] - 0.6, 0.55), (1.0, 0.8, 0.75, 0.35))
    return c.reduced()


def image_button():
    released, pressed = _button_half(False), _button_half(True)
    out = Canvas(34, 17, 1)
    out.composite(released, 0, 0)
    out.composite(pressed, 17, 0)
    return out


# --- fader thumb: a knurled cap with a white index line ----------------------

def fader_thumb():
    c = Canvas(31, 34, 4)
    body = sd_round_rect(1.0, 0.6, 30.0, 32.6, 3.0)
    c.fill(sd_round_rect(1.4, 1.8, 29.6, 33.8, 3.0), (0.0, 0.0, 0.0, 0.55), soft=1.8)

    def body_colour(x, y):
        if y < 15.5:   # upper face, tilted toward the light
            return mix((0.80, 0.81, 0.83, 1.0), (0.52, 0.53, 0.56, 1.0), smoothstep(0.6, 15.5, y))
        if y > 18.5:   # lower face, tilted away
            return mix((0.33, 0.34, 0.36, 1.0), (0.17, 0.17, 0.19, 1.0), smoothstep(18.5, 32.6, y))
        return (0.10, 0.10, 0.11, 1.0)
    c.fill(body, body_colour)

    # Knurling: fine grooves across both faces, each with a lit edge below it.
    grooves = [2.6 + 2.1 * k for k in range(6)] + [20.6 + 2.1 * k for k in range(6)]
    for gy in grooves:
        dark = 0.42 if gy < 16 else 0.55
        c.fill(sd_segments([(3.0, gy, 28.0, gy)], 0.32), (0.0, 0.0, 0.0, dark), (2, gy - 1, 29, gy + 1))
        c.fill(sd_segments([(3.0, gy + 0.75, 28.0, gy + 0.75)], 0.22),
               (1.0, 1.0, 1.0, 0.30 if gy < 16 else 0.14), (2, gy, 29, gy + 2))

    # Rounded sides fall away from the light.
    c.fill(body, lambda x, y: (0.0, 0.0, 0.0, 0.45 * (abs(x - 15.5) / 14.5) ** 3))
    # The index line in its dark band.
    c.fill(sd_segments([(2.2, 17.0, 28.8, 17.0)], 0.55), (0.97, 0.97, 0.93, 1.0), (1, 15, 30, 19))
    c.fill(sd_segments([(2.2, 17.6, 28.8, 17.6)], 0.3), (0.0, 0.0, 0.0, 0.35), (1, 16, 30, 19))
    # Edge: a dark outline with a bright rim along the top.
    c.fill(sd_ring_of(body, 0.28), (0.02, 0.02, 0.03, 0.85))
    c.fill(sd_intersect(sd_ring_of(sd_round_rect(1.5, 1.1, 29.5, 32.1, 2.6), 0.25), lambda x, y: y - 6.0),
           (1.0, 1.0, 1.0, 0.55))
    return c.reduced()


def sd_ring_of(sdf, half_width):
    return lambda x, y: abs(sdf(x, y)) - half_width


# --- level meter: the lit LED bar, green to red from the bottom up -----------

def level_meter():
    c = Canvas(2, 14, 6)

    def led(x, y):
        t = (14.0 - y) / 14.0
        if t < 0.55:
            base = (0.20, 0.92, 0.36)
        elif t < 0.78:
            base = mix((0.20, 0.92, 0.36), (1.0, 0.84, 0.14), smoothstep(0.55, 0.72, t))
        else:
            base = mix((1.0, 0.84, 0.14), (1.0, 0.20, 0.13), smoothstep(0.78, 0.9, t))
        # A hot centre line and a faint gap between each pair of rows.
        glow = 1.0 - 0.18 * abs(x - 0.9)
        gap = 0.72 if (y % 2.0) < 0.35 else 1.0
        return (clamp(base[0] * glow * gap + 0.08), clamp(base[1] * glow * gap + 0.08),
                clamp(base[2] * glow * gap + 0.05), 1.0)
    c.paint(led)
    return c.reduced()


# --- VU meter: 60 frames of a backlit needle meter --------------------------

VU_PIVOT = (50.0, 102.0)
VU_SWEEP = 38.0          # degrees either side of upright
VU_ARC = 66.0            # radius of the scale line
VU_FRAMES = 60
VU_MIN_DB = -20.0


def _vu_angle(db):
    t = (db - VU_MIN_DB) / -VU_MIN_DB
    return math.radians(-VU_SWEEP + 2.0 * VU_SWEEP * t)


def _vu_point(angle, radius):
    return (VU_PIVOT[0] + radius * math.sin(angle), VU_PIVOT[1] - radius * math.cos(angle))


VU_FACE = sd_round_rect(4.5, 4.5, 95.5, 95.5, 4.5)


def _vu_face():
    c = Canvas(100, 100, 3)
    # Black bezel with a soft metallic rim.
    c.fill(sd_round_rect(0.0, 0.0, 100.0, 100.0, 8.0),
           lambda x, y: mix((0.30, 0.30, 0.32, 1.0), (0.08, 0.08, 0.09, 1.0), smoothstep(0, 100, y + 0.3 * x)))
    c.fill(sd_round_rect(1.4, 1.4, 98.6, 98.6, 7.0), (0.06, 0.06, 0.065, 1.0))
    c.fill(sd_round_rect(3.4, 3.4, 96.6, 96.6, 5.4),
           lambda x, y: mix((0.02, 0.02, 0.02, 1.0), (0.22, 0.22, 0.23, 1.0), smoothstep(4, 97, y)))

    # Backlit paper: warm at the lamp, amber toward the corners.
    def paper(x, y):
        d = math.hypot((x - 50.0) / 70.0, (y - 62.0) / 60.0)
        return mix((1.0, 0.93, 0.74, 1.0), (0.86, 0.70, 0.44, 1.0), smoothstep(0.15, 1.0, d))
    c.fill(VU_FACE, paper)

    ink = (0.12, 0.10, 0.08, 1.0)
    red = (0.80, 0.10, 0.07, 1.0)
    red_from = -3.0
    # The scale line, black then red.
    arc_black, arc_red = [], []
    steps = 80
    for k in range(steps):
        db0 = VU_MIN_DB + (-VU_MIN_DB) * k / steps
        db1 = VU_MIN_DB + (-VU_MIN_DB) * (k + 1) / steps
        a = _vu_point(_vu_angle(db0), VU_ARC)
        b = _vu_point(_vu_angle(db1), VU_ARC)
        (arc_red if db0 >= red_from - 1e-6 else arc_black).append(a + b)
    c.fill(sd_segments(arc_black, 0.35), ink, (4, 25, 96, 60))
    # The red zone is a band just outside the line.
    band = []
    for k in range(steps):
        db0 = red_from + (-red_from) * k / steps
        db1 = red_from + (-red_from) * (k + 1) / steps
        band.append(_vu_point(_vu_angle(db0), VU_ARC + 1.5) + _vu_point(_vu_angle(db1), VU_ARC + 1.5))
    c.fill(sd_segments(arc_red, 0.35), red, (4, 25, 96, 60))
    c.fill(sd_segments(band, 1.2), red, (4, 25, 96, 60))

    major = {-20, -15, -10, -5, -3, 0}
    for db in range(-20, 1):
        angle = _vu_angle(db)
        length = 6.0 if db in major else 3.4
        a = _vu_point(angle, VU_ARC)
        b = _vu_point(angle, VU_ARC + length)
        colour = red if db >= red_from else ink
        c.fill(sd_segments([a + b], 0.42 if db in major else 0.3), colour,
               (min(a[0], b[0]) - 2, min(a[1], b[1]) - 2, max(a[0], b[0]) + 2, max(a[1], b[1]) + 2))
    for db in sorted(major):
        cx, cy = _vu_point(_vu_angle(db), VU_ARC - 8.0)
        text = str(abs(db))
        segments = centred_text_segments(text, cx, cy, 5.6, 0.2)
        c.fill(sd_segments(segments, 0.42), red if db >= red_from else ink, bounds(segments, 1.5))
    vu = centred_text_segments("VU", 50.0, 70.0, 8.0, 0.6)
    c.fill(sd_segments(vu, 0.6), ink, bounds(vu, 2.0))
    return c.reduced()


def _vu_cover():
    """What lies over the needle: the pivot housing, the glass and its sheen."""
    c = Canvas(100, 100, 3)
    housing = sd_intersect(sd_circle(VU_PIVOT[0], VU_PIVOT[1] + 6.0, 25.0), VU_FACE)
    c.fill(sd_intersect(sd_circle(VU_PIVOT[0], VU_PIVOT[1] + 6.0, 26.5), VU_FACE), (0.0, 0.0, 0.0, 0.35), soft=2.5)
    c.fill(housing, lambda x, y: mix((0.22, 0.22, 0.23, 1.0), (0.05, 0.05, 0.055, 1.0), smoothstep(83, 96, y)))
    c.fill(sd_intersect(sd_ring(VU_PIVOT[0], VU_PIVOT[1] + 6.0, 25.0, 0.35), VU_FACE), (1.0, 1.0, 1.0, 0.22))
    # Inner shadow of the bezel on the paper.
    c.fill(VU_FACE, lambda x, y: (0.0, 0.0, 0.0, 0.32 * (1.0 - smoothstep(0.0, 3.5, -VU_FACE(x, y)))))
    # Glass: a broad diagonal sheen over the upper left.
    c.fill(VU_FACE, lambda x, y: (1.0, 1.0, 1.0, 0.16 * (1.0 - smoothstep(-6.0, 6.0, (x * 0.55 + y) - 52.0))
                                  * (1.0 - smoothstep(0, 60, y))))
    return c.reduced()


def _vu_needle(canvas, db):
    angle = _vu_angle(db)
    tip = _vu_point(angle, VU_ARC + 7.0)
    root = _vu_point(angle, 14.0)
    box = (min(tip[0], root[0]) - 4, min(tip[1], root[1]) - 4, max(tip[0], root[0]) + 5, max(tip[1], root[1]) + 5)
    shadow = [(root[0] + 1.6, root[1] + 1.8, tip[0] + 1.6, tip[1] + 1.8)]
    canvas.fill(sd_segments(shadow, 0.5), (0.25, 0.15, 0.0, 0.28), box, soft=1.6)
    canvas.fill(sd_segments([root + tip], 0.48), (0.05, 0.04, 0.04, 1.0), box)
    # A red tip makes the needle easy to read at a glance.
    tip_start = _vu_point(angle, VU_ARC - 6.0)
    canvas.fill(sd_segments([tip_start + tip], 0.5), (0.75, 0.08, 0.05, 1.0), box)


def vu_meter():
    face, cover = _vu_face(), _vu_cover()
    frames = []
    for i in range(VU_FRAMES):
        frame = face.copy()
        _vu_needle(frame, VU_MIN_DB + (-VU_MIN_DB) * i / (VU_FRAMES - 1))
        frame.composite(cover)
        frames.append(frame)
    return stack_vertically(frames)


# --- panel background: graphite brushed aluminium for the default layout -----

PANEL_W, PANEL_H = 593, 242
KNOBS = [((95, 143), "ATTACK"), ((168, 144), "DECAY"), ((242, 143), "SUSTAIN"),
         ((329, 144), "RELEASE"), ((413, 144), "VOLUME"), ((497, 144), "PAN")]
WINDOW = (138.0, 55.0, 507.0, 111.0)
SLOT = (5.0, 176.0, 588.0, 248.0)


def _brushed_rows(scale, seed=17):
    """Per picture row, a function of x giving the brushing's brightness offset."""
    rnd = random.Random(seed)
    rows = []
    previous = None
    for _ in range(PANEL_H * scale):
        coarse = [rnd.uniform(-1, 1) for _ in range(PANEL_W // 40 + 3)]
        fine = [rnd.uniform(-1, 1) for _ in range(PANEL_W // 6 + 3)]
        level = rnd.uniform(-1, 1)
        if previous is not None:   # neighbouring rows share a little of their grain
            coarse = [0.55 * a + 0.45 * b for a, b in zip(coarse, previous[0])]
            level = 0.5 * level + 0.5 * previous[1]
        previous = (coarse, level)
        rows.append((coarse, fine, level))
    return rows


def panel_background():
    scale = 2
    c = Canvas(PANEL_W, PANEL_H, scale)
    rows = _brushed_rows(scale)

    def metal(x, y):
        coarse, fine, level = rows[min(int(y * scale), len(rows) - 1)]
        grain = 0.55 * smooth_lerp(coarse, x / 40.0) + 0.30 * smooth_lerp(fine, x / 6.0) + 0.35 * level
        light = 0.06 * (1.0 - smoothstep(0, PANEL_H, y)) - 0.03 * ((x - PANEL_W / 2) / (PANEL_W / 2)) ** 2
        v = 0.235 + light + 0.022 * grain
        return (v, v + 0.004, v + 0.014, 1.0)
    c.paint(metal)

    # Bevelled edges of the plate.
    c.paint(lambda x, y: (1.0, 1.0, 1.0, 0.18 * (1.0 - smoothstep(0, 1.5, y))), (0, 0, PANEL_W, 2))
    c.paint(lambda x, y: (1.0, 1.0, 1.0, 0.10 * (1.0 - smoothstep(0, 1.5, x))), (0, 0, 2, PANEL_H))
    c.paint(lambda x, y: (0.0, 0.0, 0.0, 0.35 * smoothstep(PANEL_W - 1.5, PANEL_W, x)), (PANEL_W - 2, 0, PANEL_W, PANEL_H))

    _brand(c)
    _screw(c, 11.0, 11.0, 0.4)
    _screw(c, PANEL_W - 11.0, 11.0, 1.1)
    _window(c)
    for (cx, cy), legend in KNOBS:
        _knob_well(c, cx, cy)
        engrave(c, legend, cx, 171.0, 5.0, (0.80, 0.81, 0.83, 0.9), tracking=0.7, stroke=0.38, **LIP)
    _keyboard_slot(c)
    return c.reduced()


def _brand(c):
    engrave(c, "KX-17", 44.0, 27.0, 11.0, (0.88, 0.89, 0.91, 0.95), tracking=1.2, stroke=0.75, **LIP)
    # A fine groove across the top of the plate.
    groove_y = 45.0
    c.fill(sd_segments([(76.0, groove_y, 579.0, groove_y)], 0.35), (0.0, 0.0, 0.0, 0.45), (70, 43, 585, 47))
    c.fill(sd_segments([(76.0, groove_y + 0.8, 579.0, groove_y + 0.8)], 0.3), (1.0, 1.0, 1.0, 0.10), (70, 43, 585, 48))


def _screw(c, cx, cy, slot_angle):
    c.fill(sd_circle(cx + 0.4, cy + 0.8, 4.6), (0.0, 0.0, 0.0, 0.5), soft=1.5)
    c.fill(sd_circle(cx, cy, 4.3),
           lambda x, y: mix((0.72, 0.73, 0.75, 1.0), (0.30, 0.30, 0.32, 1.0), smoothstep(-4, 4, (y - cy) + 0.4 * (x - cx))))
    dx, dy = 3.4 * math.cos(slot_angle), 3.4 * math.sin(slot_angle)
    c.fill(sd_segments([(cx - dx, cy - dy, cx + dx, cy + dy)], 0.55), (0.08, 0.08, 0.09, 1.0), (cx - 5, cy - 5, cx + 5, cy + 5))
    c.fill(sd_segments([(cx - dx, cy - dy + 0.7, cx + dx, cy + dy + 0.7)], 0.25), (1, 1, 1, 0.25), (cx - 5, cy - 5, cx + 5, cy + 5))


def _window(c):
    x0, y0, x1, y1 = WINDOW
    # Chamfer: the upper lip in shadow, the lower one lit.
    c.fill(sd_round_rect(x0 - 2.5, y0 - 2.5, x1 + 2.5, y1 + 2.5, 7.0),
           lambda x, y: mix((0.06, 0.06, 0.07, 1.0), (0.50, 0.51, 0.53, 1.0), smoothstep(y0 - 2, y1 + 2, y)))
    glass = sd_round_rect(x0, y0, x1, y1, 5.0)
    c.fill(glass, lambda x, y: mix((0.07, 0.08, 0.10, 1.0), (0.025, 0.03, 0.04, 1.0), smoothstep(y0, y1, y)))
    c.fill(glass, lambda x, y: (0.0, 0.0, 0.0, 0.6 * (1.0 - smoothstep(0.0, 5.0, y - y0))))
    # A faint reflection across the top of the glass.
    c.fill(glass, lambda x, y: (0.75, 0.85, 1.0, 0.07 * (1.0 - smoothstep(-10, 10, (y - y0) * 4.0 + (x - x0) * 0.25 - 60.0))))


def _knob_well(c, cx, cy):
    # A shallow turned recess with a lit lower rim.
    c.fill(sd_circle(cx, cy, 22.0),
           lambda x, y: mix((0.10, 0.10, 0.11, 1.0), (0.42, 0.43, 0.45, 1.0), smoothstep(-22, 22, (y - cy) + 0.3 * (x - cx))))
    c.fill(sd_circle(cx, cy, 20.8),
           lambda x, y: mix((0.15, 0.155, 0.165, 1.0), (0.20, 0.205, 0.215, 1.0), smoothstep(-21, 21, y - cy)))
    # Scale dots from the knob's lowest to its highest position.
    start, end = math.radians(-144.0), math.radians(144.0)
    for k in range(11):
        a = start + (end - start) * k / 10
        x, y = cx + 25.6 * math.sin(a), cy - 25.6 * math.cos(a)
        r = 0.95 if k in (0, 5, 10) else 0.65
        c.fill(sd_circle(x, y - 0.35, r), (0.0, 0.0, 0.0, 0.5), (x - 2, y - 2.5, x + 2, y + 2))
        c.fill(sd_circle(x, y, r), (0.82, 0.83, 0.85, 0.85), (x - 2, y - 2, x + 2, y + 2))


def _keyboard_slot(c):
    x0, y0, x1, y1 = SLOT
    c.fill(sd_round_rect(x0 - 1.5, y0 - 1.5, x1 + 1.5, y1, 4.0),
           lambda x, y: mix((0.05, 0.05, 0.055, 1.0), (0.40, 0.41, 0.43, 1.0), smoothstep(y0 - 1.5, y0 + 2, y)))
    slot = sd_round_rect(x0, y0, x1, y1, 3.0)
    c.fill(slot, (0.025, 0.025, 0.03, 1.0))
    # Red felt under the keys' back edge.
    rnd = random.Random(5)
    fuzz = [rnd.uniform(-1, 1) for _ in range(2400)]
    c.fill(sd_intersect(slot, sd_round_rect(x0 + 1.5, 177.2, x1 - 1.5, 181.0, 0.5)),
           lambda x, y: (0.36 + 0.05 * fuzz[int(x * 4) % 2400], 0.045, 0.055, 1.0))
    c.fill(slot, lambda x, y: (0.0, 0.0, 0.0, 0.5 * (1.0 - smoothstep(0.0, 3.0, y - y0))))
