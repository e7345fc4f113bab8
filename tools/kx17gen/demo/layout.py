"""The demo instrument's player panel: where everything sits, and its layout XML.

The background picture (panel.py) is drawn from the same geometry, so the
engraved legends, recesses and slots line up with the controls the layout
places over them.

Control ids are the player's: knobs and faders 2 master gain, 4 LFO rate,
5 LFO depth, 10 filter cutoff, 101..104 the current group's attack, decay,
sustain and release scales; combo boxes 4 LFO shape and 7 filter type;
buttons 10 play the note of attribute 10 (our key switches) and 200..204
toggle the distortion, delay, chorus, reverb and impulse-response stage;
labels 1 the instrument name, 2 the current group, 3 the sounding groups;
meters 1 and 2 output channels 1 and 2, 33 and 34 the loudest left and right.
"""

from xml.sax.saxutils import quoteattr

from . import keymap

WIDTH, HEIGHT = 860, 398
CHEEK = 18                       # wooden end cheeks, left and right

# Image ids inside the layout.
KNOB_IMAGE, TOGGLE_IMAGE, METER_IMAGE = 1, 2, 3
KNOB_SIZE, KNOB_FRAMES = 48, 64
TOGGLE_SIZE = (44, 22)           # one half of the toggle picture
METER_SIZE = (6, 92)

# Colour ids of the framework's components (attribute name = id + 100).
LABEL_TEXT = 0x1000281
BUTTON_COLOUR, BUTTON_ON_COLOUR = 0x1000100, 0x1000101
COMBO_TEXT, COMBO_BACKGROUND, COMBO_OUTLINE, COMBO_BUTTON, COMBO_ARROW = 0x1000a00, 0x1000b00, 0x1000c00, 0x1000d00, 0x1000e00
KEY_WHITE, KEY_BLACK, KEY_SEPARATOR, KEY_OVER, KEY_DOWN = 0x1005000, 0x1005001, 0x1005002, 0x1005003, 0x1005004

PANEL_COLOUR = 0xff2a211b        # under the background picture, and the menus' highlight
AMBER = 0xffe8a33d
CREAM = 0xfff0dcb4

# --- geometry -------------------------------------------------------------------

HEADER_BOTTOM = 122
CONTROLS_BOTTOM = 264
DISPLAY = (196, 18, 604, 102)            # x0, y0, x1, y1 of the display window
VU_METERS = [(622, 12, 33), (728, 12, 34)]   # x, y, meter id; 100 x 100 each
BRAND_CENTRE = (106, 46)

SECTION_TITLE_Y = 142
KNOB_Y = 194                     # knob centres
LEGEND_Y = 236                   # legends under knobs and combo boxes
COMBO_SIZE = (88, 24)

# (title, x0, x1) of each section of the control row; grooves lie between them.
SECTIONS = [("ENVELOPE", 34, 282), ("MODULATION", 305, 533), ("TONE", 556, 722), ("VOLUME", 745, 826)]

# (centre x, control id, legend)
KNOBS = [(65, 101, "ATTACK"), (127, 102, "DECAY"), (189, 103, "SUSTAIN"), (251, 104, "RELEASE"),
         (450, 4, "RATE"), (508, 5, "DEPTH"),
         (691, 10, "CUTOFF")]
# (centre x, control id, legend)
COMBOS = [(362, 4, "SHAPE"), (612, 7, "TYPE")]

FADER = (756, 152, 31, 100)      # x, y, width, height: the built-in 31 x 34 thumb
METERS = [(800, 156, 1), (810, 156, 2)]   # x, y, id

EFFECTS_Y = 276                  # top of the effect toggles
# (centre x, control id, legend)
EFFECTS = [(72, 200, "DRIVE"), (152, 204, "CABINET"), (232, 201, "DELAY"), (312, 202, "ENSEMBLE"),
           (392, 203, "REVERB")]
EFFECT_LEGEND_Y = 308
# (x, note, text) of the articulation buttons, 84 x 24 each
ARTICULATIONS = [(600, keymap.KEY_SWITCH_TINES, "TINES"), (694, keymap.KEY_SWITCH_PLUCKS, "PLUCKS")]
ARTICULATION_SIZE = (84, 24)

KEYBOARD_WHITE_KEYS = 43         # C1 .. C7
KEYBOARD = ((WIDTH - 16 * KEYBOARD_WHITE_KEYS) // 2, 320, 16 * KEYBOARD_WHITE_KEYS, 72)


def effect_button_box(cx):
    w, h = TOGGLE_SIZE
    return (cx - w // 2, EFFECTS_Y, w, h)


def knob_box(cx):
    return (cx - KNOB_SIZE // 2, KNOB_Y - KNOB_SIZE // 2, KNOB_SIZE, KNOB_SIZE)


def combo_box(cx):
    w, h = COMBO_SIZE
    return (cx - w // 2, KNOB_Y - h // 2, w, h)


# --- layout XML -----------------------------------------------------------------

def juce_base64(data):
    """Base 64 as the player's picture reader expects it: the byte count, a dot,
    then six bits per character, least significant bits first, from the
    alphabet ".A-Za-z0-9+"."""
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    chars = []
    padded = bytes(data) + b"\0\0"
    for i in range(0, len(data), 3):
        v = padded[i] | (padded[i + 1] << 8) | (padded[i + 2] << 16)
        chars += (alphabet[v & 63], alphabet[(v >> 6) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 18) & 63])
    return "%d.%s" % (len(data), "".join(chars[:(len(data) * 8 + 5) // 6]))


def colour(value):
    return "%08x" % value


def element(name, box, attributes=()):
    x, y, w, h = box
    parts = ['x="%d" y="%d" width="%d" height="%d"' % (x, y, w, h)]
    parts += ["%s=%s" % (key, quoteattr(str(value))) for key, value in attributes]
    return "  <%s %s/>" % (name, " ".join(parts))


def colours(pairs):
    return [(str(colour_id + 100), colour(value)) for colour_id, value in pairs]


def layout_xml(knob_png, toggle_png, meter_png):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<Player width="%d" height="%d">' % (WIDTH, HEIGHT),
             "  <!-- Pictures come first: a control finds its picture when it is made. -->",
             "  <Images>"]
    for image_id, png in ((KNOB_IMAGE, knob_png), (TOGGLE_IMAGE, toggle_png), (METER_IMAGE, meter_png)):
        lines.append("    <%d>%s</%d>" % (image_id, juce_base64(png), image_id))
    lines.append("  </Images>")

    x0, y0, x1, y1 = DISPLAY
    label_colour = colours([(LABEL_TEXT, AMBER)])
    lines.append("  <!-- The display: instrument, current group, sounding groups. -->")
    lines.append(element("Label", (x0 + 10, y0 + 8, x1 - x0 - 20, 30),
                         [("2", 1), ("5", 36), ("7", 23)] + label_colour))
    lines.append(element("Label", (x0 + 10, y0 + 40, x1 - x0 - 20, 20),
                         [("2", 2), ("5", 36), ("7", 15)] + colours([(LABEL_TEXT, CREAM)])))
    lines.append(element("Label", (x0 + 10, y0 + 60, x1 - x0 - 20, 18),
                         [("2", 3), ("5", 36), ("7", 12)] + colours([(LABEL_TEXT, 0xb0e8a33d)])))

    lines.append("  <!-- Needle meters: the loudest left and right output. -->")
    for x, y, meter_id in VU_METERS:
        lines.append(element("vu", (x, y, 100, 100), [("2", meter_id)]))

    lines.append("  <!-- Envelope of the current group, modulation, tone. -->")
    for cx, control_id, _ in KNOBS:
        lines.append(element("knob", knob_box(cx), [("1", KNOB_IMAGE), ("2", control_id), ("11", KNOB_FRAMES)]))
    combo_colours = colours([(COMBO_TEXT, CREAM), (COMBO_BACKGROUND, 0xff17120f), (COMBO_OUTLINE, 0xff5a4a3c),
                             (COMBO_BUTTON, 0x00000000), (COMBO_ARROW, AMBER)])
    for cx, control_id, _ in COMBOS:
        lines.append(element("Combo", combo_box(cx), [("2", control_id)] + combo_colours))

    lines.append("  <!-- Master volume and the output level. -->")
    lines.append(element("fader", FADER, [("2", 2)]))
    for x, y, meter_id in METERS:
        lines.append(element("meter", (x, y) + METER_SIZE, [("1", METER_IMAGE), ("2", meter_id)]))

    lines.append("  <!-- Effect switches: a click turns the effect on or off. -->")
    for cx, control_id, _ in EFFECTS:
        lines.append(element("Button", effect_button_box(cx), [("1", TOGGLE_IMAGE), ("2", control_id), ("3", "true")]))

    lines.append("  <!-- Articulations: these buttons play the key switches. -->")
    button_colours = colours([(BUTTON_COLOUR, 0xffe9dcc0), (BUTTON_ON_COLOUR, AMBER)])
    for x, note, text in ARTICULATIONS:
        w, h = ARTICULATION_SIZE
        lines.append(element("Button", (x, EFFECTS_Y - 1, w, h),
                             [("2", 10), ("10", note), ("8", text)] + button_colours))

    lines.append("  <!-- The keyboard starts at the key switches. -->")
    low, high = keymap.KEYBOARD_RANGE
    key_colours = colours([(KEY_WHITE, 0xfff3ecdc), (KEY_BLACK, 0xff1b1614), (KEY_SEPARATOR, 0xff6b5d50),
                           (KEY_OVER, 0x30e8a33d), (KEY_DOWN, 0x90e8a33d)])
    lines.append(element("keyboard", KEYBOARD, [("2", 1), ("3", "true"), ("4", "%d,%d" % (low, high))] + key_colours))
    lines.append("</Player>")
    return "\n".join(lines) + "\n"

