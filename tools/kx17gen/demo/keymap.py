"""Where the demo instrument's sounds lie on the keyboard.

Shared by the instrument generator, the demo song and the layout, so that the
key switches the song plays are the ones the instrument answers to.
"""

SAMPLE_RATE = 44100

# Key switches, below the playable range: note 24 selects the sustained tines,
# note 25 the round-robin plucks. They are the two lowest keys of the player's
# on-screen keyboard.
KEY_SWITCH_TINES = 24
KEY_SWITCH_PLUCKS = 25

# The playable range, notes 28 to 103; the on-screen keyboard starts at the
# key switches so that they can be clicked.
LOWEST_KEY = 28
HIGHEST_KEY = 103
KEYBOARD_RANGE = (24, 96)

# Tines: a sample every half octave, each covering three keys below its root
# and two above, so no key is pitched more than three semitones from a sample.
TINE_ROOTS = list(range(36, 97, 6))          # every C and F#, notes 36 to 96
# Velocity layers (inclusive): the soft layer is mellow, the hard one barks.
VELOCITY_LAYERS = [("soft", 0, 90), ("hard", 91, 127)]

# Plucks: an octave apart, three takes of each for the round robin.
PLUCK_ROOTS = [36, 48, 60, 72, 84, 96]
PLUCK_TAKES = 3

# Key-release noise: one sample per register, played at a fixed pitch.
RELEASE_REGISTERS = [("low", LOWEST_KEY, 55), ("mid", 56, 79), ("high", 80, HIGHEST_KEY)]


def key_ranges(roots, lowest=LOWEST_KEY, highest=HIGHEST_KEY):
    """(root, low key, high key) for each root; neighbouring ranges meet halfway.

    A key exactly between two roots goes to the upper one, which is then pitched
    down rather than the lower one up (pitching down keeps the tone warmer)."""
    ranges = []
    for i, root in enumerate(roots):
        low = lowest if i == 0 else (roots[i - 1] + root - 1) // 2 + 1
        high = highest if i == len(roots) - 1 else (root + roots[i + 1] - 1) // 2
        ranges.append((root, low, high))
    return ranges


def frequency(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)
