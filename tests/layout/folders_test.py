#!/usr/bin/env python3
"""The source tree's rooms: folders include downwards only (no cycle), libcurl and OpenSSL are each
called from one folder, files are flushed only through the platform layer, no folder grows past 16
sources, and the studio's code stays out of everything but ombrel-cli.

usage: folders_test.py SRC_DIR [--launcher BIN --studio-lib LIB]"""
import argparse
import pathlib
import re
import subprocess
import sys

MAX_SOURCES = 16
# The one folder allowed to include each library's headers.
LIBRARY_ROOMS = {"curl/": "net", "openssl/": "crypto"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# Flushing differs between the platforms (macOS needs F_FULLFSYNC): only the platform layer may.
FLUSH = re.compile(r'\b(fsync|fdatasync)\s*\(')


def folder_graph(src):
    graph, problems = {}, []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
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
                if kind == "<" and target.startswith(prefix) and room != owner:
                    problems.append(f"{path.relative_to(src)} includes <{target}>: only {owner}/ may")
            head = target.split("/")[0]
            if kind == '"' and head in folders and head != room:
                graph[room].add(head)
    return graph, problems


def find_cycle(graph):
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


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
    cycle = find_cycle(graph)
    if cycle:
        problems.append("folders include each other: " + " -> ".join(cycle))
    for room in sorted(graph):
        count = len(list((src / room).glob("*.cpp")))
        if count > MAX_SOURCES:
            problems.append(f"{room}/ holds {count} sources (at most {MAX_SOURCES})")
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
