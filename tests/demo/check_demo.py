#!/usr/bin/env python3
"""Checks the first-run demo instrument and its song.

    check_demo.py instrument --kx17 KX17 --out DIR   generate the demo into DIR and inspect it
    check_demo.py song --kx17 KX17 --out DIR         render its song and listen to the result

"instrument" runs tools/kx17gen/make_demo.py as scripts/demo does, loads the
result with kx17 info --json and checks what the demo is there to show: a
streaming instrument whose tines cover the keyboard in two velocity layers
with seamless loops, a release-trigger group, a round-robin group, key
switches, and a player layout that uses every kind of element with its own
pictures. "song" (after "instrument") renders the demo song through the
plug-in with kx17 render and checks the sound: long enough, no clipping, no
gaps, no clicks.

Exit status: 0 all is well, 1 something is wrong (each fault is printed).
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
GENERATORS = os.path.join(TOOLS, "kx17gen")
# The generators live in the source tree, which should stay free of compiled copies.
sys.dont_write_bytecode = True
sys.path.insert(0, TOOLS)

from kx17gen import check_render, make_demo  # noqa: E402
from kx17gen.demo import keymap  # noqa: E402

STRING_LIMIT = 1024
SETTINGS_BYTES = 592


class Checks:
    def __init__(self):
        self.faults = []

    def expect(self, condition, message):
        if not condition:
            self.faults.append(message)
        return condition


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode != 0:
        sys.exit("check_demo: %s failed (exit status %d):\n%s%s"
                 % (" ".join(command[:2]), result.returncode, result.stdout, result.stderr))
    return result.stdout


# --- the instrument file's own bytes ---------------------------------------------

def read_header(path):
    """(background picture bytes, layout text) of an instrument file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"OSE ":
        sys.exit("check_demo: %s is not an instrument file" % path)
    pos = 9                                      # magic, version, embedded flag

    def string(limit):
        nonlocal pos
        end = data.index(b"\0", pos, pos + limit + 1)
        text = data[pos:end]
        pos = end + 1
        return text

    string(STRING_LIMIT)                         # name
    string(STRING_LIMIT)                         # vendor
    pos += SETTINGS_BYTES
    string(STRING_LIMIT)                         # note text
    image_length = struct.unpack("<i", data[pos:pos + 4])[0]
    pos += 4
    image = data[pos:pos + max(0, image_length)]
    pos += max(0, image_length)
    layout_text = string(len(data)).decode("utf-8")
    return image, layout_text


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def juce_base64_decode(text):
    """The inverse of the layout's picture encoding (byte count, dot, 6 bits per character)."""
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    count, _, chars = text.strip().partition(".")
    bits = bytearray()
    value = nbits = 0
    for ch in chars:
        value |= alphabet.index(ch) << nbits
        nbits += 6
        while nbits >= 8:
            bits.append(value & 0xFF)
            value >>= 8
            nbits -= 8
    return bytes(bits[:int(count)])


def layout_elements(text):
    """(element name, attributes, text) of the layout's elements in document order.

    Layouts name attributes and pictures with numbers, which a strict XML reader
    refuses; this reads the simple form our layouts have."""
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    elements = []
    for match in re.finditer(r"<([A-Za-z0-9_]+)((?:\s+[^\s=/>]+=\"[^\"]*\")*)\s*(/?)>(?:([^<]*)</\1>)?", text):
        name, attributes, _, body = match.groups()
        elements.append((name, dict(re.findall(r"([^\s=]+)=\"([^\"]*)\"", attributes)), body or ""))
    return elements


# --- instrument checks -----------------------------------------------------------

def check_settings(checks, info):
    settings = info["settings"]
    checks.expect(settings["streaming"] == 1 and settings["streamingSetting"] == 1,
                  "streaming is off (streaming %s, stored %s)" % (settings["streaming"], settings["streamingSetting"]))
    checks.expect(not info["missingSamples"], "missing samples: %s" % info["missingSamples"])
    for group in info["groups"]:
        for zone in group["zones"]:
            checks.expect(zone["loaded"], "%s: %s did not load" % (group["name"], zone["sampleName"]))


def covering(group, key, velocity):
    return [z for z in group["zones"] if z["loaded"]
            and z["record"]["lowKey"] <= key <= z["record"]["highKey"]
            and z["record"]["lowVelocity"] <= velocity <= z["record"]["highVelocity"]]


def check_wave_loop(checks, zone):
    """The loop repeats sample for sample: the frames after the loop end are the
    frames after the loop start, and the loop starts at a rising zero crossing."""
    record = zone["record"]
    start, end = record["loopStartFrame"], record["loopEndFrame"]
    with wave.open(zone["path"], "rb") as w:
        if not checks.expect(w.getsampwidth() == 2 and w.getnchannels() == 1,
                             "%s: not 16-bit mono" % zone["sampleName"]):
            return
        frames = w.readframes(w.getnframes())
    data = struct.unpack("<%dh" % (len(frames) // 2), frames)
    guard = min(4, len(data) - end)
    checks.expect(guard >= 2, "%s: no frames after the loop end for the interpolation to read" % zone["sampleName"])
    checks.expect(all(abs(data[end + k] - data[start + k]) <= 1 for k in range(guard)),
                  "%s: the loop %d..%d does not join (after the end %s, after the start %s)"
                  % (zone["sampleName"], start, end, data[end:end + guard], data[start:start + guard]))
    checks.expect(data[start - 1] < 0 <= data[start],
                  "%s: the loop does not start at a rising zero crossing" % zone["sampleName"])


def check_groups(checks, info):
    groups = {group["name"]: group for group in info["groups"]}
    playable = range(keymap.LOWEST_KEY, keymap.HIGHEST_KEY + 1)

    # Sustained tones: several roots, two or more velocity layers, exactly one
    # zone under every key and velocity (the group stacks overlapping zones), loops.
    looped = [g for g in info["groups"] if g["zones"] and all(z["record"]["loopMode"] == 2 for z in g["zones"])]
    if checks.expect(looped, "no group of looped zones"):
        tines = looped[0]
        roots = {z["record"]["rootKey"] for z in tines["zones"]}
        checks.expect(len(roots) >= 6, "%s: only %d root keys" % (tines["name"], len(roots)))
        layers = {(z["record"]["lowVelocity"], z["record"]["highVelocity"]) for z in tines["zones"]}
        checks.expect(len(layers) >= 2, "%s: %d velocity layer(s)" % (tines["name"], len(layers)))
        holes = [(k, v) for k in playable for v in range(1, 128) if len(covering(tines, k, v)) != 1]
        checks.expect(not holes, "%s: keys and velocities without exactly one zone: %s" % (tines["name"], holes[:6]))
        for zone in tines["zones"]:
            r = zone["record"]
            if checks.expect(r["startFrame"] < r["loopStartFrame"] < r["loopEndFrame"] <= r["endFrame"],
                             "%s: loop %d..%d outside the sample 0..%d"
                             % (zone["sampleName"], r["loopStartFrame"], r["loopEndFrame"], r["endFrame"])):
                check_wave_loop(checks, zone)
            checks.expect(zone["frames"] - r["loopStartFrame"] > 0.5 * zone["sampleRate"],
                          "%s: a loop shorter than half a second" % zone["sampleName"])

    release = [g for g in info["groups"] if g["record"]["releaseTrigger"]]
    if checks.expect(release, "no release-trigger group"):
        group = release[0]
        gaps = [k for k in playable if not covering(group, k, 100)]
        checks.expect(not gaps, "%s: keys without a release sound: %s" % (group["name"], gaps[:6]))
        checks.expect(group["record"]["trigger"] == 0, "%s: the release noise is not always on" % group["name"])

    robin = [g for g in info["groups"] if g["record"]["roundRobinMode"] in (1, 2, 3)]
    if checks.expect(robin, "no round-robin group"):
        group = robin[0]
        takes = [len(covering(group, k, 100)) for k in playable]
        checks.expect(min(takes) >= 2, "%s: some keys have only %d take(s) to alternate" % (group["name"], min(takes)))
        checks.expect(len({z["path"] for z in group["zones"]}) == len(group["zones"]),
                      "%s: takes share a sample" % group["name"])

    switched = [g for g in info["groups"] if g["record"]["trigger"] == 2]
    notes = sorted(g["record"]["keySwitchNote"] for g in switched)
    checks.expect(notes == sorted([keymap.KEY_SWITCH_TINES, keymap.KEY_SWITCH_PLUCKS]),
                  "key switches %s, expected %d and %d" % (notes, keymap.KEY_SWITCH_TINES, keymap.KEY_SWITCH_PLUCKS))
    for group in info["groups"]:
        sounding = [z for k in notes for z in covering(group, k, 100)]
        checks.expect(not sounding, "%s: a key switch also plays a note" % group["name"])
    for group in switched:
        checks.expect(group["zones"], "%s: a key-switched group without zones" % group["name"])
    # A key switch silences the groups before it in the list: the release noise
    # must come after the switched groups to survive one.
    order = [g["name"] for g in info["groups"]]
    if release and switched:
        checks.expect(order.index(release[0]["name"]) > max(order.index(g["name"]) for g in switched),
                      "the release group comes before a key-switched group: %s" % order)
    active = [g["name"] for g in info["groups"] if g["record"]["active"]]
    checks.expect(looped and looped[0]["name"] in active, "the sustained tines are not active after loading: %s" % active)


def check_layout(checks, path):
    background, text = read_header(path)
    elements = layout_elements(text)
    checks.expect(elements and elements[0][0].lower() == "player", "the layout's root is not Player")
    if not elements:
        return
    root = elements[0][1]
    size = (int(root.get("width", 600)), int(root.get("height", 250)))
    checks.expect(png_size(background) == size, "background picture %s, layout %s" % (png_size(background), size))

    # (position in the document, kind, attributes) of each control
    placed = [(index, name.lower(), attributes) for index, (name, attributes, _) in enumerate(elements)
              if index > 0 and not name.isdigit()]
    controls = [(name, attributes) for _, name, attributes in placed]
    kinds = {name for name, _ in controls}
    for kind in ("label", "knob", "fader", "combo", "button", "meter", "vu", "keyboard", "images"):
        checks.expect(kind in kinds, "the layout has no %s" % kind)

    images = {}
    for index, (name, _, body) in enumerate(elements):
        if name.isdigit():
            images[int(name)] = (index, juce_base64_decode(body))

    def ids(kind):
        return [int(a["2"]) for name, a in controls if name == kind and "2" in a]

    checks.expect({1, 2} <= set(ids("label")), "labels for the instrument and group name: %s" % ids("label"))
    checks.expect({4, 7} <= set(ids("combo")), "combo boxes for the LFO shape and filter type: %s" % ids("combo"))
    checks.expect({200, 201, 202, 203, 204} <= set(ids("button")), "effect switches: %s" % ids("button"))
    checks.expect({1, 2} <= set(ids("meter")) and ids("vu"), "meters %s, VU meters %s" % (ids("meter"), ids("vu")))
    notes = sorted(int(a["10"]) for name, a in controls if name == "button" and a.get("2") == "10")
    checks.expect(notes == sorted([keymap.KEY_SWITCH_TINES, keymap.KEY_SWITCH_PLUCKS]),
                  "note buttons for the key switches: %s" % notes)
    for position, name, a in placed:
        if name == "button" and a.get("2", "").isdigit() and 200 <= int(a["2"]) <= 204:
            checks.expect(a.get("3") == "true", "effect switch %s does not toggle" % a["2"])
        if name == "keyboard":
            low, high = (int(v) for v in a.get("4", "0,0").split(","))
            checks.expect(low <= keymap.KEY_SWITCH_TINES and high >= 84,
                          "the keyboard %d..%d does not reach the key switches" % (low, high))
        if "1" in a and name in ("knob", "button", "fader", "meter", "vu"):
            image_id = int(a["1"])
            if not checks.expect(image_id in images, "%s uses picture %d, which the layout lacks" % (name, image_id)):
                continue
            index, png = images[image_id]
            dimensions = png_size(png)
            checks.expect(dimensions is not None, "picture %d is not a PNG" % image_id)
            checks.expect(index < position, "picture %d comes after a %s that uses it" % (image_id, name))
            if name == "knob" and dimensions:
                width, height = dimensions
                frames = int(a.get("11", height // width))
                checks.expect(frames > 1 and height == frames * width,
                              "knob filmstrip %dx%d does not hold %d square frames" % (width, height, frames))
    checks.expect(any(name == "knob" and "1" in a for name, a in controls), "no knob with a filmstrip")


def check_instrument(kx17, out):
    run([sys.executable, os.path.join(GENERATORS, "make_demo.py"), "--kx17", kx17, "--out", out])
    path = os.path.join(out, make_demo.INSTRUMENT_FILE)
    info = json.loads(run([kx17, "info", "--json", path]))
    checks = Checks()
    check_settings(checks, info)
    check_groups(checks, info)
    check_layout(checks, path)
    return checks


def check_song(kx17, out):
    path = os.path.join(out, make_demo.INSTRUMENT_FILE)
    song, rendered = os.path.join(out, "demo.mid"), os.path.join(out, "demo.wav")
    run([sys.executable, os.path.join(GENERATORS, "make_demo_song.py"), "--out", song])
    run([kx17, "render", path, song, "-o", rendered, "--tail", "6"])
    stats, problems = check_render.analyse(rendered, min_seconds=10.0)
    print("demo song: %.1f s, peak %.1f dBFS, typical level %.1f dBFS"
          % (stats["seconds"], stats["peak_db"], stats["loudness_db"]))
    checks = Checks()
    checks.faults += problems
    checks.expect(stats["peak_db"] > -12.0, "the song peaks at only %.1f dBFS" % stats["peak_db"])
    return checks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1].strip())
    parser.add_argument("what", choices=("instrument", "song"))
    parser.add_argument("--kx17", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    kx17 = os.path.abspath(args.kx17)
    checks = (check_instrument if args.what == "instrument" else check_song)(kx17, os.path.abspath(args.out))
    for fault in dict.fromkeys(checks.faults):          # each fault once, in order
        print("check_demo: %s" % fault, file=sys.stderr)
    if not checks.faults:
        print("check_demo: the demo %s is as it should be" % args.what)
    return 1 if checks.faults else 0


if __name__ == "__main__":
    sys.exit(main())
