#!/usr/bin/env python3
"""Makes the demo instrument that KX-17 loads on first run.

    make_demo.py --kx17 build/tools/kx17 --out DIR [--sources DIR] [--jobs N]

writes DIR/"KX-17 Demo.ose" and its samples in DIR/"KX-17 Demo Samples" (the
instrument streams them from there). Everything is synthesized here: a warm
electric-piano tone over the whole keyboard in two velocity layers with
looped sustains, a round-robin pluck articulation chosen by key switch (note
24 tines, 25 plucks), a soft key-release noise played at note-off, and the
instrument's own player panel with its pictures. The pack description, layout
and pictures are written to a temporary folder, or to --sources to keep them.

Python 3, standard library only; it runs in about ten seconds.
Exit status: 0 written, 1 a step failed, 2 a usage error.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

# Run as a script: the folder above makes the package importable, and the source
# tree stays free of compiled copies.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from kx17gen.demo import keymap, layout, panel, synth  # noqa: E402

INSTRUMENT_FILE = "KX-17 Demo.ose"
SAMPLES_FOLDER = "KX-17 Demo Samples"
INSTRUMENT_NAME = "Ember Keys"
VENDOR = "Vostrel"


class Failure(Exception):
    """A step failed; the message says which and why."""


# --- samples ------------------------------------------------------------------------

def sample_jobs():
    """(file name, kind, arguments) for every sample of the instrument."""
    jobs = []
    for root in keymap.TINE_ROOTS:
        for layer, _, _ in keymap.VELOCITY_LAYERS:
            jobs.append(("tines-%03d-%s.wav" % (root, layer), "tine", (root, layer == "hard")))
    for root in keymap.PLUCK_ROOTS:
        for take in range(keymap.PLUCK_TAKES):
            jobs.append(("plucks-%03d-take%d.wav" % (root, take + 1), "pluck", (root, take)))
    for register, _, _ in keymap.RELEASE_REGISTERS:
        jobs.append(("release-%s.wav" % register, "release", (register,)))
    return jobs


def make_sample(path, kind, arguments):
    """Synthesizes one sample into a WAVE file; gives what its zone needs to know."""
    sample = {"tine": synth.tine, "pluck": synth.pluck, "release": synth.key_release}[kind](*arguments)
    synth.write_wave(path, sample)
    return {"frames": sample.frames, "loop": sample.loop, "cents": sample.cents_error}


def clear_samples(folder):
    os.makedirs(folder, exist_ok=True)
    # The folder is ours: samples of an earlier run that are no longer made go.
    for name in os.listdir(folder):
        if name.endswith(".wav"):
            os.remove(os.path.join(folder, name))


class _Serial:
    """The executor interface, running each call at once (--jobs 1)."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def submit(self, function, *arguments):
        future = concurrent.futures.Future()
        future.set_result(function(*arguments))
        return future


# --- the description -------------------------------------------------------------

def _between(low_value, high_value, root):
    """A value that moves geometrically from low_value at the lowest root to high_value at the highest."""
    t = (root - keymap.TINE_ROOTS[0]) / float(keymap.TINE_ROOTS[-1] - keymap.TINE_ROOTS[0])
    return round(low_value * (high_value / low_value) ** t, 1)


def tine_zones(folder, made):
    zones = []
    for root, low, high in keymap.key_ranges(keymap.TINE_ROOTS):
        for layer, low_velocity, high_velocity in keymap.VELOCITY_LAYERS:
            name = "tines-%03d-%s.wav" % (root, layer)
            loop_start, loop_end = made[name]["loop"]
            zones.append({"sampleName": os.path.join(folder, name), "record": {
                "rootKey": root, "lowKey": low, "highKey": high,
                "lowVelocity": low_velocity, "highVelocity": high_velocity,
                "loopMode": 2, "loopStartFrame": loop_start, "loopEndFrame": loop_end,
                # The tone keeps fading while the key is held, faster up high,
                # and the damper stops it quickly but not abruptly.
                "attackMs": 0, "decayMs": _between(9000.0, 2400.0, root), "sustainDb": -30,
                "releaseMs": _between(420.0, 170.0, root),
                # Fitting whole cycles into the loop moved the pitch a hair; this puts it back.
                "fineTuneCents": round(-made[name]["cents"], 3)}})
    return zones


def pluck_zones(folder, made):
    zones = []
    for root, low, high in keymap.key_ranges(keymap.PLUCK_ROOTS):
        for take in range(keymap.PLUCK_TAKES):
            name = "plucks-%03d-take%d.wav" % (root, take + 1)
            zones.append({"sampleName": os.path.join(folder, name), "record": {
                "rootKey": root, "lowKey": low, "highKey": high, "lowVelocity": 0, "highVelocity": 127,
                "loopMode": 0, "attackMs": 0, "decayMs": 0, "sustainDb": 0, "releaseMs": 450}})
    return zones


def release_zones(folder):
    zones = []
    for register, low, high in keymap.RELEASE_REGISTERS:
        zones.append({"sampleName": os.path.join(folder, "release-%s.wav" % register), "record": {
            "rootKey": 60, "lowKey": low, "highKey": high, "lowVelocity": 0, "highVelocity": 127,
            "loopMode": 1, "fixedPitch": 1, "attackMs": 0, "releaseMs": 50}})
    return zones


def description(folder, made, layout_file, background_file):
    key_range = {"lowKey": keymap.LOWEST_KEY, "highKey": keymap.HIGHEST_KEY}
    return {
        "name": INSTRUMENT_NAME,
        "vendor": VENDOR,
        "noteText": "The KX-17 demo: a warm electric piano. Key switches on the two lowest keys: "
                    "note 24 sustained tines, note 25 soft plucks (round robin). Mod wheel: vibrato. "
                    "Every sound is synthesized.",
        "layout": layout_file,
        "background": background_file,
        "settings": {
            "streaming": 1, "voiceCount": 64, "preloadFrames": 44100, "sixteenBitSamples": 1,
            "interpolation": 2, "velocityCurve": 0, "polyMode": 0,
            "gainDb": -9.5, "velocityFloorDb": -36, "velocityRangeDb": 0,
            "lfoShape": 1, "lfoTarget": 1, "lfoDepthSource": 1, "lfoRate": 5.0, "lfoDepth": 0.0,
            "filterType": 0, "filterCutoff": 0.25,
            "colour": layout.PANEL_COLOUR, "clipOutput": 1,
            "distortionEnable": 0, "distortionDrive": 0.35, "distortionGain": 0.45, "distortionMix": 0.35,
            "irEnable": 0,
            "delayEnable": 0, "delayTime": 0.375, "delaySyncLeft": 3, "delaySyncRight": 9,
            "delayFeedback": 0.3, "delayMix": 0.2,
            "chorusEnable": 0, "chorusFrequency": 0.45, "chorusMod": 0.35, "chorusMix": 0.3,
            "reverbEnable": 1, "reverbSize": 0.72, "reverbDamping": 0.45, "reverbWidth": 1.0, "reverbMix": 0.18,
        },
        "groups": [
            # The two articulations answer to their key switches; the release
            # noise comes after them so that a key switch, which silences the
            # groups before it, leaves it sounding.
            {"name": "Tines", "record": dict(key_range, trigger=2, keySwitchNote=keymap.KEY_SWITCH_TINES,
                                             roundRobinMode=0, active=1),
             "zones": tine_zones(folder, made)},
            {"name": "Plucks", "record": dict(key_range, trigger=2, keySwitchNote=keymap.KEY_SWITCH_PLUCKS,
                                              roundRobinMode=1, active=0, gainDb=3.0),
             "zones": pluck_zones(folder, made)},
            {"name": "Key Release", "record": dict(key_range, trigger=0, releaseTrigger=1, releaseFadeMs=2500.0,
                                                   gainDb=-9.0, active=1),
             "zones": release_zones(folder)},
        ],
    }


# --- pictures ----------------------------------------------------------------------

def draw_picture(kind):
    canvas = {"background": panel.background, "knob": panel.knob_filmstrip,
              "switch": panel.effect_switch, "meter": panel.meter_bar}[kind]()
    # Unfiltered rows are quick to write from Python, and these pictures are
    # small enough that the extra bytes do not matter.
    return canvas.png_bytes(filtered=False)


# --- the whole --------------------------------------------------------------------

def run_kx17(kx17, arguments):
    try:
        result = subprocess.run([kx17] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)
    except OSError as error:
        raise Failure("cannot run %s: %s" % (kx17, error.strerror))
    if result.returncode != 0:
        raise Failure("%s %s failed (exit status %d): %s" % (kx17, arguments[0], result.returncode,
                                                           result.stderr.strip() or "no message"))


def pack(kx17, description_file, destination):
    run_kx17(kx17, ["pack", description_file, "-o", destination])


def build(kx17, out, sources, jobs):
    folder = os.path.join(out, SAMPLES_FOLDER)
    clear_samples(folder)
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) if jobs > 1 else _Serial() as pool:
        # The background takes longest: it goes first.
        pictures = {kind: pool.submit(draw_picture, kind) for kind in ("background", "knob", "switch", "meter")}
        samples = {name: pool.submit(make_sample, os.path.join(folder, name), kind, arguments)
                   for name, kind, arguments in sample_jobs()}
        png = {kind: future.result() for kind, future in pictures.items()}
        made = {name: future.result() for name, future in samples.items()}

    layout_file = os.path.join(sources, "layout.xml")
    background_file = os.path.join(sources, "background.png")
    with open(layout_file, "w", encoding="utf-8") as f:
        f.write(layout.layout_xml(png["knob"], png["switch"], png["meter"]))
    with open(background_file, "wb") as f:
        f.write(png["background"])
    for kind in ("knob", "switch", "meter"):
        with open(os.path.join(sources, kind + ".png"), "wb") as f:
            f.write(png[kind])
    description_file = os.path.join(sources, "demo.json")
    with open(description_file, "w", encoding="utf-8") as f:
        json.dump(description(folder, made, layout_file, background_file), f, indent=1)
    destination = os.path.join(out, INSTRUMENT_FILE)
    pack(kx17, description_file, destination)
    return destination, len(made)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1].strip(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kx17", required=True, help="the kx17 program (from the build)")
    parser.add_argument("--out", required=True, help="folder to write the instrument and its samples into")
    parser.add_argument("--sources", help="also keep the pack description, layout and pictures in this folder")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="processes to synthesize with (default: one per processor)")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs must be 1 or more")

    kx17 = os.path.abspath(args.kx17)
    if not (os.path.isfile(kx17) and os.access(kx17, os.X_OK)):
        print("make_demo: %s is not an executable file (give the kx17 program with --kx17)" % args.kx17,
              file=sys.stderr)
        return 2
    out = os.path.abspath(args.out)
    if os.path.exists(out) and not os.path.isdir(out):
        print("make_demo: %s is not a folder" % args.out, file=sys.stderr)
        return 2
    temporary = None
    try:
        # A program that does not know "pack" fails here, before the samples are made.
        run_kx17(kx17, ["pack", "--help"])
        os.makedirs(out, exist_ok=True)
        if args.sources:
            sources = os.path.abspath(args.sources)
            os.makedirs(sources, exist_ok=True)
        else:
            sources = temporary = tempfile.mkdtemp(prefix="kx17-demo-")
        destination, count = build(kx17, out, sources, args.jobs)
    except Failure as failure:
        print("make_demo: %s" % failure, file=sys.stderr)
        return 1
    except OSError as error:
        print("make_demo: %s: %s" % (error.filename or "", error.strerror), file=sys.stderr)
        return 1
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)
    print("Wrote %s (%d samples in %s)" % (destination, count, os.path.join(out, SAMPLES_FOLDER)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
