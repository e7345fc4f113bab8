#!/usr/bin/env python3
"""Draws the plug-in's five built-in pictures and writes them as PNG files.

  image button    34 x 17   a rubber push button with a lamp: released | pressed
  fader thumb     31 x 34   a knurled cap with a white index line
  level meter      2 x 14   the fully lit LED bar, green at the bottom to red at the top
  VU meter       100 x 6000 60 frames of 100 x 100, needle from -20 dB (top) to 0 dB
  panel          593 x 242  graphite brushed aluminium laid out for the default layout

Python 3, standard library only. Rerun from the repository root with

    python3 tools/generate-pictures/generate_pictures.py [--png-dir DIR]

which rewrites the files in src/resources/pictures (or writes them into DIR).
The run is deterministic and takes about half a minute.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pictures  # noqa: E402
from raster import encode_png  # noqa: E402

PICTURES = [
    ("imageButton", "image-button.png", pictures.image_button, (34, 17)),
    ("faderThumb", "fader-thumb.png", pictures.fader_thumb, (31, 34)),
    ("levelMeter", "level-meter.png", pictures.level_meter, (2, 14)),
    ("vuMeter", "vu-meter.png", pictures.vu_meter, (100, 6000)),
    ("panelBackground", "panel-background.png", pictures.panel_background, (593, 242)),
]

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--png-dir", default=os.path.join(ROOT, "src", "resources", "pictures"),
                        help="write the PNG files into this folder")
    args = parser.parse_args()

    os.makedirs(args.png_dir, exist_ok=True)
    for name, file_name, draw, size in PICTURES:
        canvas = draw()
        assert (canvas.pw, canvas.ph) == size, (name, canvas.pw, canvas.ph)
        png = encode_png(canvas)
        print("%-16s %4d x %-4d %7d bytes" % (name, size[0], size[1], len(png)))
        with open(os.path.join(args.png_dir, file_name), "wb") as f:
            f.write(png)


if __name__ == "__main__":
    main()
