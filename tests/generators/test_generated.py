#!/usr/bin/env python3
"""A generator's --check fails on any difference from the files in the tree and
writes nothing; without it the generator writes its files."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools"))

from kx17gen import generated  # noqa: E402


def publish(files, check):
    errors = io.StringIO()
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(errors):
        status = generated.publish("gen", files, check)
    return status, errors.getvalue()


class CheckMode(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.stored = os.path.join(self.folder, "a.png")
        with open(self.stored, "wb") as f:
            f.write(b"\x89PNG stored")

    def contents(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_a_file_as_generated_passes(self):
        self.assertEqual(publish([(self.stored, b"\x89PNG stored")], check=True), (0, ""))

    def test_each_missing_or_differing_file_fails_and_nothing_is_written(self):
        missing = os.path.join(self.folder, "b.png")
        cases = [("one byte more", [(self.stored, b"\x89PNG stored\0")], [self.stored]),
                 ("shorter", [(self.stored, b"\x89PNG")], [self.stored]),
                 ("missing", [(self.stored, b"\x89PNG stored"), (missing, b"new")], [missing])]
        for name, files, faulty in cases:
            with self.subTest(name):
                status, errors = publish(files, check=True)
                self.assertEqual(status, 1)
                self.assertEqual([line.split()[1] for line in errors.splitlines()], faulty)
                self.assertEqual(self.contents(self.stored), b"\x89PNG stored")
                self.assertFalse(os.path.exists(missing))

    def test_without_check_the_files_are_written(self):
        made = os.path.join(self.folder, "new", "c.raw")
        self.assertEqual(publish([(self.stored, b"changed"), (made, b"\1\2")], check=False), (0, ""))
        self.assertEqual(self.contents(self.stored), b"changed")
        self.assertEqual(self.contents(made), b"\1\2")


if __name__ == "__main__":
    unittest.main()
