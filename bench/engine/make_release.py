#!/usr/bin/env python3
"""Writes a release for the benchmark: game files under WWW/<name>/macos/, the manifest at
WWW/<name>/manifest.json, and a curl config fetching the same addresses into OUT."""
import hashlib
import json
import os
import sys


def main():
    www, name, kind, port, curl_out = sys.argv[1:6]
    root = os.path.join(www, name)
    files = []
    if kind == "zeros":
        # 100 MiB of zeros stored gzip-encoded (about 100 KiB); nginx sends it with
        # Content-Encoding: gzip, so the client decodes a body a thousand times its size.
        import gzip
        path = "zeros.bin"
        size = 100 << 20
        os.makedirs(os.path.join(root, "macos"), exist_ok=True)
        with gzip.open(os.path.join(root, "macos", path), "wb") as f:
            for _ in range(100):
                f.write(bytes(1 << 20))
        files.append({"path": path, "size": size,
                      "sha256": hashlib.sha256(bytes(size)).hexdigest()})
    elif kind == "big":
        path = "big.bin"
        os.makedirs(os.path.join(root, "macos"), exist_ok=True)
        digest = hashlib.sha256()
        with open(os.path.join(root, "macos", path), "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                digest.update(chunk)
        size = os.path.getsize(os.path.join(root, "macos", path))
        files.append({"path": path, "size": size, "sha256": digest.hexdigest()})
    elif kind == "link":
        # 1,000 files of 2–30 KB, sizes fixed by the seed: many small requests, few bytes.
        import random
        sizes = random.Random(1).choices(range(2048, 30721), k=1000)
        for i, size in enumerate(sizes):
            path = "zone_%02d/asset_%05d.pak" % (i // 100, i)
            data = os.urandom(size)
            full = os.path.join(root, "macos", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
            files.append({"path": path, "size": len(data),
                          "sha256": hashlib.sha256(data).hexdigest()})
    else:
        count = int(kind)
        for i in range(count):
            path = "zone_%02d/asset_%05d.pak" % (i // 1000, i)
            data = os.urandom(4096)
            full = os.path.join(root, "macos", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
            files.append({"path": path, "size": len(data),
                          "sha256": hashlib.sha256(data).hexdigest()})
    manifest = {"version": "bench", "news": [],
                "platforms": {"macos": {"launch": files[0]["path"], "files": files}}}
    with open(os.path.join(root, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    # The same requests the launcher makes, hash query included, over one connection.
    with open(os.path.join(www, name + ".curl"), "w") as f:
        for entry in files:
            f.write('url = "http://127.0.0.1:%s/%s/macos/%s?h=%s"\n'
                    % (port, name, entry["path"], entry["sha256"][:16]))
            f.write('output = "%s/%s"\n' % (curl_out, entry["path"]))


if __name__ == "__main__":
    main()
