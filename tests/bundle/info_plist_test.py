#!/usr/bin/env python3
"""The bundle's Info.plist as macOS reads it: parsed with plistlib, every key the launcher
relies on present with the value the build configured."""

import argparse
import plistlib
import sys
import unittest

ARGS = None


class InfoPlist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.plist, "rb") as f:
            cls.info = plistlib.load(f)

    def test_identity_and_version_as_configured(self):
        expected = {
            "CFBundleExecutable": ARGS.executable,
            "CFBundleIdentifier": ARGS.identifier,
            "CFBundleVersion": ARGS.version,
            "CFBundleShortVersionString": ARGS.version,
            "CFBundlePackageType": "APPL",
            "CFBundleIconFile": "OmbrelOnline.icns",
            "LSMinimumSystemVersion": ARGS.minimum_system,
        }
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(self.info.get(key), value)

    def test_runs_from_macos_11_on(self):
        version = tuple(int(part) for part in self.info["LSMinimumSystemVersion"].split("."))
        self.assertGreaterEqual(version, (11, 0))

    def test_graphics_switching_and_retina_are_declared(self):
        # Booleans, not strings: "true" as a string would be read as absent.
        for key in ("NSSupportsAutomaticGraphicsSwitching", "NSHighResolutionCapable"):
            with self.subTest(key=key):
                self.assertIs(self.info.get(key), True)

    def test_every_placeholder_was_filled(self):
        for key, value in self.info.items():
            if isinstance(value, str):
                with self.subTest(key=key):
                    self.assertNotIn("@", value)
                    self.assertNotEqual(value, "")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("plist")
    parser.add_argument("--executable", required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--minimum-system", required=True)
    ARGS = parser.parse_args()
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
