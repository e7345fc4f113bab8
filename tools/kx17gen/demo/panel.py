"""The demo instrument's pictures: the panel background, the knob filmstrip,
the effect switch and the lit level-meter bar.

Large areas are drawn at one sample per pixel (the rasteriser's edges are
anti-aliased analytically); the small knob body is drawn finer and reduced.
The look: a dark espresso-brown plate between walnut cheeks, cream legends,
amber light.
"""

import math
import random

from ..raster import (Canvas, clamp, mix, sd_circle, sd_intersect, sd_round_rect, sd_segments,
                      smooth_lerp, smoothstep, stack_vertically)
from ..strokefont import engrave
from . import layout

CREAM = (0.94, 0.87, 0.72, 1.0)
AMBER = (0.91, 0.64, 0.24, 1.0)


def rgba(colour, alpha):
    return (colour[0], colour[1], colour[2], alpha)


def groove(canvas, ax, ay, bx, by):
    """A fine line cut into the plate, catching the light on its lower edge."""
    box = (min(ax, bx) - 2, min(ay, by) - 2, max(ax, bx) + 2, max(ay, by) + 2)
    canvas.fill(sd_segments([(ax, ay, bx, by)], 0.45), (0.0, 0.0, 0.0, 0.55), box)
    canvas.fill(sd_segments([(ax + 0.3, ay + 0.9, bx + 0.3, by + 0.9)], 0.3), (1.0, 0.9, 0.8, 0.09), box)


def recess(canvas, x0, y0, x1, y1, radius, depth=1.0):
    """A pocket milled into the plate: shadowed upper lip, lit lower lip, dark floor."""
    box = (x0 - 3, y0 - 3, x1 + 3, y1 + 3)
    canvas.fill(sd_round_rect(x0 - 2, y0 - 2, x1 + 2, y1 + 2, radius + 2),
                lambda x, y: mix((0.03, 0.025, 0.02, 1.0), (0.38, 0.32, 0.27, 1.0),
                                 smoothstep(y0 - 2, y1 + 2, y)), box)
    floor = sd_round_rect(x0, y0, x1, y1, radius)
    canvas.fill(floor, (0.055, 0.045, 0.04, 1.0), box)
    canvas.fill(floor, lambda x, y: (0.0, 0.0, 0.0, 0.55 * depth * (1.0 - smoothstep(0.0, 4.0, y - y0))),
                (x0, y0, x1, y0 + 5))


# --- the plate -------------------------------------------------------------------

def _grain_rows(width, height, seed):
    """Per row: a smooth brightness profile along x and a row level (brushing)."""
    rnd = random.Random(seed)
    rows, previous = [], None
    for _ in range(height):
        coarse = [rnd.uniform(-1, 1) for _ in range(width // 48 + 3)]
        level = rnd.uniform(-1, 1)
        if previous is not None:
            coarse = [0.6 * a + 0.4 * b for a, b in zip(coarse, previous[0])]
            level = 0.45 * level + 0.55 * previous[1]
        previous = (coarse, level)
        rows.append((coarse, level))
    return rows


def _plate(c):
    w, h = layout.WIDTH, layout.HEIGHT
    rows = _grain_rows(w, h, 23)
    fine = random.Random(4)
    speckle = [fine.uniform(-1, 1) for _ in range(4099)]

    def metal(x, y):
        coarse, level = rows[min(int(y), h - 1)]
        grain = 0.5 * smooth_lerp(coarse, x / 48.0) + 0.35 * level + 0.25 * speckle[(int(x) * 7 + int(y) * 131) % 4099]
        light = 0.035 * (1.0 - smoothstep(0, h, y)) - 0.02 * ((x - w / 2) / (w / 2)) ** 2
        v = light + 0.011 * grain
        return (0.165 + v, 0.132 + v * 0.9, 0.112 + v * 0.8, 1.0)
    c.paint(metal, (layout.CHEEK, 0, w - layout.CHEEK, h))
    # Bevelled top and bottom edges.
    c.paint(lambda x, y: (1.0, 0.92, 0.82, 0.16 * (1.0 - smoothstep(0, 1.6, y))), (0, 0, w, 2))
    c.paint(lambda x, y: (0.0, 0.0, 0.0, 0.45 * smoothstep(h - 2.0, h, y)), (0, h - 3, w, h))


def _cheek(c, x0, x1, seed):
    """A walnut end cheek: wavy vertical grain, rounded outer edge."""
    rnd = random.Random(seed)
    waves = [(rnd.uniform(0.004, 0.012), rnd.uniform(0, 6.3), rnd.uniform(1.5, 4.0)) for _ in range(3)]
    lines = [rnd.uniform(-1, 1) for _ in range(257)]
    outer = x0 if x0 == 0 else x1

    def wood(x, y):
        bend = sum(a * math.sin(f * y + p) for f, p, a in waves)
        u = (x - x0) + bend
        streak = smooth_lerp(lines, (u * 1.7) % 255)
        ring = 0.5 + 0.5 * math.sin(u * 1.3 + 0.8 * streak)
        t = clamp(0.45 + 0.25 * streak + 0.2 * ring)
        col = mix((0.20, 0.105, 0.055, 1.0), (0.40, 0.235, 0.12, 1.0), t)
        edge = abs(x - outer) / (x1 - x0)
        shade = 0.55 + 0.45 * math.sin(math.pi * clamp(0.15 + 0.85 * edge) / 2 + 0.35)
        shade *= 1.0 - 0.25 * smoothstep(0.0, layout.HEIGHT, y)
        return (col[0] * shade, col[1] * shade, col[2] * shade, 1.0)
    c.paint(wood, (x0, 0, x1, layout.HEIGHT))
    # The joint between wood and metal.
    joint = x1 if x0 == 0 else x0
    c.fill(sd_segments([(joint, 0, joint, layout.HEIGHT)], 0.6), (0.0, 0.0, 0.0, 0.7),
           (joint - 2, 0, joint + 2, layout.HEIGHT))


def _brand(c):
    cx, cy = layout.BRAND_CENTRE
    engrave(c, "KX-17", cx, cy, 20.0, CREAM, tracking=2.0, stroke=0.95)
    engrave(c, "DEMO", cx, cy + 28, 6.0, AMBER, tracking=4.2, stroke=0.55)
    for x0, x1 in ((cx - 58, cx - 24), (cx + 24, cx + 58)):
        groove(c, x0, cy + 28, x1, cy + 28)


def _display(c):
    x0, y0, x1, y1 = layout.DISPLAY
    recess(c, x0, y0, x1, y1, 6.0)
    glass = sd_round_rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, 5.0)
    # A warm, dim glow behind the text, as from an amber backlight.
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    box = (x0, y0, x1, y1)
    c.fill(glass, lambda x, y: (0.55, 0.30, 0.08, 0.16 * (1.0 - smoothstep(0.0, 1.0, math.hypot(
        (x - cx) / (x1 - x0) * 1.6, (y - cy) / (y1 - y0) * 1.2)))), box)
    # Glass reflection across the top.
    c.fill(glass, lambda x, y: (1.0, 0.95, 0.9, 0.05 * (1.0 - smoothstep(-8, 8, (y - y0) * 3.0 + (x - x0) * 0.12 - 40.0))),
           box)


def _vu_bezels(c):
    for x, y, _ in layout.VU_METERS:
        recess(c, x - 2, y - 2, x + 102, y + 102, 9.0, depth=0.5)


def _sections(c):
    groove(c, 30, layout.HEADER_BOTTOM, layout.WIDTH - 30, layout.HEADER_BOTTOM)
    groove(c, 30, layout.CONTROLS_BOTTOM, layout.WIDTH - 30, layout.CONTROLS_BOTTOM)
    for (title, x0, x1), following in zip(layout.SECTIONS, layout.SECTIONS[1:] + [None]):
        box = engrave(c, title, (x0 + x1) / 2.0, layout.SECTION_TITLE_Y, 5.5, AMBER, tracking=1.8, stroke=0.45)
        y = layout.SECTION_TITLE_Y
        if box[0] - 6 > x0 + 4:
            groove(c, x0 + 4, y, box[0] - 6, y)
            groove(c, box[2] + 6, y, x1 - 4, y)
        if following:
            gx = (x1 + following[1]) / 2.0
            groove(c, gx, layout.HEADER_BOTTOM + 12, gx, layout.CONTROLS_BOTTOM - 12)


def _knob_positions(c):
    for cx, _, legend in layout.KNOBS:
        engrave(c, legend, cx, layout.LEGEND_Y, 5.0, CREAM, tracking=0.8, stroke=0.4)


def _combos(c):
    w, h = layout.COMBO_SIZE
    for cx, _, legend in layout.COMBOS:
        x, y, _, _ = layout.combo_box(cx)
        recess(c, x, y, x + w, y + h, 3.0, depth=0.4)
        engrave(c, legend, cx, layout.LEGEND_Y, 5.0, CREAM, tracking=0.8, stroke=0.4)


def _fader_and_meters(c):
    x, y, w, h = layout.FADER
    cx = x + w / 2.0
    top, bottom = y + 17, y + h - 17                  # where the thumb's index line travels
    recess(c, cx - 2.5, top - 4, cx + 2.5, bottom + 4, 2.5)
    for k in range(9):
        ty = top + (bottom - top) * k / 8.0
        length = 6.0 if k % 4 == 0 else 3.5
        c.fill(sd_segments([(x - 4 - length, ty, x - 4, ty)], 0.45), rgba(CREAM, 0.75), (x - 14, ty - 2, x, ty + 2))
    mw, mh = layout.METER_SIZE
    for mx, my, _ in layout.METERS:
        recess(c, mx - 1, my - 1, mx + mw + 1, my + mh + 1, 1.5, depth=0.3)
        _led_ladder(c, mx, my, lit=False)
    engrave(c, "L", layout.METERS[0][0] + mw / 2.0, layout.METERS[0][1] + mh + 9, 4.5, CREAM, stroke=0.4)
    engrave(c, "R", layout.METERS[1][0] + mw / 2.0, layout.METERS[1][1] + mh + 9, 4.5, CREAM, stroke=0.4)


def _led_colour(t):
    """LED colour by height on the bar, 0 at the bottom, 1 at the top."""
    if t < 0.62:
        return mix((0.96, 0.78, 0.30, 1.0), (1.0, 0.60, 0.16, 1.0), smoothstep(0.0, 0.62, t))
    return mix((1.0, 0.60, 0.16, 1.0), (1.0, 0.18, 0.08, 1.0), smoothstep(0.72, 0.86, t))


def _led_ladder(c, x0, y0, lit):
    w, h = layout.METER_SIZE
    for k in range(h // 4):
        top = y0 + h - 4 * (k + 1) + 1
        base = _led_colour((k + 0.5) / (h // 4))
        colour = base if lit else (base[0] * 0.16, base[1] * 0.12, base[2] * 0.1, 1.0)
        c.fill(sd_round_rect(x0 + 0.5, top, x0 + w - 0.5, top + 3.0, 0.6), colour, (x0, top - 1, x0 + w, top + 4))
        if lit:   # a hot centre
            c.fill(sd_round_rect(x0 + 1.8, top + 0.7, x0 + w - 1.8, top + 2.3, 0.5), (1.0, 0.95, 0.8, 0.45),
                   (x0, top - 1, x0 + w, top + 4))


def _switches(c):
    w, h = layout.TOGGLE_SIZE
    for cx, _, legend in layout.EFFECTS:
        x, y, _, _ = layout.effect_button_box(cx)
        recess(c, x - 1, y - 1, x + w + 1, y + h + 1, 4.5, depth=0.5)
        engrave(c, legend, cx, layout.EFFECT_LEGEND_Y, 4.6, CREAM, tracking=0.7, stroke=0.38)
    first, last = layout.ARTICULATIONS[0][0], layout.ARTICULATIONS[-1][0] + layout.ARTICULATION_SIZE[0]
    for x, _, _ in layout.ARTICULATIONS:
        aw, ah = layout.ARTICULATION_SIZE
        y = layout.EFFECTS_Y - 1
        recess(c, x - 1, y - 1, x + aw + 1, y + ah + 1, 3.5, depth=0.5)
    engrave(c, "ARTICULATION", (first + last) / 2.0, layout.EFFECT_LEGEND_Y, 4.6, AMBER, tracking=1.2, stroke=0.38)
    # A rule halfway between the effects and the articulation switches.
    gx = (layout.EFFECTS[-1][0] + w / 2.0 + first) / 2.0
    groove(c, gx, layout.EFFECTS_Y + 2, gx, layout.EFFECT_LEGEND_Y + 4)


def _keyboard_slot(c):
    x, y, w, h = layout.KEYBOARD
    x0, y0, x1, y1 = x - 6, y - 6, x + w + 6, layout.HEIGHT + 4
    c.fill(sd_round_rect(x0 - 2, y0 - 2, x1 + 2, y1, 5.0),
           lambda px, py: mix((0.03, 0.025, 0.02, 1.0), (0.40, 0.34, 0.28, 1.0), smoothstep(y0 - 2, y0 + 3, py)),
           (x0 - 3, y0 - 3, x1 + 3, y1))
    slot = sd_round_rect(x0, y0, x1, y1, 4.0)
    c.fill(slot, (0.03, 0.025, 0.022, 1.0), (x0, y0, x1, y1))
    fuzz = random.Random(8)
    felt = [fuzz.uniform(-1, 1) for _ in range(4096)]
    c.fill(sd_intersect(slot, sd_round_rect(x0 + 2, y0 + 1.5, x1 - 2, y + 1.0, 0.5)),
           lambda px, py: (0.42 + 0.05 * felt[int(px * 3) % 4096], 0.10, 0.06, 1.0), (x0, y0, x1, y + 2))


def background():
    c = Canvas(layout.WIDTH, layout.HEIGHT, 1)
    _plate(c)
    _cheek(c, 0, layout.CHEEK, 31)
    _cheek(c, layout.WIDTH - layout.CHEEK, layout.WIDTH, 37)
    _brand(c)
    _display(c)
    _vu_bezels(c)
    _sections(c)
    _knob_positions(c)
    _combos(c)
    _fader_and_meters(c)
    _switches(c)
    _keyboard_slot(c)
    return c


# --- knob filmstrip -------------------------------------------------------------------

KNOB_SWEEP = math.radians(135.0)    # either side of straight up


def _knob_angle(value):
    return -KNOB_SWEEP + 2.0 * KNOB_SWEEP * value


def sd_arc(cx, cy, radius, a0, a1, half_width):
    """A circular arc from angle a0 to a1 (radians, clockwise from straight up), round ends."""
    ends = [(cx + radius * math.sin(a), cy - radius * math.cos(a)) for a in (a0, a1)]

    def f(x, y):
        a = math.atan2(x - cx, cy - y)
        if a0 <= a <= a1:
            return abs(math.hypot(x - cx, y - cy) - radius) - half_width
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - half_width
    return f


def _knob_body():
    s = layout.KNOB_SIZE
    c = Canvas(s, s, 4)
    cx = cy = s / 2.0
    track = sd_arc(cx, cy, 20.5, -KNOB_SWEEP, KNOB_SWEEP, 1.15)
    c.fill(track, (0.035, 0.028, 0.024, 1.0))
    c.fill(sd_arc(cx, cy + 0.7, 20.5, -KNOB_SWEEP, KNOB_SWEEP, 0.5), (1.0, 0.9, 0.8, 0.06))
    # Shadow on the plate, then the skirt and the cap.
    c.fill(sd_circle(cx + 0.8, cy + 1.8, 16.2), (0.0, 0.0, 0.0, 0.6), soft=3.5)
    c.fill(sd_circle(cx, cy, 16.0),
           lambda x, y: mix((0.30, 0.255, 0.22, 1.0), (0.07, 0.06, 0.055, 1.0), smoothstep(-16, 16, (y - cy) + 0.35 * (x - cx))))
    # Fine knurling on the skirt's edge.
    for k in range(48):
        a = 2.0 * math.pi * k / 48
        ax, ay = cx + 13.6 * math.sin(a), cy - 13.6 * math.cos(a)
        bx, by = cx + 15.6 * math.sin(a), cy - 15.6 * math.cos(a)
        c.fill(sd_segments([(ax, ay, bx, by)], 0.28), (0.0, 0.0, 0.0, 0.35),
               (min(ax, bx) - 1, min(ay, by) - 1, max(ax, bx) + 1, max(ay, by) + 1))
    c.fill(sd_circle(cx, cy, 12.6), (0.0, 0.0, 0.0, 0.5), soft=1.2)
    cap = sd_circle(cx, cy, 12.0)
    c.fill(cap, lambda x, y: mix((0.40, 0.345, 0.30, 1.0), (0.15, 0.13, 0.115, 1.0),
                                 smoothstep(-12, 12, (y - cy) + 0.3 * (x - cx))))
    # Spun-metal sheen: soft light on the upper left of the cap, a bright rim above.
    c.fill(cap, lambda x, y: (1.0, 0.95, 0.88, 0.16 * (1.0 - smoothstep(0.0, 9.0, math.hypot(x - cx + 4.0, y - cy + 5.0)))))
    c.fill(sd_intersect(lambda x, y: abs(cap(x, y) + 0.4) - 0.35, lambda x, y: (y - cy) + 4.0),
           (1.0, 0.93, 0.85, 0.35))
    return c.reduced()


def knob_filmstrip():
    body = _knob_body()
    s = layout.KNOB_SIZE
    cx = cy = s / 2.0
    frames = []
    for k in range(layout.KNOB_FRAMES):
        value = k / (layout.KNOB_FRAMES - 1.0)
        frame = body.copy()
        angle = _knob_angle(value)
        if k > 0:
            lit = sd_arc(cx, cy, 20.5, -KNOB_SWEEP, angle, 1.05)
            frame.fill(lit, rgba(AMBER, 0.35), soft=3.0)
            frame.fill(lit, AMBER)
        dx, dy = math.sin(angle), -math.cos(angle)
        pointer = [(cx + 4.0 * dx, cy + 4.0 * dy, cx + 10.8 * dx, cy + 10.8 * dy)]
        frame.fill(sd_segments([(ax + 0.4, ay + 0.6, bx + 0.4, by + 0.6) for ax, ay, bx, by in pointer], 1.0),
                   (0.0, 0.0, 0.0, 0.5), (8, 8, 40, 40))
        frame.fill(sd_segments(pointer, 0.95), CREAM, (8, 8, 40, 40))
        frames.append(frame)
    return stack_vertically(frames)


# --- effect switch: off | on ---------------------------------------------------------

def _switch_half(on):
    w, h = layout.TOGGLE_SIZE
    c = Canvas(w, h, 3)
    drop = 0.6 if on else 0.0
    c.fill(sd_round_rect(1.0, 1.6, w - 1.0, h - 0.2, 3.6), (0.0, 0.0, 0.0, 0.7 if not on else 0.4), soft=1.4)
    cap = sd_round_rect(1.2, 0.8 + drop, w - 1.2, h - 1.6 + drop, 3.4)
    top, bottom = ((0.25, 0.215, 0.19, 1.0), (0.12, 0.10, 0.09, 1.0)) if on else ((0.33, 0.29, 0.255, 1.0), (0.15, 0.13, 0.115, 1.0))
    c.fill(cap, lambda x, y: mix(top, bottom, smoothstep(1.0, h - 1.0, y)))
    c.fill(sd_intersect(lambda x, y: abs(cap(x, y) + 0.45) - 0.35, lambda x, y: y - 6.0),
           (1.0, 0.93, 0.85, 0.22 if not on else 0.12))
    # The lamp: a slim bar across the cap.
    lamp = sd_round_rect(w / 2.0 - 9.0, h / 2.0 - 2.0 + drop, w / 2.0 + 9.0, h / 2.0 + 1.4 + drop, 1.6)
    if on:
        c.fill(lamp, (1.0, 0.55, 0.12, 0.55), soft=5.0)
        c.fill(lamp, lambda x, y: mix((1.0, 0.93, 0.70, 1.0), (1.0, 0.62, 0.18, 1.0),
                                      smoothstep(0.0, 9.0, abs(x - w / 2.0))))
    else:
        c.fill(lamp, (0.22, 0.12, 0.05, 1.0))
        c.fill(sd_round_rect(w / 2.0 - 8.0, h / 2.0 - 1.6, w / 2.0 + 8.0, h / 2.0 - 0.9, 0.4), (1.0, 0.8, 0.6, 0.12))
    return c.reduced()


def effect_switch():
    w, h = layout.TOGGLE_SIZE
    out = Canvas(2 * w, h, 1)
    out.composite(_switch_half(False), 0, 0)
    out.composite(_switch_half(True), w, 0)
    return out


def meter_bar():
    w, h = layout.METER_SIZE
    c = Canvas(w, h, 1)
    _led_ladder(c, 0, 0, lit=True)
    return c
