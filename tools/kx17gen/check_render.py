#!/usr/bin/env python3
"""Listens to a rendered WAVE file the way a careful ear would, in numbers.

    check_render.py song.wav [--min-seconds S] [--quiet]

Prints the length, the peak and loudness, and reports what would spoil a demo:
clipped samples, a peak too close to full scale or too quiet, stretches of
silence inside the music, and clicks (single-sample jumps that stand out from
their surroundings). Exit status: 0 it sounds right, 1 a problem was found
(each is printed), 2 the file could not be read.

Reads RIFF WAVE of 32-bit float or 16/24-bit integer PCM. Python 3, standard
library only.
"""

import argparse
import math
import struct
import sys
from array import array

WINDOW_SECONDS = 0.05
SILENT_DB = -60.0                # a window quieter than this is silence
LONGEST_GAP_SECONDS = 0.25       # silence inside the music longer than this is a gap
HOTTEST_PEAK_DB = -0.5           # a peak above this leaves no headroom
QUIETEST_PEAK_DB = -24.0         # a demo peaking below this is too quiet
CLICK_RATIO = 14.0               # a jump this many times the local roughness is a click
CLICK_FLOOR = 0.02               # jumps smaller than this are inaudible at any level


class WaveError(Exception):
    pass


def read_wave(path):
    """(sample rate, channels as lists of floats)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise WaveError("cannot read %s: %s" % (path, error.strerror))
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WaveError("%s is not a RIFF WAVE file" % path)
    fmt = samples = None
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = body
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or len(fmt) < 16:
        raise WaveError("%s has no format or no data" % path)
    kind, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if kind == 0xFFFE and len(fmt) >= 26:
        kind = struct.unpack("<H", fmt[24:26])[0]
    if channels < 1:
        raise WaveError("%s has no channels" % path)
    if kind == 3 and bits == 32:
        values = array("f")
        values.frombytes(samples[:len(samples) // 4 * 4])
    elif kind == 1 and bits == 16:
        values = array("h")
        values.frombytes(samples[:len(samples) // 2 * 2])
        values = [v / 32768.0 for v in values]
    elif kind == 1 and bits == 24:
        count = len(samples) // 3
        values = [int.from_bytes(samples[3 * i:3 * i + 3], "little", signed=True) / 8388608.0 for i in range(count)]
    else:
        raise WaveError("%s: format %d with %d bits is not read here" % (path, kind, bits))
    if sys.byteorder == "big" and isinstance(values, array):
        values.byteswap()
    frames = len(values) // channels
    return rate, [list(values[c:frames * channels:channels]) for c in range(channels)]


def db(value):
    return 20.0 * math.log10(value) if value > 0.0 else -math.inf


def window_levels(channels, rate):
    """RMS level in dB of each window, over all channels."""
    size = max(1, int(WINDOW_SECONDS * rate))
    frames = len(channels[0])
    levels = []
    for start in range(0, frames, size):
        total = 0.0
        for channel in channels:
            total += sum(v * v for v in channel[start:start + size])
        count = min(size, frames - start) * len(channels)
        levels.append(db(math.sqrt(total / count)))
    return levels


def clicks(channel, rate):
    """Frames at which the signal jumps far more than its surroundings do.

    The second difference of a smooth signal is small; a discontinuity turns
    it into a spike. Each spike is compared with the roughness (RMS second
    difference) of the 10 ms around it, so a bright or noisy passage does
    not count, but a step in a quiet one does."""
    d = [channel[n] - 2.0 * channel[n - 1] + channel[n - 2] for n in range(2, len(channel))]
    prefix = [0.0]
    for v in d:
        prefix.append(prefix[-1] + v * v)
    half = int(0.005 * rate)
    found = []
    n = 0
    while n < len(d):
        spike = abs(d[n])
        if spike > CLICK_FLOOR:
            lo, hi = max(0, n - half), min(len(d), n + half + 1)
            near_lo, near_hi = max(lo, n - 2), min(hi, n + 3)
            energy = prefix[hi] - prefix[lo] - (prefix[near_hi] - prefix[near_lo])
            count = (hi - lo) - (near_hi - near_lo)
            roughness = math.sqrt(energy / count) if count > 0 else 0.0
            if spike > CLICK_RATIO * roughness:
                found.append(n + 2)
                n += half          # one report per event
                continue
        n += 1
    return found


def analyse(path, min_seconds=0.0):
    """(statistics, problems): numbers worth printing, and what is wrong."""
    rate, channels = read_wave(path)
    frames = len(channels[0])
    seconds = frames / float(rate)
    peak = max((max(abs(v) for v in channel) for channel in channels if channel), default=0.0)
    clipped = sum(1 for channel in channels for v in channel if abs(v) >= 0.999)
    levels = window_levels(channels, rate) if frames else []
    sounding = [i for i, level in enumerate(levels) if level > SILENT_DB]
    loud = sorted(level for level in levels if level > SILENT_DB)
    stats = {"seconds": seconds, "rate": rate, "channels": len(channels), "peak_db": db(peak),
             "loudness_db": loud[len(loud) // 2] if loud else -math.inf, "clipped": clipped}

    problems = []
    if seconds < min_seconds:
        problems.append("only %.1f s long; at least %.1f s expected" % (seconds, min_seconds))
    if not sounding:
        problems.append("silent throughout")
        return stats, problems
    if clipped:
        problems.append("%d samples at full scale (clipped)" % clipped)
    elif stats["peak_db"] > HOTTEST_PEAK_DB:
        problems.append("peak %.1f dBFS leaves no headroom" % stats["peak_db"])
    if stats["peak_db"] < QUIETEST_PEAK_DB:
        problems.append("peak %.1f dBFS is too quiet" % stats["peak_db"])

    # Silence between the first and the last sounding window is a gap in the music.
    longest = int(LONGEST_GAP_SECONDS / WINDOW_SECONDS)
    run = 0
    for i in range(sounding[0], sounding[-1] + 1):
        run = run + 1 if levels[i] <= SILENT_DB else 0
        if run == longest + 1:
            problems.append("silence at %.2f s inside the music" % ((i - longest) * WINDOW_SECONDS))
    for c, channel in enumerate(channels):
        for frame in clicks(channel, rate)[:5]:
            problems.append("click in channel %d at %.3f s" % (c + 1, frame / float(rate)))
    stats["sounding_from"] = sounding[0] * WINDOW_SECONDS
    stats["sounding_to"] = (sounding[-1] + 1) * WINDOW_SECONDS
    return stats, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1].strip())
    parser.add_argument("wave", help="the WAVE file to check")
    parser.add_argument("--min-seconds", type=float, default=0.0, help="the shortest length that is right")
    parser.add_argument("--quiet", action="store_true", help="print only the problems")
    args = parser.parse_args()
    try:
        stats, problems = analyse(args.wave, args.min_seconds)
    except WaveError as error:
        print("check_render: %s" % error, file=sys.stderr)
        return 2
    if not args.quiet:
        print("%s: %.1f s, %d Hz, %d channel(s), peak %.1f dBFS, typical level %.1f dBFS"
              % (args.wave, stats["seconds"], stats["rate"], stats["channels"], stats["peak_db"],
                 stats["loudness_db"]))
    for problem in problems:
        print("check_render: %s: %s" % (args.wave, problem), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
