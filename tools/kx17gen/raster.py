"""A small anti-aliased rasteriser for the generated pictures.

Shapes are signed distance functions in picture units (negative inside). A
canvas may be rendered at a finer scale and reduced afterwards, which gives
smooth edges on very small pictures. Pixels are premultiplied RGBA floats 0..1.
Python 3, standard library only.
"""

import math

from . import png


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


# --- signed distances -------------------------------------------------------

def sd_round_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hw, hh = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def f(x, y):
        qx, qy = abs(x - cx) - hw, abs(y - cy) - hh
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return f


def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_ring(cx, cy, r, half_width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - half_width


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else clamp(((x - ax) * dx + (y - ay) * dy) / length2)
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def sd_segments(segments, half_width):
    """Union of capsules: segments is a list of (ax, ay, bx, by)."""
    def f(x, y):
        best = 1e9
        for ax, ay, bx, by in segments:
            # Cheap rejection before the exact distance.
            if min(ax, bx) - best > x or x > max(ax, bx) + best:
                continue
            d = segment_distance(x, y, ax, ay, bx, by)
            if d < best:
                best = d
        return best - half_width
    return f


def sd_intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def sd_subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


# --- canvas -----------------------------------------------------------------

class Canvas:
    def __init__(self, width, height, scale=1):
        self.width, self.height, self.scale = width, height, scale
        self.pw, self.ph = width * scale, height * scale
        self.px = [0.0] * (self.pw * self.ph * 4)

    def _range(self, bbox):
        s = self.scale
        if bbox is None:
            return 0, 0, self.pw, self.ph
        x0, y0, x1, y1 = bbox
        return (max(0, int(math.floor(x0 * s))), max(0, int(math.floor(y0 * s))),
                min(self.pw, int(math.ceil(x1 * s)) + 1), min(self.ph, int(math.ceil(y1 * s)) + 1))

    def fill(self, sdf, colour, bbox=None, soft=0.0):
        """Composites colour (RGBA tuple or function of (x, y)) over the shape.

        soft > 0 widens the edge to that many picture units (for glows and shadows)."""
        s = self.scale
        px = self.px
        ix0, iy0, ix1, iy1 = self._range(bbox)
        constant = not callable(colour)
        for j in range(iy0, iy1):
            y = (j + 0.5) / s
            row = j * self.pw
            for i in range(ix0, ix1):
                x = (i + 0.5) / s
                d = sdf(x, y)
                if soft > 0.0:
                    cov = 1.0 - smoothstep(-soft / 2.0, soft / 2.0, d)
                else:
                    cov = clamp(0.5 - d * s)
                if cov <= 0.0:
                    continue
                r, g, b, a = colour if constant else colour(x, y)
                a *= cov
                if a <= 0.0:
                    continue
                k = (row + i) * 4
                inv = 1.0 - a
                px[k] = r * a + px[k] * inv
                px[k + 1] = g * a + px[k + 1] * inv
                px[k + 2] = b * a + px[k + 2] * inv
                px[k + 3] = a + px[k + 3] * inv

    def paint(self, colour, bbox=None):
        """Composites a colour function over every pixel of the box."""
        self.fill(lambda x, y: -1e9, colour, bbox)

    def reduced(self):
        """The canvas at scale 1, averaging each scale x scale block."""
        s = self.scale
        out = Canvas(self.width, self.height, 1)
        n = float(s * s)
        for j in range(self.height):
            for i in range(self.width):
                acc = [0.0, 0.0, 0.0, 0.0]
                for v in range(s):
                    base = ((j * s + v) * self.pw + i * s) * 4
                    for u in range(s):
                        k = base + u * 4
                        acc[0] += self.px[k]
                        acc[1] += self.px[k + 1]
                        acc[2] += self.px[k + 2]
                        acc[3] += self.px[k + 3]
                k = (j * self.width + i) * 4
                out.px[k:k + 4] = [c / n for c in acc]
        return out

    def copy(self):
        c = Canvas(self.width, self.height, self.scale)
        c.px = list(self.px)
        return c

    def composite(self, top, ox=0, oy=0):
        """Draws another scale-1 canvas over this one at a whole-pixel offset."""
        for j in range(top.height):
            ty = j + oy
            if ty < 0 or ty >= self.height:
                continue
            for i in range(top.width):
                tx = i + ox
                if tx < 0 or tx >= self.width:
                    continue
                k = (j * top.width + i) * 4
                a = top.px[k + 3]
                if a <= 0.0:
                    continue
                m = (ty * self.width + tx) * 4
                inv = 1.0 - a
                for c in range(4):
                    self.px[m + c] = top.px[k + c] + self.px[m + c] * inv

    def png_bytes(self, filtered=True):
        """The canvas as a PNG file (see png.encode)."""
        return png.encode(self.pw, self.ph, self.rgba_bytes(), filtered)

    def rgba_bytes(self):
        """Straight (not premultiplied) 8-bit RGBA rows."""
        out = bytearray(self.pw * self.ph * 4)
        px = self.px
        for k in range(0, len(px), 4):
            a = clamp(px[k + 3])
            if a > 0.0:
                out[k] = int(round(clamp(px[k] / a) * 255))
                out[k + 1] = int(round(clamp(px[k + 1] / a) * 255))
                out[k + 2] = int(round(clamp(px[k + 2] / a) * 255))
                out[k + 3] = int(round(a * 255))
        return out


def stack_vertically(canvases):
    out = Canvas(canvases[0].width, sum(c.height for c in canvases), 1)
    offset = 0
    for c in canvases:
        n = len(c.px)
        out.px[offset:offset + n] = c.px
        offset += n
    return out


def smooth_lerp(table, pos):
    """The table's value at a fractional position, eased between neighbouring entries."""
    i = int(pos)
    t = pos - i
    t = t * t * (3 - 2 * t)
    return table[i] + (table[i + 1] - table[i]) * t
