#!/usr/bin/python3
"""Writes src/text/unicode_tables.cpp from the Unicode Character Database.

The tables serve canonical normalization (NFD, NFC) and full case folding, which is what telling
whether macOS would take two file names for one needs. The generated file is committed: a build
never needs the data; run this only to move to a newer Unicode version.

Input: Debian's unicode-data package (/usr/share/unicode), or --ucd DIR with the same files:
UnicodeData.txt, CaseFolding.txt and DerivedNormalizationProps.txt.
"""

import argparse
import os
import re
import sys



def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def read_unicode_data(ucd):
    combining, decomposition = {}, {}
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        if int(fields[3]):
            combining[cp] = int(fields[3])
        mapping = fields[5]
        if mapping and not mapping.startswith("<"):  # tagged mappings are compatibility ones
            decomposition[cp] = [int(x, 16) for x in mapping.split()]
    return combining, decomposition


def read_case_folding(ucd):
    folding = {}
    for fields in data_lines(os.path.join(ucd, "CaseFolding.txt")):
        if fields[1] in ("C", "F"):  # common and full; S is the simple form, T Turkic only
            folding[int(fields[0], 16)] = [int(x, 16) for x in fields[2].split()]
    return folding


def read_composition_exclusions(ucd):
    excluded = set()
    for fields in data_lines(os.path.join(ucd, "DerivedNormalizationProps.txt")):
        if fields[1] == "Full_Composition_Exclusion":
            first, last = code_range(fields[0])
            excluded.update(range(first, last + 1))
    return excluded


def unicode_version(ucd):
    with open(os.path.join(ucd, "CaseFolding.txt"), encoding="utf-8") as f:
        found = re.search(r"CaseFolding-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not found:
        sys.exit("make_tables: CaseFolding.txt does not name its Unicode version")
    return found.group(1)


def full_decomposition(cp, decomposition):
    if cp not in decomposition:
        return [cp]
    return [d for part in decomposition[cp] for d in full_decomposition(part, decomposition)]


def combining_ranges(combining):
    ranges = []
    for cp in sorted(combining):
        if ranges and ranges[-1][1] == cp - 1 and ranges[-1][2] == combining[cp]:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp, combining[cp]])
    return ranges


def mappings(table):
    """(code point, offset, length) rows and the flat data they index."""
    rows, data = [], []
    for cp in sorted(table):
        rows.append((cp, len(data), len(table[cp])))
        data.extend(table[cp])
    return rows, data


def hex_list(values, per_line=8):
    items = [f"0x{v:04X}" for v in values]
    return "\n".join("    " + ", ".join(items[i:i + per_line]) + ","
                     for i in range(0, len(items), per_line))


def render(version, combining, decomposition, folding, excluded):
    full = {cp: full_decomposition(cp, decomposition) for cp in decomposition}
    compositions = sorted((pair[0], pair[1], cp) for cp, pair in decomposition.items()
                          if len(pair) == 2 and cp not in excluded)
    decomp_rows, decomp_data = mappings(full)
    fold_rows, fold_data = mappings(folding)
    assert len(decomp_data) < 65536 and len(fold_data) < 65536

    out = [
        "// Generated from the Unicode Character Database "
        f"{version} by `python3 tools/unicode/make_tables.py`;",
        "// do not edit. Canonical combining classes, full canonical decompositions, primary",
        "// composites and full case folding.",
        '#include "text/unicode_tables.h"',
        "",
        "// clang-format off",
        "namespace ombrel::unicode {",
        "namespace {",
        "",
        "constexpr CombiningClassRange COMBINING_CLASSES[] = {",
    ]
    out += [f"    {{0x{a:04X}, 0x{b:04X}, {c}}}," for a, b, c in combining_ranges(combining)]
    out += ["};", "", "constexpr Mapping DECOMPOSITIONS[] = {"]
    out += [f"    {{0x{cp:04X}, {off}, {n}}}," for cp, off, n in decomp_rows]
    out += ["};", "", "constexpr char32_t DECOMPOSITION_DATA[] = {", hex_list(decomp_data), "};",
            "", "constexpr Composition COMPOSITIONS[] = {"]
    out += [f"    {{0x{a:04X}, 0x{b:04X}, 0x{c:04X}}}," for a, b, c in compositions]
    out += ["};", "", "constexpr Mapping CASE_FOLDINGS[] = {"]
    out += [f"    {{0x{cp:04X}, {off}, {n}}}," for cp, off, n in fold_rows]
    out += ["};", "", "constexpr char32_t CASE_FOLDING_DATA[] = {", hex_list(fold_data), "};",
            "", "}  // namespace", "",
            f'std::string_view ucd_version() {{ return "{version}"; }}',
            "std::span<const CombiningClassRange> combining_classes() { return COMBINING_CLASSES; }",
            "std::span<const Mapping> decompositions() { return DECOMPOSITIONS; }",
            "std::span<const char32_t> decomposition_data() { return DECOMPOSITION_DATA; }",
            "std::span<const Composition> compositions() { return COMPOSITIONS; }",
            "std::span<const Mapping> case_foldings() { return CASE_FOLDINGS; }",
            "std::span<const char32_t> case_folding_data() { return CASE_FOLDING_DATA; }",
            "", "}  // namespace ombrel::unicode", ""]
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--ucd", default="/usr/share/unicode",
                   help="folder of the Unicode data files (default: Debian's unicode-data)")
    p.add_argument("--out", default=os.path.join(here, "..", "..", "src", "text",
                                                 "unicode_tables.cpp"))
    args = p.parse_args()
    try:
        combining, decomposition = read_unicode_data(args.ucd)
        text = render(unicode_version(args.ucd), combining, decomposition,
                      read_case_folding(args.ucd), read_composition_exclusions(args.ucd))
        tmp = args.out + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, args.out)
    except OSError as e:
        print(f"make_tables: {e} (install Debian's unicode-data, or give --ucd)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
