#!/usr/bin/env python3
"""Side-by-side CPU cost of one song through FluidSynth and through `kx17 render`.

The piano preset of a SoundFont (Debian's FluidR3_GM by default) is turned into
an instrument with `kx17 import`; both programs then render the same song to a
file as fast as they can: 32 notes struck together every 2 s for 30 s, each
held 1.9 s. FluidSynth runs with its reverb and chorus off. Each program's CPU
time (user and system, all its threads) is measured for the song and for a
one-note file; the difference is the rendering, without loading the files.
Figures, never a pass or a fail: the machine is shared, so the runs alternate
and the median of each is reported, with the ratio.

    bench/fluidsynth_compare.py --kx17 build/tools/kx17 [--runs 3]
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

RATE = 44100
TICKS = 480          # per quarter note, at 120 beats per minute: 960 per second
CHORD = [36 + 2 * i for i in range(32)]


def midi_file(path, chords, held_seconds, every_seconds):
    """A format-0 MIDI file of chords: list of key lists, one chord per period."""
    events = []  # (tick, bytes)
    per_second = 2 * TICKS
    for index, keys in enumerate(chords):
        start = round(index * every_seconds * per_second)
        end = start + round(held_seconds * per_second)
        events += [(start, bytes([0x90, k, 100])) for k in keys]
        events += [(end, bytes([0x80, k, 0])) for k in keys]
    events.sort(key=lambda e: (e[0], e[1][0] == 0x90))
    track = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20")  # 500000 us per quarter
    last = 0
    for tick, data in events:
        delta = tick - last
        last = tick
        encoded = [delta & 0x7F]
        delta >>= 7
        while delta:
            encoded.insert(0, 0x80 | (delta & 0x7F))
            delta >>= 7
        track += bytes(encoded) + data
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def cpu_seconds(command):
    """CPU time of a child process and all its threads, and its exit status."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    return usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def wave_seconds(path):
    """Length of a WAVE file of any sample format (kx17 writes 32-bit float)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    rate = channels = bits = 0
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            channels, rate = struct.unpack("<HI", data[at + 10:at + 16])
            bits = struct.unpack("<H", data[at + 22:at + 24])[0]
        elif kind == b"data":
            return size / (channels * bits // 8) / rate
        at += 8 + size + (size & 1)
    raise ValueError(path + ": no audio")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kx17", required=True, help="the kx17 program")
    parser.add_argument("--soundfont", default="/usr/share/sounds/sf2/FluidR3_GM.sf2")
    parser.add_argument("--preset", default="0:0", help="BANK:PROGRAM of the piano")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    fluidsynth = shutil.which("fluidsynth")
    if fluidsynth is None or not os.path.exists(args.soundfont):
        sys.exit("needs Debian's fluidsynth and fluid-soundfont-gm")

    with tempfile.TemporaryDirectory(prefix="kx17-fluid-") as work:
        instrument = os.path.join(work, "piano.ose")
        subprocess.run([args.kx17, "import", args.soundfont, "-o", instrument, "--preset", args.preset],
                       check=True, stdout=subprocess.DEVNULL)
        song = os.path.join(work, "song.mid")
        single = os.path.join(work, "single.mid")
        midi_file(song, [CHORD] * 15, 1.9, 2.0)
        midi_file(single, [[60]], 0.1, 2.0)

        def fluid(midi, out):
            return [fluidsynth, "-n", "-i", "-q", "-R", "0", "-C", "0", "-r", str(RATE), "-F", out,
                    args.soundfont, midi]

        def kx17(midi, out):
            return [args.kx17, "render", instrument, midi, "-o", out, "--rate", str(RATE)]

        costs = {"FluidSynth": [], "KX-17": []}
        audio = {}
        for _ in range(args.runs):
            for name, command in (("FluidSynth", fluid), ("KX-17", kx17)):
                out = os.path.join(work, name + ".wav")
                base, status = cpu_seconds(command(single, os.path.join(work, name + "-single.wav")))
                total, status2 = cpu_seconds(command(song, out))
                if status or status2:
                    sys.exit(f"{name} failed (exit {status or status2})")
                costs[name].append(max(total - base, 0.0))
                audio[name] = wave_seconds(out)

    print(f"Song: {len(CHORD)} notes struck together every 2 s for 30 s, each held 1.9 s; "
          f"{args.soundfont} preset {args.preset}; {RATE} Hz; median of {args.runs} alternating runs")
    print(f"{'':12}{'CPU s':>8}{'audio s':>9}{'CPU s per audio s':>19}")
    per_second = {}
    for name, values in costs.items():
        median = statistics.median(values)
        per_second[name] = median / audio[name]
        print(f"{name:12}{median:8.3f}{audio[name]:9.2f}{per_second[name]:19.4f}")
    print(f"KX-17 / FluidSynth: {per_second['KX-17'] / per_second['FluidSynth']:.2f}")


if __name__ == "__main__":
    main()
