#!/usr/bin/env python3
"""Writes the demo song, a standard MIDI file for the demo instrument.

    make_demo_song.py --out song.mid

About 40 seconds at 80 beats per minute in D major: four bars of electric
piano chords under a melody, four bars of plucked arpeggios (the song plays
the plucks' key switch, then the tines' to come back), and a closing phrase
that rings out on the sustain pedal. One track, MIDI channel 1.

Python 3, standard library only. Exit status: 0 written, 1 the file could not
be written, 2 a usage error.
"""

import argparse
import os
import random
import struct
import sys

# Run as a script: the folder above makes the package importable, and the source
# tree stays free of compiled copies.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from kx17gen.demo import keymap  # noqa: E402

TICKS = 480                      # per quarter note
BEATS_PER_MINUTE = 80
BAR = 4 * TICKS

NOTE_OFF, NOTE_ON, CONTROLLER = 0x80, 0x90, 0xB0
SUSTAIN = 64


class Song:
    def __init__(self, seed=17):
        self.events = []         # (tick, order, status, data 1, data 2)
        self.rnd = random.Random(seed)

    def note(self, tick, key, length, velocity, human=True):
        if human:   # a player's hands are not a sequencer's
            tick += self.rnd.randint(-6, 6)
            velocity += self.rnd.randint(-5, 5)
        velocity = max(1, min(127, velocity))
        tick = max(0, tick)
        self.events.append((tick, 2, NOTE_ON, key, velocity))
        self.events.append((tick + length, 0, NOTE_OFF, key, 0))

    def chord(self, tick, keys, length, velocity, spread=14):
        """Keys from the lowest up, each a little after the one below (a soft roll)."""
        for i, key in enumerate(sorted(keys)):
            self.note(tick + i * spread, key, length - i * spread, velocity - 2 * i)

    def pedal(self, down_tick, up_tick):
        self.events.append((down_tick, 1, CONTROLLER, SUSTAIN, 127))
        self.events.append((up_tick, 1, CONTROLLER, SUSTAIN, 0))

    def key_switch(self, tick, key):
        self.note(tick, key, TICKS // 8, 100, human=False)

    def midi_file(self):
        """Format 0: one track with the tempo, the metre and every event."""
        def vlq(value):
            out = [value & 0x7F]
            value >>= 7
            while value:
                out.append(0x80 | (value & 0x7F))
                value >>= 7
            return bytes(reversed(out))

        track = bytearray()
        name = b"KX-17 Demo"
        track += b"\0\xff\x03" + vlq(len(name)) + name
        track += b"\0\xff\x51\x03" + struct.pack(">I", 60000000 // BEATS_PER_MINUTE)[1:]
        track += b"\0\xff\x58\x04\x04\x02\x18\x08"
        now = 0
        for tick, _, status, data1, data2 in sorted(self.events):
            track += vlq(tick - now) + bytes((status, data1, data2))
            now = tick
        track += vlq(TICKS) + b"\xff\x2f\0"
        header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS)
        return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)

    def seconds(self):
        last = max(tick for tick, *_ in self.events)
        return last / TICKS * 60.0 / BEATS_PER_MINUTE


def bar(n):
    """The first tick of bar n, counting from 1."""
    return (n - 1) * BAR


def pedalled_bar(song, n, bars=1):
    """Pedal down just after the bar's chord, up just before the next one."""
    song.pedal(bar(n) + 40, bar(n + bars) - 25)


def tines_opening(song):
    chords = [
        ([38, 45], [54, 57, 61, 64]),        # Dmaj9
        ([35, 42], [57, 61, 62, 66]),        # Bm9
        ([31, 38], [54, 57, 59, 62]),        # Gmaj9
        ([33, 40], [55, 59, 62, 66]),        # A13sus4 ...
    ]
    for i, (left, right) in enumerate(chords):
        n = i + 1
        song.chord(bar(n), left, BAR - 60, 72)
        song.chord(bar(n) + 20, right, BAR - 80, 62)
        pedalled_bar(song, n)
    song.chord(bar(4) + 2 * TICKS, [55, 61, 64, 66], 2 * TICKS - 60, 66)   # ... resolving to A13
    q = TICKS
    melody = [
        (bar(1) + 2 * q, 78, q // 2, 70), (bar(1) + 5 * q // 2, 76, q // 2, 66), (bar(1) + 3 * q, 74, q, 72),
        (bar(2), 73, 2 * q, 76), (bar(2) + 2 * q, 71, q, 68), (bar(2) + 3 * q, 69, q, 70),
        (bar(3), 71, 3 * q // 2, 74), (bar(3) + 3 * q // 2, 74, q // 2, 72), (bar(3) + 2 * q, 81, 2 * q, 84),
        (bar(4), 79, q, 78), (bar(4) + q, 78, q, 74), (bar(4) + 2 * q, 76, 2 * q - 40, 80),
    ]
    for tick, key, length, velocity in melody:
        song.note(tick, key, length, velocity)


def pluck_interlude(song):
    song.key_switch(bar(5) - 90, keymap.KEY_SWITCH_PLUCKS)
    eighth = TICKS // 2
    bars = [
        (43, [55, 62, 66, 71, 74, 71, 66, 62]),     # Gmaj7
        (45, [57, 64, 69, 71, 73, 71, 69, 64]),     # A add9
        (42, [54, 61, 64, 69, 73, 69, 64, 61]),     # F#m7
        (35, [59, 62, 66, 69, 73, 69, 66, 62]),     # Bm7
    ]
    for i, (bass, arpeggio) in enumerate(bars):
        n = 5 + i
        song.note(bar(n), bass, BAR - 40, 84)
        for k, key in enumerate(arpeggio):
            accent = 12 if k % 4 == 0 else 0
            song.note(bar(n) + k * eighth, key, eighth + 60, 70 + accent + (k % 2) * 4)
        pedalled_bar(song, n)
    # A few notes of melody ringing over the arpeggios.
    for tick, key, velocity in ((bar(6) + 2 * TICKS, 76, 92), (bar(7) + 3 * TICKS, 78, 90), (bar(8) + TICKS, 81, 96)):
        song.note(tick, key, TICKS, velocity)


def tines_close(song):
    song.key_switch(bar(9) - 90, keymap.KEY_SWITCH_TINES)
    q = TICKS
    song.chord(bar(9), [40, 47], BAR - 60, 80)                    # Em9
    song.chord(bar(9) + 20, [55, 59, 62, 66], BAR - 80, 68)
    pedalled_bar(song, 9)
    song.chord(bar(10), [33, 40], BAR - 60, 82)                   # A13
    song.chord(bar(10) + 20, [55, 61, 66], BAR - 80, 70)
    pedalled_bar(song, 10)
    # Home: Dmaj9, held on the pedal for two bars and then let go.
    song.chord(bar(11), [38, 45, 50], 2 * BAR - 100, 86)
    song.chord(bar(11) + 24, [54, 57, 61, 64], 2 * BAR - 120, 72)
    song.pedal(bar(11) + 40, bar(13) - 10)
    melody = [
        (bar(9), 83, q, 104), (bar(9) + q, 81, q, 98), (bar(9) + 2 * q, 78, 2 * q, 100),
        (bar(10), 79, q, 96), (bar(10) + q, 78, q, 92), (bar(10) + 2 * q, 76, q, 94), (bar(10) + 3 * q, 73, q, 90),
        (bar(11), 74, 3 * q, 100), (bar(11) + 3 * q, 81, q // 2, 72), (bar(11) + 7 * q // 2, 78, q // 2, 70),
        (bar(12), 86, 3 * q, 64),
    ]
    for tick, key, length, velocity in melody:
        song.note(tick, key, length, velocity)


def demo_song():
    song = Song()
    tines_opening(song)
    pluck_interlude(song)
    tines_close(song)
    return song


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1].strip())
    parser.add_argument("--out", required=True, help="the MIDI file to write")
    args = parser.parse_args()
    song = demo_song()
    try:
        with open(args.out, "wb") as f:
            f.write(song.midi_file())
    except OSError as error:
        print("make_demo_song: cannot write %s: %s" % (args.out, error.strerror), file=sys.stderr)
        return 1
    print("Wrote %s (%.1f s)" % (args.out, song.seconds()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
