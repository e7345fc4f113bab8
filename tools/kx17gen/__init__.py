"""The generators of KX-17's data files and of its demo instrument.

Python 3, standard library only. The programs in this folder are run as
scripts (python3 tools/kx17gen/NAME.py); the modules they share:

  png         the PNG writer
  raster      an anti-aliased rasteriser of signed-distance shapes
  strokefont  a single-stroke capital font and engraved legends
  generated   writing a generator's files, or checking them (--check)
  pictures    the plug-in's five built-in pictures
  impulse_response  the built-in impulse response's design and its checks
  demo        the demo instrument: its keymap, samples, panel and layout
"""
