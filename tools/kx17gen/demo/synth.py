"""Synthesis of the demo instrument's samples, and the WAVE files that hold them.

Every sound is a sum of harmonic partials (plus a little noise for the
strike and for the key release), read from one-cycle tables, so that plain
Python makes a few dozen seconds of audio in a few seconds.

Sustained tones loop without a click: their loop holds a whole number of
cycles of every partial. The fundamental is nudged (by well under a cent) so
that k cycles fit exactly into L samples; every harmonic of it then fits too,
and the signal from the loop start on repeats with period L sample for sample.
The loop starts at a rising zero crossing.

Python 3, standard library only.
"""

import math
import random
import struct
import sys
from array import array

from .keymap import SAMPLE_RATE, frequency

TABLE_SIZE = 4096
TWO_PI = 2.0 * math.pi

# Partials stay below this, so a sample pitched up over its zone (at most a
# few semitones) does not fold its top partials back into the audible range.
HIGHEST_PARTIAL_HZ = 11000.0

# Frames written past the loop end: the interpolating reader looks a couple of
# frames ahead of the position it plays.
LOOP_GUARD_FRAMES = 8


class Sample:
    """Mono audio in -1..1 with what the zone needs to know about it."""

    def __init__(self, data, root, loop=None, cents_error=0.0):
        self.data = data                # list of floats
        self.root = root
        self.loop = loop                # (start, end): end is where playback wraps to start
        self.cents_error = cents_error  # how far the loop tuning moved the pitch

    @property
    def frames(self):
        return len(self.data)


# --- tables and phases --------------------------------------------------------

def cycle_table(partials):
    """One cycle of a sum of harmonics, TABLE_SIZE points and a wrap-around guard.

    partials: (harmonic number, amplitude, phase in radians) triples."""
    table = [0.0] * TABLE_SIZE
    for n, amplitude, phase in partials:
        if amplitude == 0.0:
            continue
        w = TWO_PI * n / TABLE_SIZE
        table = [v + amplitude * math.sin(w * i + phase) for i, v in enumerate(table)]
    table.append(table[0])
    return table


def read_table(table, positions):
    """The table read at fractional positions (0 <= p < TABLE_SIZE), linearly interpolated."""
    out = []
    append = out.append
    for p in positions:
        i = int(p)
        a = table[i]
        append(a + (table[i + 1] - a) * (p - i))
    return out


def looped_positions(cycles, length):
    """Table positions of a tone with exactly `cycles` cycles in `length` frames.

    Integer arithmetic keeps frame j and frame j + length at the same phase."""
    scale = TABLE_SIZE / length
    return [((j * cycles) % length) * scale for j in range(length)]


def free_positions(freq, count):
    step = freq / SAMPLE_RATE * TABLE_SIZE
    return [(j * step) % TABLE_SIZE for j in range(count)]


def loop_fit(freq, shortest, longest):
    """(length, cycles) with cycles/length closest to freq/SAMPLE_RATE."""
    best = None
    for length in range(shortest, longest + 1):
        cycles = round(freq * length / SAMPLE_RATE)
        error = abs(cycles * SAMPLE_RATE / length / freq - 1.0)
        if best is None or error < best[0]:
            best = (error, length, cycles)
    return best[1], best[2]


def cents(ratio):
    return 1200.0 * math.log2(ratio)


def raised_cosine(t, duration):
    return 1.0 if t >= duration else 0.5 - 0.5 * math.cos(math.pi * t / duration)


def partial_limit(freq):
    return max(1, int(HIGHEST_PARTIAL_HZ / freq))


def soft_top(n, freq, corner):
    """A gentle roll-off of partials above `corner` Hz."""
    x = n * freq / corner
    return 1.0 / (1.0 + x * x)


def lowpassed_noise(rnd, count, corner_hz):
    """White noise through two one-pole low-passes, scaled to about unit peak."""
    a = math.exp(-TWO_PI * corner_hz / SAMPLE_RATE)
    y1 = y2 = 0.0
    out = []
    for _ in range(count):
        y1 = (1.0 - a) * rnd.uniform(-1.0, 1.0) + a * y1
        y2 = (1.0 - a) * y1 + a * y2
        out.append(y2)
    peak = max(abs(v) for v in out) or 1.0
    return [v / peak for v in out]


def normalised(data, peak):
    top = max(abs(v) for v in data) or 1.0
    g = peak / top
    return [v * g for v in data]


def levelled(data, rms_db, seconds, peak_cap=0.97):
    """Scaled so that the first `seconds` have the given RMS level (how loud a
    note sounds, whatever its spectrum), unless that would push the peak past
    peak_cap."""
    head = data[:int(seconds * SAMPLE_RATE)]
    rms = math.sqrt(sum(v * v for v in head) / len(head)) or 1.0
    top = max(abs(v) for v in data) or 1.0
    g = min(10.0 ** (rms_db / 20.0) / rms, peak_cap / top)
    return [v * g for v in data]


# --- tines: the sustained electric-piano tone ----------------------------------

def tine(root, hard):
    """A warm electric-piano tine: a bright strike that mellows into a round,
    slowly shimmering tone, which loops.

    The strike's upper partials die within a few tens of milliseconds, the
    middle ones within half a second; a faint copy of the low partials one
    step of the loop's frequency grid higher (about 1 Hz) gives the sustained
    part a slow shimmer that repeats exactly in the loop. hard selects the
    upper velocity layer: more and stronger upper partials, a faster attack
    and a felt-on-metal thump."""
    target = frequency(root)
    length, cycles = loop_fit(target, 40000, 48000)
    freq = cycles * SAMPLE_RATE / length
    b = 1.0 if hard else 0.0
    rnd = random.Random(1000 + root * 2 + int(hard))
    top = partial_limit(freq)
    phase = [0.0] + [rnd.uniform(0.0, TWO_PI) for _ in range(top)]

    def spectrum(amplitudes):
        return [(n, a * soft_top(n, freq, 7000.0), phase[n]) for n, a in amplitudes if n <= top]

    sustain = spectrum([(1, 1.0), (2, 0.17 + 0.12 * b), (3, 0.05 + 0.07 * b),
                        (4, 0.02 + 0.035 * b), (5, 0.015 * b)])
    shimmer = spectrum([(1, 0.07), (2, 0.02)])
    body = spectrum([(1, 0.35)] + [(n, (0.55 + 0.45 * b) * 0.8 / n ** 1.25) for n in range(2, 9)])
    strike = spectrum([(n, (0.10 + 0.45 * b) / n ** 0.75) for n in range(3, 25)])

    # Low notes ring longer than high ones.
    register = (261.6 / freq) ** 0.3
    body_tau = 0.42 * register
    strike_tau = (0.045 - 0.015 * b) * register
    level_tau = 0.55 * register
    attack = 0.0012 if hard else 0.0045
    hold = 0.62          # level of the loop relative to the strike
    body_end = int(1.35 * SAMPLE_RATE)

    grid = looped_positions(cycles, length)
    shimmer_grid = looped_positions(cycles + 1, length)
    steady = [s + d for s, d in zip(read_table(cycle_table(sustain), grid),
                                    read_table(cycle_table(shimmer), shimmer_grid))]
    body_wave = read_table(cycle_table(body), grid)
    strike_wave = read_table(cycle_table(strike), grid)

    # The loop begins at the first rising zero crossing of the steady part.
    start = body_end
    while not (steady[(start - 1) % length] < 0.0 <= steady[start % length]):
        start += 1
    total = start + length + LOOP_GUARD_FRAMES

    def fading(tau):
        """Per-frame factor and end value of a decay that reaches 0 at body_end."""
        return math.exp(-1.0 / (tau * SAMPLE_RATE)), math.exp(-body_end / (tau * SAMPLE_RATE))

    (fb, eb), (fs, es), (fl, el) = fading(body_tau), fading(strike_tau), fading(level_tau)
    vb = vs = vl = 1.0
    thump = lowpassed_noise(rnd, int(0.02 * SAMPLE_RATE), 900.0 + 1500.0 * b)
    thump_level = 0.012 + 0.05 * b
    attack_frames = attack * SAMPLE_RATE

    out = []
    append = out.append
    for j in range(body_end):
        gb = (vb - eb) / (1.0 - eb)
        gs = (vs - es) / (1.0 - es)
        level = hold + (1.0 - hold) * (vl - el) / (1.0 - el)
        if j < attack_frames:
            level *= 0.5 - 0.5 * math.cos(math.pi * j / attack_frames)
        k = j % length
        v = level * (steady[k] + gb * body_wave[k] + gs * strike_wave[k])
        if j < len(thump):
            v += thump_level * thump[j] * (1.0 - j / len(thump)) ** 2 * min(1.0, j / 40.0)
        append(v)
        vb *= fb
        vs *= fs
        vl *= fl
    for j in range(body_end, total):
        append(hold * steady[j % length])

    # The hard layer is a little louder than the soft one at any velocity, so
    # that crossing from one to the other never drops in level.
    data = levelled(out, -10.5 if hard else -12.0, 0.5)
    return Sample(data, root, (start, start + length), cents(freq / target))


# --- plucks: the round-robin articulation -------------------------------------

def pluck(root, take):
    """A soft mallet pluck that dies away within a second or two.

    Each take strikes at a slightly different point (which shapes its
    spectrum), with its own brightness, decay and a hair of detuning (a
    couple of cents, as a real instrument would have), so repeated notes do
    not sound like a machine gun."""
    rnd = random.Random(5000 + root * 10 + take)
    detune = rnd.uniform(-2.0, 2.0)
    freq = frequency(root) * 2.0 ** (detune / 1200.0)
    top = partial_limit(freq)
    beta = (0.115, 0.16, 0.205)[take % 3] + rnd.uniform(-0.01, 0.01)
    brightness = 1.0 + rnd.uniform(-0.15, 0.15)
    phase = [0.0] + [rnd.uniform(0.0, TWO_PI) for _ in range(top)]

    def amplitude(n):
        return abs(math.sin(n * math.pi * beta)) / n ** (1.15 / brightness) * soft_top(n, freq, 6000.0)

    fundamental = [(1, amplitude(1), phase[1])]
    low = [(n, amplitude(n), phase[n]) for n in range(2, min(top, 4) + 1)]
    high = [(n, amplitude(n) * 1.4, phase[n]) for n in range(5, top + 1)]

    register = (130.8 / freq) ** 0.4
    tau0 = 0.75 * register * rnd.uniform(0.93, 1.07)
    tau1 = tau0 * 0.4
    tau2 = tau0 * 0.09
    seconds = min(2.4, max(0.9, 5.5 * tau0))
    count = int(seconds * SAMPLE_RATE)

    positions = free_positions(freq, count)
    waves = [read_table(cycle_table(p), positions) if p else [0.0] * count for p in (fundamental, low, high)]
    factors = [math.exp(-1.0 / (tau * SAMPLE_RATE)) for tau in (tau0, tau1, tau2)]
    attack_frames = rnd.uniform(0.0008, 0.0022) * SAMPLE_RATE
    fade_frames = int(0.08 * SAMPLE_RATE)
    pick = lowpassed_noise(rnd, int(0.006 * SAMPLE_RATE), 2500.0)

    w0, w1, w2 = waves
    f0, f1, f2 = factors
    e0 = e1 = e2 = 1.0
    out = []
    append = out.append
    for j in range(count):
        v = e0 * w0[j] + e1 * w1[j] + e2 * w2[j]
        if j < attack_frames:
            v *= 0.5 - 0.5 * math.cos(math.pi * j / attack_frames)
        if j < len(pick):
            v += 0.06 * pick[j] * (1.0 - j / len(pick))
        if j >= count - fade_frames:
            v *= 0.5 + 0.5 * math.cos(math.pi * (j - (count - fade_frames)) / fade_frames)
        append(v)
        e0 *= f0
        e1 *= f1
        e2 *= f2
    data = levelled(out, -12.5 + rnd.uniform(-0.7, 0.7), 0.3)
    data[-1] = 0.0
    return Sample(data, root)


# --- the key release: a felt damper settling on the strings ------------------

def key_release(register):
    """A soft, dull thud and a breath of noise, about a quarter of a second."""
    corner, thud_hz, seed = {"low": (420.0, 70.0, 1), "mid": (700.0, 105.0, 2), "high": (1100.0, 150.0, 3)}[register]
    rnd = random.Random(9000 + seed)
    count = int(0.28 * SAMPLE_RATE)
    noise = lowpassed_noise(rnd, count, corner)
    attack_frames = 0.006 * SAMPLE_RATE
    out = []
    for j in range(count):
        t = j / SAMPLE_RATE
        v = 0.55 * noise[j] * math.exp(-t / 0.035) + 0.8 * math.sin(TWO_PI * thud_hz * t) * math.exp(-t / 0.025)
        v *= raised_cosine(j, attack_frames)
        v *= 0.5 + 0.5 * math.cos(math.pi * j / count)     # lands softly at zero
        out.append(v)
    return Sample(normalised(out, 0.5), 60)


# --- WAVE files ----------------------------------------------------------------

def wave_bytes(sample):
    """16-bit mono PCM with a "smpl" chunk: unity note and, when looped, the loop
    (its end is the frame at which playback wraps to the start)."""
    pcm = array("h", (max(-32768, min(32767, int(round(v * 32767.0)))) for v in sample.data))
    if sys.byteorder == "big":
        pcm.byteswap()
    data = pcm.tobytes()
    fmt = struct.pack("<HHIIHH", 1, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16)
    loops = [sample.loop] if sample.loop else []
    smpl = struct.pack("<9I", 0, 0, round(1e9 / SAMPLE_RATE), sample.root, 0, 0, 0, len(loops), 0)
    for start, end in loops:
        smpl += struct.pack("<6I", 0, 0, start, end, 0, 0)

    def chunk(tag, body):
        return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"smpl", smpl) + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def write_wave(path, sample):
    with open(path, "wb") as f:
        f.write(wave_bytes(sample))
