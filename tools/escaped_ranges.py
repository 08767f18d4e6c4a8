#!/usr/bin/env python3
"""escaped_ranges.py [UCD_DIR] > cmd/wirepeek/escaped_ranges.inc

Writes the tables of the listing's escape rule for names as C++ arrays, from the Unicode Character
Database in UCD_DIR (default data/unicode, the copy in this tree). UCD_DIR's MANIFEST names each file's
Unicode version and SHA-256; a file missing from it, of another version (its own first line says which,
but UnicodeData.txt has no such line) or with other bytes is refused, as is a MANIFEST of two versions.
- kEscapedRanges, the code points from U+0080 up whose bytes are escaped wherever they stand, as sorted,
  merged ranges. A code point is escaped when it
  - has bidi class R, AL or AN, or is a Bidi_Control: it would reorder the line;
  - is a Default_Ignorable_Code_Point, or of general category Cf, Zl or Zp: it would hide or break it;
  - is of general category Zs, a space other than U+0020: it would fake the separator.
  Unassigned code points take the bidi class that DerivedBidiClass.txt's @missing lines give them, so
  that the blocks kept for right-to-left scripts are escaped whole, even where a later Unicode fills them.
- kMarkRanges, the code points of general category M (Mn, Mc, Me; UnicodeData.txt), which a name may
  not open with: a mark first is drawn on the separator before it.
- kScriptSets and kScriptRuns, each code point's scripts as UTS #39 (section 5.1) resolves them: its
  Script_Extensions (Scripts.txt where ScriptExtensions.txt lists nothing; unassigned code points are
  Unknown), Common and Inherited meaning every script; and which of the three Highly Restrictive covers
  (Latin + Han + Hiragana + Katakana, Latin + Han + Bopomofo, Latin + Han + Hangul) each set meets. A
  name whose sets have no script in common and meet no cover together mixes scripts. The sets are not
  augmented with Hanb, Jpan and Kore: a script in common that only they give (Jpan from Han, Hiragana
  or Katakana; Kore from Han or Hangul; Hanb from Han or Bopomofo) means every set meets the first,
  third or second cover, so the verdict is the same.
A summary goes to stderr. The test lint.escaped_ranges runs this over the tree's copy and compares.
"""

import hashlib
import re
import sys
from pathlib import Path

LAST = 0x10FFFF
LINE = re.compile(r"^([0-9A-F]{4,6})(?:\.\.([0-9A-F]{4,6}))?\s*;\s*([A-Za-z_]+(?: [A-Za-z_]+)*)\s*(?:#|$)")
MISSING = re.compile(r"^# @missing: ([0-9A-F]{4,6})\.\.([0-9A-F]{4,6}); ([A-Za-z_]+)\s*$")
VERSION = re.compile(r"^# [A-Za-z]+-(\d+\.\d+\.\d+)\.txt\s*$")
# The @missing lines use the long names of the bidi classes.
BIDI_NAMES = {"Right_To_Left": "R", "Arabic_Letter": "AL", "Arabic_Number": "AN"}


def read(path):
    """The file's Unicode version, from its first line, and its lines."""
    lines = path.read_text(encoding="utf-8").splitlines()
    version = VERSION.match(lines[0]) if lines else None
    if not version:
        sys.exit(f"{path}: no version in its first line")
    return version.group(1), lines


def entries(lines):
    """(first, last, value) of each data line."""
    for line in lines:
        m = LINE.match(line)
        if m:
            first = int(m.group(1), 16)
            yield first, int(m.group(2) or m.group(1), 16), m.group(3)


def merged(flags):
    """The sorted, merged (first, last) ranges of the code points flagged."""
    ranges = []
    cp = 0
    while cp <= LAST:
        if not flags[cp]:
            cp += 1
            continue
        first = cp
        while cp <= LAST and flags[cp]:
            cp += 1
        ranges.append((first, cp - 1))
    return ranges


def read_marks(path):
    """One flag per code point of general category M, from UnicodeData.txt (whose ranges, given as a
    First and a Last line, hold no mark, but are read as ranges all the same)."""
    marks = bytearray(LAST + 1)
    first = None
    for line in path.read_text(encoding="utf-8").splitlines():
        fields = line.split(";")
        if len(fields) < 3:
            continue
        cp = int(fields[0], 16)
        if fields[1].endswith(", First>"):
            first = cp
            continue
        start = first if fields[1].endswith(", Last>") else cp
        first = None
        if fields[2].startswith("M"):
            marks[start : cp + 1] = b"\x01" * (cp - start + 1)
    return marks


# The Highly Restrictive covers (UTS #39, section 5.2).
COVERS = ({"Latn", "Hani", "Hira", "Kana"}, {"Latn", "Hani", "Bopo"}, {"Latn", "Hani", "Hang"})
EVERY = frozenset(["Zyyy"])  # Common and Inherited alike: every script
SCRIPT_WORDS = 3
SET_BITS = 11


def script_runs(lines):
    """(sets, runs, latin): each distinct script set as (bits, covers, names), the first of them every
    script; the runs from U+0080 up as (first code point, set index); Latin's set index."""
    short = {}
    for line in lines["aliases"]:
        fields = [f.strip() for f in line.split("#")[0].split(";")]
        if len(fields) >= 3 and fields[0] == "sc":
            short[fields[2]] = fields[1]
    script = [frozenset(["Zzzz"])] * (LAST + 1)  # Scripts.txt's @missing: Unknown
    for first, last, value in entries(lines["scripts"]):
        if value not in short:
            sys.exit(f"Scripts.txt: unknown script {value}")
        script[first : last + 1] = [frozenset([short[value]])] * (last - first + 1)
    known = set(short.values())
    for first, last, value in entries(lines["extensions"]):
        names = frozenset(value.split())
        if not names <= known:
            sys.exit(f"ScriptExtensions.txt: unknown scripts {sorted(names - known)}")
        script[first : last + 1] = [names] * (last - first + 1)
    script = [EVERY if names <= {"Zyyy", "Zinh"} else names for names in script]

    distinct = sorted({names for names in script if names != EVERY}, key=lambda names: sorted(names))
    bit_names = sorted(set().union(*distinct))
    if len(bit_names) > SCRIPT_WORDS * 64:
        sys.exit(f"{len(bit_names)} scripts do not fit {SCRIPT_WORDS * 64} bits")
    bit = {name: k for k, name in enumerate(bit_names)}
    sets = [((1 << len(bit_names)) - 1, (1 << len(COVERS)) - 1, "Common, Inherited")]
    index = {EVERY: 0}
    for names in distinct:
        bits = sum(1 << bit[name] for name in names)
        covers = sum(1 << k for k, cover in enumerate(COVERS) if names & cover)
        index[names] = len(sets)
        sets.append((bits, covers, " ".join(sorted(names))))
    if len(sets) > 1 << SET_BITS:
        sys.exit(f"{len(sets)} script sets do not fit {SET_BITS} bits")

    runs = []
    for cp in range(0x80, LAST + 1):
        if not runs or script[cp] != script[cp - 1]:
            runs.append((cp, index[script[cp]]))
    return sets, runs, index[frozenset(["Latn"])]


def manifest_version(ucd, names):
    """The one Unicode version of the files named, as UCD_DIR/MANIFEST lists and hashes them."""
    listed = {}
    path = ucd / "MANIFEST"
    if not path.is_file():
        sys.exit(f"{path}: missing; it names each file's Unicode version and SHA-256")
    for line in path.read_text(encoding="utf-8").splitlines():
        fields = line.split()
        if not fields or line.startswith("#"):
            continue
        if len(fields) != 3:
            sys.exit(f"{path}: not VERSION SHA256 FILE: {line!r}")
        listed[fields[2]] = (fields[0], fields[1])
    by_version = {}
    for name, (version, _) in sorted(listed.items()):
        by_version.setdefault(version, []).append(name)
    if len(by_version) != 1:
        sys.exit(f"{path}: the files are of different Unicode versions: {by_version}")
    for name in names:
        if name not in listed:
            sys.exit(f"{path}: {name} is not listed")
        if hashlib.sha256((ucd / name).read_bytes()).hexdigest() != listed[name][1]:
            sys.exit(f"{ucd / name}: not the file {path} lists (another SHA-256)")
    return next(iter(listed.values()))[0]


def main():
    ucd = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "data" / "unicode"
    files = {
        "bidi": "extracted/DerivedBidiClass.txt",
        "props": "PropList.txt",
        "core": "DerivedCoreProperties.txt",
        "category": "extracted/DerivedGeneralCategory.txt",
        "scripts": "Scripts.txt",
        "extensions": "ScriptExtensions.txt",
        "aliases": "PropertyValueAliases.txt",
    }
    version = manifest_version(ucd, [*files.values(), "UnicodeData.txt"])
    lines = {}
    for key, name in files.items():
        file_version, lines[key] = read(ucd / name)
        if file_version != version:
            sys.exit(f"{ucd / name}: Unicode {file_version}, where {ucd / 'MANIFEST'} says {version}")

    escaped = bytearray(LAST + 1)
    counts = {}

    def mark(why, first, last):
        counts[why] = counts.get(why, 0) + last - first + 1
        escaped[first : last + 1] = b"\x01" * (last - first + 1)

    # The bidi class of every code point: the @missing defaults in their order, each over the one
    # before, then the values listed.
    bidi = [None] * (LAST + 1)
    for line in lines["bidi"]:
        m = MISSING.match(line)
        if m:
            first, last = int(m.group(1), 16), int(m.group(2), 16)
            bidi[first : last + 1] = [BIDI_NAMES.get(m.group(3))] * (last - first + 1)
    for first, last, value in entries(lines["bidi"]):
        bidi[first : last + 1] = [value] * (last - first + 1)
    for cp, value in enumerate(bidi):
        if value in ("R", "AL", "AN"):
            mark("bidi " + value, cp, cp)

    for first, last, value in entries(lines["props"]):
        if value == "Bidi_Control":
            mark(value, first, last)
    for first, last, value in entries(lines["core"]):
        if value == "Default_Ignorable_Code_Point":
            mark(value, first, last)
    for first, last, value in entries(lines["category"]):
        if value in ("Cf", "Zl", "Zp", "Zs"):
            mark(value, first, last)
    escaped[0x20] = 0  # the one space that separates
    counts["Zs"] -= 1

    # What lies below U+0080 is the listing's own to escape, byte by byte; none of these classes has any.
    if any(escaped[:0x80]):
        sys.exit("an ASCII character is in the escaped classes")

    ranges = merged(escaped)
    marks = read_marks(ucd / "UnicodeData.txt")
    mark_ranges = merged(marks)
    sets, runs, latin = script_runs(lines)

    out = sys.stdout
    out.write(f"// Generated by tools/escaped_ranges.py from the Unicode Character Database {version}; do not edit.\n")
    out.write("// The code points whose every byte a name's line writes as \\xHH: bidi class R, AL or AN (unassigned\n")
    out.write("// code points as DerivedBidiClass.txt's @missing lines default them), Bidi_Control,\n")
    out.write("// Default_Ignorable_Code_Point, general category Cf, Zl, Zp, and Zs but U+0020. Sorted, merged.\n")
    out.write(f"inline constexpr std::array<CodePointRange, {len(ranges)}> kEscapedRanges = {{{{\n")
    for first, last in ranges:
        out.write(f"    {{0x{first:04x}, 0x{last:04x}}},\n")
    out.write("}};\n")
    out.write("\n// The code points of general category M (Mn, Mc, Me). Sorted, merged.\n")
    out.write(f"inline constexpr std::array<CodePointRange, {len(mark_ranges)}> kMarkRanges = {{{{\n")
    for first, last in mark_ranges:
        out.write(f"    {{0x{first:04x}, 0x{last:04x}}},\n")
    out.write("}};\n")
    out.write("\n// Each set of scripts a code point has (UTS #39's augmented Script_Extensions), one bit a script;\n")
    out.write("// covers: bit k set when the set meets the k-th Highly Restrictive cover (Latin + Han + Hiragana +\n")
    out.write("// Katakana, Latin + Han + Bopomofo, Latin + Han + Hangul). Set 0, Common and Inherited, is every script.\n")
    out.write(f"inline constexpr std::array<ScriptSet, {len(sets)}> kScriptSets = {{{{\n")
    for bits, covers, names in sets:
        words = ", ".join(f"0x{(bits >> (64 * k)) & (2**64 - 1):016x}" for k in range(SCRIPT_WORDS))
        out.write(f"    {{{{{words}}}, {covers}}},  // {names}\n")
    out.write("}};\n")
    out.write(f"inline constexpr std::uint32_t kLatinSet = {latin};\n")
    out.write("\n// From U+0080 up, the first code point of each run of one set, shifted left by 11, with the set's index.\n")
    out.write(f"inline constexpr std::array<std::uint32_t, {len(runs)}> kScriptRuns = {{{{\n")
    for k in range(0, len(runs), 6):
        out.write("    " + " ".join(f"0x{first << SET_BITS | index:08x}," for first, index in runs[k : k + 6]) + "\n")
    out.write("}};\n")

    total = sum(escaped)
    print(f"Unicode {version}: {len(ranges)} ranges, {total} code points", file=sys.stderr)
    print("  by class (a code point may be in several):", file=sys.stderr)
    for why in sorted(counts):
        print(f"    {why}: {counts[why]}", file=sys.stderr)
    print(f"  marks: {len(mark_ranges)} ranges, {sum(marks)} code points", file=sys.stderr)
    print(f"  scripts: {len(sets)} sets of {SCRIPT_WORDS * 64} bits, {len(runs)} runs", file=sys.stderr)


if __name__ == "__main__":
    main()
