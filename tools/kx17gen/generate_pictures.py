#!/usr/bin/env python3
"""Draws the plug-in's five built-in pictures as PNG files.

  image button    34 x 17   a rubber push button with a lamp: released | pressed
  fader thumb     31 x 34   a knurled cap with a white index line
  level meter      2 x 14   the fully lit LED bar, green at the bottom to red at the top
  VU meter       100 x 6000 60 frames of 100 x 100, needle from -20 dB (top) to 0 dB
  panel          593 x 242  graphite brushed aluminium laid out for the default layout

    generate_pictures.py [--png-dir DIR] [--check]

rewrites the files in src/resources/pictures (or writes them into DIR); with
--check it draws them in memory and compares them with the files there. The
run is deterministic and takes about half a minute. Exit status: 0 written or
equal, 1 a file differs or could not be written.
"""

import os
import sys

# Run as a script: the folder above makes the package importable, and the source
# tree stays free of compiled copies.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from kx17gen import generated, pictures  # noqa: E402

PROGRAM = "generate_pictures"
# (file, drawing, size in pixels)
PICTURES = [
    ("image-button.png", pictures.image_button, (34, 17)),
    ("fader-thumb.png", pictures.fader_thumb, (31, 34)),
    ("level-meter.png", pictures.level_meter, (2, 14)),
    ("vu-meter.png", pictures.vu_meter, (100, 6000)),
    ("panel-background.png", pictures.panel_background, (593, 242)),
]


def main():
    args = generated.parse_arguments(__doc__.split("\n")[1], "--png-dir", ("src", "resources", "pictures"),
                                     "the folder of the PNG files")

    files = []
    for file_name, draw, size in PICTURES:
        canvas = draw()
        assert (canvas.pw, canvas.ph) == size, (file_name, canvas.pw, canvas.ph)
        files.append((os.path.join(args.png_dir, file_name), canvas.png_bytes()))
    return generated.publish(PROGRAM, files, args.check)


if __name__ == "__main__":
    sys.exit(main())
