#!/usr/bin/env python3
"""The source tree's rooms: folders stand in one declared order and include only folders below
them, libcurl and OpenSSL are each called from one folder, files are flushed only through the
platform layer, and the studio's code stays out of everything but ombrel-cli.

usage: folders_test.py SRC_DIR [--launcher BIN --studio-lib LIB]"""
import argparse
import pathlib
import re
import subprocess
import sys

# From the ground up: each folder may include only folders listed before it. A new folder must be
# placed here before it may hold code.
ORDER = [
    "common",    # results and errors, files, folders and paths, byte streams, the stop signal
    "text",      # utf8, unicode, name keys, UTC times, credentials in text
    "platform",  # executable path, temp dir, processes, flushing: one file per platform
    "state",     # the launcher's shared state record
    "crypto",    # sha256, base64, release keys, signature checks
    "formats",   # json, manifest, local state files
    "report",    # events, their sentences, launcher.log, progress estimate
    "startup",   # command line and locations (the base address net/ builds on)
    "chunks",    # content-defined cutting, chunk indexes, patch plans
    "net",       # the HTTP client, gzip, addresses
    "release",   # the rules a build must pass and release times: the run and the studio share them
    "update",    # the run
    "launch",    # launch configuration and starting the game
    "studio",    # publish, keys and signing, audit: ombrel-cli only
    "shell",     # the window and drawing
    "capture",   # demonstration states and screenshots
    "ui",        # the screens, the setup panel and its folder check
]
# The one folder allowed to include each library's headers.
LIBRARY_ROOMS = {"curl/": "net", "openssl/": "crypto"}
# Making keys and signing belong to the studio library alone, so the launcher players run cannot
# carry them; this one file is the studio's only OpenSSL caller.
LIBRARY_EXCEPTIONS = {("openssl/", "studio/signing_key.cpp")}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# Flushing differs between the platforms (macOS needs F_FULLFSYNC): only the platform layer may.
FLUSH = re.compile(r'\b(fsync|fdatasync)\s*\(')


def folder_graph(src):
    graph, problems = {}, []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for unknown in sorted(folders - set(ORDER)):
        problems.append(f"{unknown}/ is not in the declared order of folders")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c") or path.parent == src:
            continue
        room = path.relative_to(src).parts[0]
        graph.setdefault(room, set())
        text = path.read_text(errors="replace")
        if room != "platform" and FLUSH.search(text):
            problems.append(f"{path.relative_to(src)} flushes a file itself: call flush_to_disk")
        for kind, target in INCLUDE.findall(text):
            for prefix, owner in LIBRARY_ROOMS.items():
                name = path.relative_to(src).as_posix()
                if (kind == "<" and target.startswith(prefix) and room != owner
                        and (prefix, name) not in LIBRARY_EXCEPTIONS):
                    problems.append(f"{path.relative_to(src)} includes <{target}>: only {owner}/ may")
            head = target.split("/")[0]
            if kind == '"' and head in folders and head != room:
                graph[room].add(head)
    return graph, problems


def against_order(graph):
    rank = {name: i for i, name in enumerate(ORDER)}
    problems = []
    for room in sorted(graph):
        for needed in sorted(graph[room]):
            if room in rank and needed in rank and rank[needed] >= rank[room]:
                problems.append(f"{room}/ includes {needed}/, which stands above it in the order")
    return problems


def defined_text_symbols(binary):
    out = subprocess.run(["nm", "--defined-only", "-C", binary], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        # Functions of the library's own (T); inline ones from headers are weak and may be shared.
        if len(parts) == 3 and parts[1] == "T":
            names.add(parts[2])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("src")
    parser.add_argument("--launcher")
    parser.add_argument("--studio-lib")
    args = parser.parse_args()
    src = pathlib.Path(args.src)
    graph, problems = folder_graph(src)
    problems += against_order(graph)
    for room, needs in graph.items():
        if "studio" in needs:
            problems.append(f"{room}/ includes studio/, which only ombrel-cli may use")
    if args.launcher and args.studio_lib:
        studio = defined_text_symbols(args.studio_lib)
        if not studio:
            problems.append(f"{args.studio_lib} defines no functions: the check would prove nothing")
        shared = sorted(studio & defined_text_symbols(args.launcher))
        for name in shared[:20]:
            problems.append(f"the launcher carries studio code: {name}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
