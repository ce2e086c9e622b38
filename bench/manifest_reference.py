#!/usr/bin/env python3
"""Reference for the manifest parsing figure: CPython's json module (its C parser) reading a
manifest of the same shape as bench/bench_manifest.cpp's (100,000 entries, one per line).
Prints "<MB/s> <document bytes>", MB being 10^6 bytes as Google Benchmark counts them."""

import json
import time

FILE_COUNT = 100000
HEX = "0123456789abcdef"


def manifest_text():
    lines = []
    for i in range(FILE_COUNT):
        digest = "".join(HEX[(i * 7 + d * 13) % 16] for d in range(64))
        entry = {"path": f"data/zone_{i % 500:03d}/assets/texture_{i:06d}.pak",
                 "size": i * 4099 % 50000000, "sha256": digest, "exec": i % 1000 == 0}
        lines.append("        " + json.dumps(entry, ensure_ascii=False))
    return ('{\n  "version": "2.4.1",\n  "news": [\n    "New moon event",\n'
            '    "Performance fixes"\n  ],\n  "platforms": {\n    "macos": {\n'
            '      "launch": "bin/ombrel",\n      "files": [\n' + ",\n".join(lines)
            + '\n      ],\n      "launcher": {"version": "0.1.8", "url": '
            '"launcher/0.1.8/OmbrelLauncher", "sha256": "' + "a" * 64 + '"}\n    }\n  }\n}\n')


def main():
    data = manifest_text().encode()
    best = None
    for _ in range(7):
        start = time.perf_counter()
        json.loads(data)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(f"{len(data) / best / 1e6:.1f} {len(data)}")


if __name__ == "__main__":
    main()
