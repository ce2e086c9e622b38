#!/usr/bin/env python3
"""The committed icons: the window icon at 180 x 180 and the macOS icon set with every size from
16 to 1024 pixels, each an 8-bit RGBA PNG of the size its name promises."""

import os
import struct
import sys
import unittest
import zlib

ASSETS = None

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# iconutil's names: points at 1x and 2x.
ICONSET = {f"icon_{pt}x{pt}{suffix}.png": pt * scale
           for pt in (16, 32, 128, 256, 512) for suffix, scale in (("", 1), ("@2x", 2))}


def png_header(path):
    """(width, height, bit depth, colour type) from the PNG's IHDR chunk, its CRC checked."""
    with open(path, "rb") as f:
        data = f.read(33)
    if len(data) < 33 or data[:8] != PNG_SIGNATURE:
        raise ValueError(f"{path}: not a PNG file")
    length, kind = struct.unpack(">I4s", data[8:16])
    if kind != b"IHDR" or length != 13:
        raise ValueError(f"{path}: the first chunk is not IHDR")
    body = data[16:29]
    (crc,) = struct.unpack(">I", data[29:33])
    if zlib.crc32(kind + body) != crc:
        raise ValueError(f"{path}: IHDR checksum mismatch")
    width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    return width, height, depth, colour


RGBA8 = (8, 6)  # bit depth 8, colour type 6 (truecolour with alpha)


class Icons(unittest.TestCase):
    def test_window_icon(self):
        width, height, *kind = png_header(os.path.join(ASSETS, "icon.png"))
        self.assertEqual((width, height, *kind), (180, 180, *RGBA8))

    def test_iconset_has_exactly_the_sizes_macos_asks_for(self):
        folder = os.path.join(ASSETS, "OmbrelOnline.iconset")
        self.assertEqual(sorted(os.listdir(folder)), sorted(ICONSET))
        for name, size in ICONSET.items():
            with self.subTest(name=name):
                width, height, *kind = png_header(os.path.join(folder, name))
                self.assertEqual((width, height, *kind), (size, size, *RGBA8))


def main():
    global ASSETS
    if len(sys.argv) != 2:
        print("usage: iconset_test.py ASSETS_DIR", file=sys.stderr)
        return 2
    ASSETS = sys.argv[1]
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
