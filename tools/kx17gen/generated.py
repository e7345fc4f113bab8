"""What a generator does with the files it makes: write them into the tree, or
(--check) compare them with the files there and change nothing."""

import argparse
import os
import sys

# The repository's root, two folders above this package.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def parse_arguments(description, option, default, what):
    """The command line every generator takes: where its files go (option, by
    default the path below ROOT that the parts of default name) and --check."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument(option, default=os.path.join(ROOT, *default), help="%s (default: the source tree's)" % what)
    parser.add_argument("--check", action="store_true",
                        help="make the files in memory and compare them with the files there; write nothing")
    return parser.parse_args()


def _stored(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def publish(program, files, check):
    """files: (path, bytes) pairs. Writes them, or with check reports each file
    that is missing or differs. Gives the exit status: 0 done or all equal,
    1 a difference (each is printed), or a file could not be written."""
    if check:
        faults = 0
        for path, data in files:
            stored = _stored(path)
            if stored != data:
                faults += 1
                state = "is missing" if stored is None else "differs from what %s makes" % program
                print("%s: %s %s" % (program, path, state), file=sys.stderr)
        if not faults:
            print("%s: %d file(s) as generated" % (program, len(files)))
        return 1 if faults else 0
    for path, data in files:
        try:
            os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        except OSError as error:
            print("%s: cannot write %s: %s" % (program, path, error.strerror), file=sys.stderr)
            return 1
        print("wrote %s (%d bytes)" % (path, len(data)))
    return 0
