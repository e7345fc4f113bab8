#!/usr/bin/env python3
"""Designs the impulse-response stage's built-in response (see impulse_response.py).

    generate_impulse_response.py [--output FILE] [--check]

rewrites src/resources/builtin-impulse-response.raw (or writes FILE) once the
designed response has every property it must have; with --check it designs it
in memory and compares it with the file there. The run is deterministic and
takes about two minutes. Exit status: 0 written or equal, 1 a property does
not hold, the file differs or could not be written.
"""

import os
import sys

# Run as a script: the folder above makes the package importable, and the source
# tree stays free of compiled copies.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from kx17gen import generated, impulse_response  # noqa: E402

PROGRAM = "generate_impulse_response"


def main():
    args = generated.parse_arguments(__doc__.split("\n")[0], "--output",
                                     ("src", "resources", "builtin-impulse-response.raw"), "the file to write or compare")

    values = impulse_response.Design().run()
    failures, report = impulse_response.check(values)
    print("\n".join(report))
    if failures:
        print("%s: %d properties do not hold" % (PROGRAM, len(failures)), file=sys.stderr)
        return 1
    return generated.publish(PROGRAM, [(args.output, impulse_response.file_bytes(values))], args.check)


if __name__ == "__main__":
    sys.exit(main())
