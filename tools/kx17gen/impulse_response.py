"""The design of the impulse-response stage's built-in response.

The response is a short, cabinet-like filter: a low resonance near 200 Hz, a
broad mid-range with some presence around 2-3 kHz, and a steep roll-off above
4 kHz. Read at 44.1 kHz through the stage's fixed gains (0.02 before the
convolver, 2.7 after it) its magnitude response has to:

  * peak at about +2 dB near 200 Hz,
  * stay between -17 dB and +2 dB from 100 Hz to 4 kHz,
  * be about -24 dB at 5 kHz and -42 dB at 10 kHz, and below -55 dB above 15 kHz,
  * stay under -14 dB below 60 Hz;

and its 4352 samples have to:

  * be multiples of 1/32768 (they are stored as value x 32768),
  * start with the 32 fixed values of HEAD below,
  * have their largest value, 32364/32768, at sample 16 and their smallest,
    -17531/32768, at sample 76,
  * keep nearly all their energy in the first 512 samples,
  * be 4274 samples long once trailing values below 1e-6 are dropped (sample
    4273 is the last non-zero one).

How: samples 32..511 (all but sample 76) are the unknowns; the head, sample 76
and a faint decaying tail over 512..4273 (a deterministic pseudo-random sequence
of a few LSB, so that the response ends where it must) are fixed. Each pass takes
the current 8192-point spectrum, pulls every bin's magnitude into its band around
a target curve while keeping its phase, and solves for the unknowns in the
weighted least-squares sense (conjugate gradients, with FFTs for the products);
the bands at the stated points weigh most, and a light pull towards zero that
grows along the response keeps it decaying. Free samples are kept strictly
inside the stated extremes. The fixed head pins the level around 10 kHz near
-37 dB, so the -42 dB there is a shallow dip. The result is rounded to multiples
of 1/32768 and checked against every property above with a 32768-point DFT.
The file holds each value times 32768 as a signed 16-bit little-endian number.
"""

import cmath
import math
import struct
import sys

RATE = 44100.0
LENGTH = 4352           # stored samples
SIGNIFICANT = 4274      # samples left after trimming values below 1e-6
STAGE_GAIN = 0.02 * 2.7
SCALE = 32768
PEAK_INDEX, PEAK_VALUE = 16, 32364
TROUGH_INDEX, TROUGH_VALUE = 76, -17531
HEAD = [-139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758, 2630, 5831,
        10439, 16241, 22687, 28669, 32364, 32125, 28238, 22700, 16013, 6214, -6128,
        -14521, -13437, -6019, 1359, 6269, 9178, 11601, 14420, 16585]

DESIGN_FFT = 8192
CHECK_FFT = 32768


# --- FFT (iterative radix-2, complex) ------------------------------------------

_twiddle_cache = {}


def fft(values, inverse=False):
    n = len(values)
    key = (n, inverse)
    if key not in _twiddle_cache:
        sign = 1.0 if inverse else -1.0
        _twiddle_cache[key] = [cmath.exp(sign * 2j * math.pi * k / n) for k in range(n // 2)]
        bits = n.bit_length() - 1
        _twiddle_cache[(n, "rev")] = [int(format(i, "0%db" % bits)[::-1], 2) for i in range(n)]
    twiddles = _twiddle_cache[key]
    a = [values[i] for i in _twiddle_cache[(n, "rev")]]
    size = 2
    while size <= n:
        half = size // 2
        step = n // size
        for start in range(0, n, size):
            k = 0
            for i in range(start, start + half):
                t = twiddles[k] * a[i + half]
                a[i + half] = a[i] - t
                a[i] = a[i] + t
                k += step
        size *= 2
    if inverse:
        a = [v / n for v in a]
    return a


def spectrum_db(x, n):
    """Stage magnitude in dB at bins 0..n/2 of an n-point DFT of x."""
    padded = [complex(v) for v in x] + [0j] * (n - len(x))
    spectrum = fft(padded)
    return [20.0 * math.log10(max(abs(spectrum[k]) * STAGE_GAIN, 1e-12)) for k in range(n // 2 + 1)]


# --- Target magnitude --------------------------------------------------------

# (Hz, dB) of the stage's target response, interpolated linearly over log frequency.
TARGET = [(10, -40.0), (30, -26.0), (60, -17.0), (100, -7.0), (150, -1.0), (200, 1.8),
          (260, 0.0), (400, -4.0), (700, -8.0), (1200, -9.0), (2000, -8.0),
          (2700, -7.0), (3400, -8.0), (4000, -12.0), (5000, -24.0), (6000, -27.0),
          (7000, -29.0), (8000, -31.0), (9000, -34.0), (10000, -42.0), (11000, -42.0),
          (12000, -44.0), (13000, -47.0), (14000, -51.0), (15000, -58.0), (22050, -70.0)]


def target_db(f):
    f = max(f, TARGET[0][0])
    for (f0, d0), (f1, d1) in zip(TARGET, TARGET[1:]):
        if f <= f1:
            w = (math.log(f) - math.log(f0)) / (math.log(f1) - math.log(f0))
            return d0 + w * (d1 - d0)
    return TARGET[-1][1]


def band(f):
    """(low dB, high dB, weight) for the bin at f Hz. The stated points and limits
    carry full weight; elsewhere the target only suggests a shape, under a ceiling
    that keeps the response falling past 5 kHz."""
    t = target_db(f)
    if f < 60:
        return -200.0, -15.5, 1.0
    if 192 <= f <= 208:
        return 1.9, 2.1, 5.0                   # the peak
    if 180 <= f <= 220:
        return -15.5, 2.05, 1.0
    if 100 <= f <= 4000:
        return max(t - 3.0, -15.0), min(t + 3.0, 1.2), 2.0
    if abs(f - 5000) <= 150:
        return -24.4, -23.6, 3.0
    if abs(f - 10000) <= 150:
        return -42.4, -41.6, 10.0
    if f >= 14800:
        return -200.0, -57.0, 1.0
    # The 10 kHz point sits in a shallow dip: its neighbours may stand a little higher.
    ceiling = 0.0 if f < 5000 else -24.0 if f < 10000 else -40.0
    return t - 4.0, min(t + 1.5, ceiling), 0.3


# --- The design ----------------------------------------------------------------

FREE_END = 512          # samples 32..511 are designed; later ones are the faint tail
DAMPING_SAMPLES = 150.0  # the pull towards zero grows e-fold every this many samples


def faint_tail():
    """A deterministic decaying tail for samples 512..SIGNIFICANT-1, of a few LSB."""
    state = 12345
    tail = [0.0] * (SIGNIFICANT - FREE_END)
    smoothed = 0.0
    for i in range(len(tail)):
        state = (1103515245 * state + 12345) % 2147483648
        noise = state / 1073741824.0 - 1.0
        smoothed = 0.6 * smoothed + 0.4 * noise      # a little high-frequency loss
        tail[i] = smoothed * 8.0 * math.exp(-i / 2100.0) / SCALE
    # The last sample sets the trimmed length: make sure it survives rounding.
    tail[-1] = -1.0 / SCALE
    return tail


def initial_guess():
    """The head followed by a damped mixture of a 200 Hz and a 2.7 kHz ring."""
    x = [0.0] * FREE_END
    for n in range(32, FREE_END):
        t = n - 31
        low = -0.45 * math.sin(2 * math.pi * 200 / RATE * t) * math.exp(-t / 90.0)
        high = 0.5 * math.cos(2 * math.pi * 2700 / RATE * t) * math.exp(-t / 25.0)
        x[n] = low + high
    return x


class Design:
    """Weighted least squares over the free samples, with the magnitudes pulled into
    their bands and the phases taken from the previous pass (as in phase retrieval)."""

    def __init__(self):
        n = DESIGN_FFT
        self.low, self.high, self.weight = [0.0] * n, [0.0] * n, [0.0] * n
        for k in range(n // 2 + 1):
            lo, hi, w = band(k * RATE / n)
            for j in {k, (n - k) % n}:
                self.low[j] = 10 ** (lo / 20.0) / STAGE_GAIN
                self.high[j] = 10 ** (hi / 20.0) / STAGE_GAIN
                # Relative errors: a dB off at -57 dB counts as much as at 0 dB.
                self.weight[j] = w / self.high[j]
        self.fixed = [0.0] * LENGTH
        self.fixed[:32] = [v / SCALE for v in HEAD]
        self.fixed[TROUGH_INDEX] = TROUGH_VALUE / SCALE
        self.fixed[FREE_END:SIGNIFICANT] = faint_tail()
        self.free = [i for i in range(32, FREE_END) if i != TROUGH_INDEX]
        # A light pull towards zero that grows along the response keeps it decaying.
        self.damping = [1e-3 * math.exp(2.0 * max(0, i - 100) / DAMPING_SAMPLES) for i in self.free]

    def spectrum(self, x):
        return fft([complex(v) for v in x] + [0j] * (DESIGN_FFT - len(x)))

    def embed(self, values, base):
        x = list(base)
        for i, v in zip(self.free, values):
            x[i] = v
        return x

    def normal(self, values):
        z = self.spectrum(self.embed(values, [0.0] * LENGTH))
        r = fft([w * v for w, v in zip(self.weight, z)], inverse=True)
        return [DESIGN_FFT * r[i].real + d * v for i, d, v in zip(self.free, self.damping, values)]

    def desired(self, x):
        wanted = []
        for k, v in enumerate(self.spectrum(x)):
            m = abs(v)
            t = min(max(m, self.low[k]), self.high[k])
            wanted.append(v * (t / m) if m > 0 else complex(t))
        return wanted

    def solve(self, values, wanted, steps):
        f = self.spectrum(self.fixed)
        r = fft([w * (d - v) for w, d, v in zip(self.weight, wanted, f)], inverse=True)
        rhs = [DESIGN_FFT * r[i].real for i in self.free]
        residual = [b - a for a, b in zip(self.normal(values), rhs)]
        direction = list(residual)
        rr = sum(v * v for v in residual)
        for _ in range(steps):
            if rr < 1e-24:
                break
            md = self.normal(direction)
            alpha = rr / sum(a * b for a, b in zip(direction, md))
            values = [v + alpha * d for v, d in zip(values, direction)]
            residual = [r - alpha * m for r, m in zip(residual, md)]
            rr, previous = sum(v * v for v in residual), rr
            direction = [r + (rr / previous) * d for r, d in zip(residual, direction)]
        return values

    def run(self, passes=60, steps=80):
        guess = initial_guess()
        values = [guess[i] for i in self.free]
        for p in range(passes):
            values = self.solve(values, self.desired(self.embed(values, self.fixed)), steps)
            # Keep every free sample strictly inside the stated extremes.
            values = [min(max(v, (TROUGH_VALUE + 1) / SCALE), (PEAK_VALUE - 1) / SCALE) for v in values]
            if p % 10 == 9:
                print("pass %d of %d" % (p + 1, passes), file=sys.stderr)
        x = self.embed(values, self.fixed)
        return [int(round(v * SCALE)) for v in x[:SIGNIFICANT]] + [0] * (LENGTH - SIGNIFICANT)


# --- Checks -------------------------------------------------------------------

def trimmed_length(values):
    n = len(values)
    while n > 0 and abs(values[n - 1] / SCALE) < 1e-6:
        n -= 1
    return n


def check(values):
    """Every property of the stored response: returns (failures, report lines)."""
    failures, report = [], []
    x = [v / SCALE for v in values]

    def expect(ok, text):
        report.append(("ok    " if ok else "FAIL  ") + text)
        if not ok:
            failures.append(text)

    expect(len(values) == LENGTH, "length %d" % len(values))
    expect(values[:32] == HEAD, "first 32 values as given")
    largest = max(range(LENGTH), key=lambda i: values[i])
    smallest = min(range(LENGTH), key=lambda i: values[i])
    expect(largest == PEAK_INDEX and values[largest] == PEAK_VALUE
           and sum(1 for v in values if v == PEAK_VALUE) == 1,
           "largest %d at %d" % (values[largest], largest))
    expect(smallest == TROUGH_INDEX and values[smallest] == TROUGH_VALUE
           and sum(1 for v in values if v == TROUGH_VALUE) == 1,
           "smallest %d at %d" % (values[smallest], smallest))
    energy = sum(v * v for v in x)
    early = sum(v * v for v in x[:512]) / energy
    expect(early > 0.999, "energy in the first 512 samples %.5f" % early)
    expect(trimmed_length(values) == SIGNIFICANT, "trimmed length %d" % trimmed_length(values))

    db = spectrum_db(x, CHECK_FFT)
    hz = RATE / CHECK_FFT

    def over(f0, f1):
        return [(k * hz, db[k]) for k in range(len(db)) if f0 <= k * hz <= f1]

    def at(f):
        return db[int(round(f / hz))]

    peak_f, peak_db = max(over(0, RATE / 2), key=lambda p: p[1])
    expect(180 <= peak_f <= 230 and 1.5 <= peak_db <= 2.5, "peak %.2f dB at %.0f Hz" % (peak_db, peak_f))
    mids = [d for _, d in over(100, 4000)]
    expect(min(mids) >= -16.5 and max(mids) <= 2.5,
           "100 Hz..4 kHz between %.2f and %.2f dB" % (min(mids), max(mids)))
    expect(abs(at(5000) + 24.0) <= 1.0, "5 kHz %.2f dB" % at(5000))
    expect(abs(at(10000) + 42.0) <= 1.0, "10 kHz %.2f dB" % at(10000))
    falling_f, falling = max(over(5000, 15000), key=lambda p: p[1])
    expect(falling <= at(5000) + 0.5, "5..15 kHz at most %.2f dB (%.0f Hz)" % (falling, falling_f))
    upper_f, upper = max(over(10000, 15000), key=lambda p: p[1])
    expect(upper <= at(10000) + 3.0, "10..15 kHz at most %.2f dB (%.0f Hz)" % (upper, upper_f))
    high = max(d for _, d in over(15000, RATE / 2))
    expect(high < -55.5, "above 15 kHz at most %.2f dB" % high)
    low = max(d for _, d in over(0, 60))
    expect(low < -14.5, "below 60 Hz at most %.2f dB" % low)
    report.append("response: " + ", ".join("%g Hz %.1f" % (f, at(f)) for f in
                  (30, 60, 100, 200, 500, 1000, 2000, 3000, 4000, 5000, 7000, 10000, 12000, 15000, 20000)))
    return failures, report


# --- Output -------------------------------------------------------------------

def file_bytes(values):
    return struct.pack("<%dh" % len(values), *values)
