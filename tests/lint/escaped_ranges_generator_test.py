#!/usr/bin/env python3
"""escaped_ranges_generator_test.py PYTHON3 GENERATOR: the table generator fed small made-up Unicode
Character Databases, each a few lines and a MANIFEST, checked for its refusals and its tables. The real
data cannot show these faults: its files agree on one version, name known scripts only, hold no range of
marks, and its tables are compared to the generator's own output (lint.escaped_ranges), so a wrong rule
regenerated passes there.
"""

import hashlib
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PYTHON, GENERATOR = sys.argv[1:3] if len(sys.argv) >= 3 else (sys.executable, "tools/escaped_ranges.py")
VERSION = "17.0.0"
SCRIPT_NAMES = {
    "Zyyy": "Common", "Zinh": "Inherited", "Zzzz": "Unknown", "Latn": "Latin", "Grek": "Greek",
    "Copt": "Coptic", "Deva": "Devanagari", "Beng": "Bengali", "Gran": "Grantha", "Taml": "Tamil",
    "Hebr": "Hebrew",
}

# The files with a version line of their own, and what a made-up database has in each: the lines that
# the rules below look for, beside the ASCII every database has.
BASE = {
    "extracted/DerivedBidiClass.txt": [
        "# @missing: 0000..10FFFF; Left_To_Right",
        "# @missing: 0590..05FF; Right_To_Left",
        "# @missing: 05F8..05FF; Left_To_Right",  # a later default over part of an earlier one
        "0041..005A    ; L",
        "05D0..05EA    ; R",
        "0660..0669    ; AN",
        "0620..063F    ; AL",
    ],
    "PropList.txt": ["0020          ; White_Space", "200E..200F    ; Bidi_Control"],
    "DerivedCoreProperties.txt": ["0041..005A    ; Alphabetic", "E0100..E01EF  ; Default_Ignorable_Code_Point"],
    "extracted/DerivedGeneralCategory.txt": [
        "0020          ; Zs",
        "3000          ; Zs",
        "0041..005A    ; Lu",
        "00AD          ; Cf",
        "2028          ; Zl",
        "2029          ; Zp",
    ],
    "Scripts.txt": [
        "0000..0040    ; Common",
        "0041..005A    ; Latin",
        "0300          ; Inherited",
        "0374          ; Common",
        "0391..03A9    ; Greek",
        "03E2..03EF    ; Coptic",
        "0905..0939    ; Devanagari",
        "0951          ; Inherited",
        "0985..09B9    ; Bengali",
        "0B9C          ; Tamil",
        "11305..11339  ; Grantha",
        "05D0..05EA    ; Hebrew",
    ],
    "ScriptExtensions.txt": ["0374          ; Copt Grek"],
    "PropertyValueAliases.txt": [f"sc ; {short:<4} ; {long}" for short, long in SCRIPT_NAMES.items()],
}
UNICODE_DATA = [
    "0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;",
    "0300;COMBINING GRAVE ACCENT;Mn;230;NSM;;;;;N;;;;;",
    "0903;DEVANAGARI SIGN VISARGA;Mc;0;L;;;;;N;;;;;",
    "20DD;COMBINING ENCLOSING CIRCLE;Me;0;NSM;;;;;N;;;;;",
    "3400;<CJK Ideograph Extension A, First>;Lo;0;L;;;;;N;;;;;",
    "4DBF;<CJK Ideograph Extension A, Last>;Lo;0;L;;;;;N;;;;;",
]


def version_line(name, version):
    return f"# {Path(name).stem}-{version}.txt"


def write_database(root, files=None, unicode_data=None, versions=None, manifest_edit=None):
    """A made-up database in root: BASE with files' entries in place of its own, each file's version
    line from versions (VERSION by default), and a MANIFEST of VERSION and each file's true SHA-256 that
    manifest_edit may change (it takes and returns the manifest's lines)."""
    contents = {**BASE, **(files or {})}
    versions = versions or {}
    for name, lines in contents.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("\n".join([version_line(name, versions.get(name, VERSION)), *lines]) + "\n", encoding="utf-8")
    (root / "UnicodeData.txt").write_text("\n".join(unicode_data or UNICODE_DATA) + "\n", encoding="utf-8")
    names = [*contents, "UnicodeData.txt"]
    manifest = [f"{VERSION} {hashlib.sha256((root / n).read_bytes()).hexdigest()} {n}" for n in names]
    if manifest_edit:
        manifest = manifest_edit(manifest)
    (root / "MANIFEST").write_text("# made up\n" + "\n".join(manifest) + "\n", encoding="utf-8")


def run(**database):
    with tempfile.TemporaryDirectory(prefix="wirepeek-escaped-ranges-") as tmp:
        write_database(Path(tmp), **database)
        done = subprocess.run([PYTHON, GENERATOR, tmp], capture_output=True, text=True, check=False)
    return done


class Table:
    """The generated header read back: the ranges, and each code point's script set as the listing sees it."""

    def __init__(self, text):
        def array(name):
            body = re.search(rf"{name} = {{{{\n(.*?)\n}}}};", text, re.S)
            assert body, f"no {name} in the output"
            return body.group(1)

        pairs = r"\{0x([0-9a-f]+), 0x([0-9a-f]+)\}"
        self.escaped = [(int(a, 16), int(b, 16)) for a, b in re.findall(pairs, array("kEscapedRanges"))]
        self.marks = [(int(a, 16), int(b, 16)) for a, b in re.findall(pairs, array("kMarkRanges"))]
        self.sets = []
        for words, covers, names in re.findall(r"\{\{([^}]*)\}, (\d+)\},  // (.*)", array("kScriptSets")):
            bits = sum(int(w, 16) << (64 * k) for k, w in enumerate(words.split(", ")))
            self.sets.append((bits, int(covers), names))
        self.runs = [int(v, 16) for v in re.findall(r"0x([0-9a-f]{8})", array("kScriptRuns"))]
        self.latin = int(re.search(r"kLatinSet = (\d+);", text).group(1))

    def is_escaped(self, cp):
        return any(first <= cp <= last for first, last in self.escaped)

    def is_mark(self, cp):
        return any(first <= cp <= last for first, last in self.marks)

    def script_set(self, cp):
        # The runs start at U+0080; the listing counts an ASCII letter as Latin.
        index = self.latin if cp < 0x80 else [run & 0x7FF for run in self.runs if run >> 11 <= cp][-1]
        return self.sets[index]

    def one_script(self, *cps):
        """The listing's verdict on a name of these code points: a script in common, or a cover met by all."""
        common, covers = -1, 7
        for cp in cps:
            bits, cover, _ = self.script_set(cp)
            common, covers = common & bits, covers & cover
        return common != 0 or covers != 0


def table(**database):
    done = run(**database)
    if done.returncode != 0:
        raise AssertionError(f"the generator refused a good database: {done.stderr}")
    return Table(done.stdout)


class Refusals(unittest.TestCase):
    def assertRefused(self, why, **database):
        done = run(**database)
        self.assertNotEqual(done.returncode, 0, f"not refused: {why}")
        self.assertEqual(done.stdout, "", f"a table written for: {why}")
        return done.stderr

    def test_the_made_up_database_itself_is_taken(self):
        table()

    def test_any_one_file_of_another_version(self):
        for name in BASE:
            with self.subTest(name):
                stderr = self.assertRefused(name, versions={name: "16.0.0"})
                self.assertIn(name, stderr)

    def test_manifest(self):
        def listed_as(version, name):
            return lambda lines: [re.sub(r"^\S+", version, l) if l.endswith(" " + name) else l for l in lines]

        cases = {
            "UnicodeData.txt listed as another version": listed_as("16.0.0", "UnicodeData.txt"),
            "Scripts.txt listed as another version": listed_as("16.0.0", "Scripts.txt"),
            "every file listed as another version than its own line": lambda ls: [re.sub(r"^\S+", "16.0.0", l) for l in ls],
            "UnicodeData.txt not listed": lambda ls: [l for l in ls if not l.endswith(" UnicodeData.txt")],
            "ScriptExtensions.txt not listed": lambda ls: [l for l in ls if not l.endswith(" ScriptExtensions.txt")],
            "no MANIFEST lines at all": lambda ls: [],
            "a line that is not VERSION SHA256 FILE": lambda ls: ls + ["17.0.0 UnicodeData.txt"],
        }
        for why, edit in cases.items():
            with self.subTest(why):
                self.assertRefused(why, manifest_edit=edit)

    def test_a_file_swapped_after_its_hash_was_taken(self):
        # UnicodeData.txt has no version line: only its bytes tell another version's copy.
        with tempfile.TemporaryDirectory(prefix="wirepeek-escaped-ranges-") as tmp:
            write_database(Path(tmp))
            with open(Path(tmp) / "UnicodeData.txt", "a", encoding="utf-8") as f:
                f.write("0301;COMBINING ACUTE ACCENT;Mn;230;NSM;;;;;N;;;;;\n")
            done = subprocess.run([PYTHON, GENERATOR, tmp], capture_output=True, text=True, check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("UnicodeData.txt", done.stderr)

    def test_an_unknown_script(self):
        scripts = BASE["Scripts.txt"]
        cases = {
            "in ScriptExtensions.txt": {"ScriptExtensions.txt": ["0374          ; Copt Xyzw"]},
            "in Scripts.txt": {"Scripts.txt": scripts + ["0E01          ; Xyzzy"]},
        }
        for why, files in cases.items():
            with self.subTest(why):
                done = run(files=files)
                self.assertNotEqual(done.returncode, 0, f"not refused: an unknown script {why}")
                self.assertIn("unknown script", done.stderr)


class Tables(unittest.TestCase):
    def test_escaped_classes(self):
        t = table()
        cases = [
            (0x05D0, True, "bidi R"),
            (0x05F7, True, "unassigned, in an @missing Right_To_Left block"),
            (0x05F8, False, "unassigned, where a later @missing line says Left_To_Right"),
            (0x0620, True, "bidi AL"),
            (0x0669, True, "bidi AN"),
            (0x200E, True, "Bidi_Control"),
            (0xE0100, True, "Default_Ignorable_Code_Point, first of its range"),
            (0xE01EF, True, "Default_Ignorable_Code_Point, last of its range"),
            (0x00AD, True, "Cf"),
            (0x2028, True, "Zl"),
            (0x2029, True, "Zp"),
            (0x3000, True, "Zs"),
            (0x0020, False, "the one space that separates"),
            (0x0600, False, "unassigned outside the right-to-left blocks: @missing Left_To_Right"),
            (0x0374, False, "a Common letter of no escaped class"),
        ]
        for cp, escaped, why in cases:
            with self.subTest(f"U+{cp:04X} {why}"):
                self.assertEqual(t.is_escaped(cp), escaped)

    def test_marks_of_each_category_and_a_first_last_range_throughout(self):
        t = table(
            unicode_data=UNICODE_DATA + ["E000;<Made-up Mark, First>;Mn;0;NSM;;;;;N;;;;;", "E0FF;<Made-up Mark, Last>;Mn;0;NSM;;;;;N;;;;;"]
        )
        for cp, mark in [(0x0300, True), (0x0903, True), (0x20DD, True), (0x0041, False), (0xE000, True), (0xE080, True), (0xE0FF, True), (0xDFFF, False), (0xE100, False), (0x3400, False), (0x4DBF, False)]:
            with self.subTest(f"U+{cp:04X}"):
                self.assertEqual(t.is_mark(cp), mark)

    def test_script_extensions_replace_the_script_whatever_it_is(self):
        t = table(
            files={
                "ScriptExtensions.txt": [
                    "0374          ; Copt Grek",  # Script Common
                    "0951          ; Beng Deva",  # Script Inherited
                    "0B9C          ; Gran Beng",  # Script Tamil: not among its extensions
                ]
            }
        )
        deva, beng, gran, tamil_letter, latin, greek, coptic = 0x0905, 0x0985, 0x11305, 0x0B9C, 0x0041, 0x0391, 0x03E2
        self.assertEqual(t.script_set(0x0B9C)[2], "Beng Gran")
        self.assertEqual(t.script_set(0x0951)[2], "Beng Deva")
        cases = [
            ((latin, 0x0374), False, "U+0374 is Greek or Coptic, no more Common"),
            ((greek, 0x0374), True, "U+0374 beside Greek"),
            ((coptic, 0x0374), True, "U+0374 beside Coptic"),
            ((latin, 0x0951), False, "an Inherited sign with extensions is not every script"),
            ((deva, 0x0951), True, "the sign beside Devanagari"),
            ((beng, 0x0951), True, "the sign beside Bengali"),
            ((deva, tamil_letter), False, "extensions of a Tamil code point taken alone, not joined"),
            ((gran, tamil_letter), True, "its extensions beside Grantha"),
            ((beng, tamil_letter, 0x0951), True, "three code points sharing Bengali"),
            ((deva, tamil_letter, 0x0951), False, "Devanagari is not its"),
            ((latin, 0x0300), True, "an Inherited mark without extensions goes with any script"),
            ((latin, 0x0E01), False, "an unassigned code point is Unknown"),
        ]
        for cps, verdict, why in cases:
            with self.subTest(why):
                self.assertEqual(t.one_script(*cps), verdict)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
