#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""ppd/translate.py on small PPDs and tables: what it writes, and what it refuses.

    translate_test.py PATH/TO/translate.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

PPD = """*PPD-Adobe: "4.3"
*% a test PPD
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*OpenGroup: FinishingPage/Finishing
*OpenUI *KDStaple/Staple: PickOne
*DefaultKDStaple: None
*KDStaple None/Off: ""
*KDStaple TopLeft/Top Left: "
  a value over
  two lines"
*End
*CloseUI: *KDStaple
*OpenUI *KDPasscode/Passcode: PickOne
*DefaultKDPasscode: None
*KDPasscode None/None: ""
*CloseUI: *KDPasscode
*CustomKDPasscode True/Custom: ""
*ParamCustomKDPasscode Passcode/Passcode: 1 passcode 1 24
*CloseGroup: FinishingPage
*% End of test.ppd
"""

HEADER = "kind\tkeyword\tname\tde\tja\n"
FULL = [
    "group\tFinishingPage\t\tEndverarbeitung\tフィニッシング",
    "option\tKDStaple\t\tHeften\tステープル",
    "choice\tKDStaple\tNone\tAus\tオフ",
    "choice\tKDStaple\tTopLeft\tOben links\t左上",
    "option\tKDPasscode\t\tKennwort\tパスコード",
    "choice\tKDPasscode\tNone\tKeines\tなし",
    "custom\tKDPasscode\t\tEingeben\t入力",
    "param\tKDPasscode\tPasscode\tKennwort\tパスコード",
]


class Translate(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_script(self, rows, ppd=PPD, header=HEADER):
        src = os.path.join(self.dir.name, "src.ppd")
        table = os.path.join(self.dir.name, "t.tsv")
        out = os.path.join(self.dir.name, "out", "out.ppd")
        with open(src, "w", encoding="utf-8") as f:
            f.write(ppd)
        with open(table, "w", encoding="utf-8") as f:
            f.write("# a comment\n" + header + "\n".join(rows) + "\n")
        r = subprocess.run([sys.executable, SCRIPT, src, table, out],
                           capture_output=True, text=True, timeout=60)
        written = None
        if os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                written = f.read()
        return r, written

    def test_writes_every_kind_of_line_per_language(self):
        r, out = self.run_script(FULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = out.split("\n")
        self.assertEqual(lines[0], '*PPD-Adobe: "4.3"')
        self.assertIn('*cupsLanguages: "de ja"', lines)
        self.assertEqual(lines.index('*cupsLanguages: "de ja"'),
                         lines.index("*LanguageEncoding: ISOLatin1") + 1)
        for line in ['*de.Translation FinishingPage/Endverarbeitung: ""',
                     '*de.Translation KDStaple/Heften: ""',
                     '*de.KDStaple TopLeft/Oben links: ""',
                     '*ja.KDStaple None/オフ: ""',
                     '*ja.CustomKDPasscode True/入力: ""',
                     '*de.ParamCustomKDPasscode Passcode/Kennwort: ""']:
            self.assertIn(line, lines)
        # The source stays whole, and the file still ends with its closing comment.
        for line in PPD.split("\n"):
            self.assertIn(line, lines)
        self.assertEqual(out.rstrip("\n").split("\n")[-1], "*% End of test.ppd")

    def test_names_every_missing_text_and_writes_nothing(self):
        rows = [row for row in FULL if not row.startswith("choice\tKDStaple\tTopLeft")]
        rows = [row.replace("\tHeften\t", "\t\t") for row in rows]
        r, out = self.run_script(rows)
        self.assertEqual(r.returncode, 1)
        self.assertIsNone(out)
        self.assertIn("choice KDStaple TopLeft (Top Left): no de text", r.stderr)
        self.assertIn("choice KDStaple TopLeft (Top Left): no ja text", r.stderr)
        self.assertIn("option KDStaple (Staple): no de text", r.stderr)
        self.assertNotIn("option KDStaple (Staple): no ja text", r.stderr)

    def test_a_language_without_a_cell_counts_as_missing(self):
        header = HEADER.rstrip("\n") + "\tfr\n"
        rows = [row + "\tx" for row in FULL]
        rows[2] = FULL[2]  # the KDStaple None row lacks fr
        r, _ = self.run_script(rows, header=header)
        self.assertEqual(r.returncode, 1)
        self.assertIn("choice KDStaple None (Off): no fr text", r.stderr)

    def test_refuses_texts_libcups_would_cut_or_misread(self):
        cases = [
            # ppd_group_t keeps 39 bytes: 14 characters of 3 bytes are 42.
            ("group\tFinishingPage\t\tEndverarbeitung\t" + "フ" * 14,
             "group FinishingPage: the ja text is longer than 39 bytes"),
            ("choice\tKDStaple\tNone\t" + "ä" * 41 + "\tオフ",
             "choice KDStaple None: the de text is longer than 80 bytes"),
            ("choice\tKDStaple\tNone\tAus/Ein\tオフ", "choice KDStaple None: the de text has a colon"),
            ("choice\tKDStaple\tNone\tAus: ja\tオフ", "choice KDStaple None: the de text has a colon"),
        ]
        for row, message in cases:
            with self.subTest(message=message):
                key = "\t".join(row.split("\t")[:3])
                rows = [r for r in FULL if not r.startswith(key + "\t")] + [row]
                r, out = self.run_script(rows)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIsNone(out)
                self.assertIn(message, r.stderr)

    def test_rejects_broken_tables_and_sources(self):
        cases = [
            (FULL + [FULL[1]], PPD, HEADER, "a second row for option KDStaple"),
            (FULL + ["choices\tKDStaple\tNone\ta\tb"], PPD, HEADER, "kind 'choices'"),
            (FULL, PPD, "kind\tkeyword\tname\tdeutsch\tja\n", "'deutsch' is no language code"),
            (FULL, PPD.replace("*% a test PPD", '*de.Translation KDStaple/Heften: ""'), HEADER,
             "carries translations of its own"),
        ]
        for rows, ppd, header, message in cases:
            with self.subTest(message=message):
                r, out = self.run_script(rows, ppd=ppd, header=header)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIsNone(out)
                self.assertIn(message, r.stderr)

    def test_page_region_borrows_the_texts_of_page_size(self):
        ppd = PPD.replace("*CloseGroup: FinishingPage",
                          "*OpenUI *PageSize/Paper Size: PickOne\n*PageSize A4/A4: \"\"\n"
                          "*CloseUI: *PageSize\n*OpenUI *PageRegion/Paper Size: PickOne\n"
                          "*PageRegion A4/A4: \"\"\n*CloseUI: *PageRegion\n"
                          "*CloseGroup: FinishingPage")
        rows = FULL + ["option\tPageSize\t\tPapierformat\t用紙サイズ", "choice\tPageSize\tA4\tA4\tA4"]
        r, out = self.run_script(rows, ppd=ppd)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('*de.Translation PageRegion/Papierformat: ""', out)
        self.assertIn('*ja.PageRegion A4/A4: ""', out)
        self.assertNotIn("is in no option", r.stderr)

    def test_rows_for_options_the_ppd_lacks_are_noted_not_fatal(self):
        r, out = self.run_script(FULL + ["option\tMediaType\t\tPapiersorte\t用紙種類"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("option MediaType is in no option", r.stderr)
        self.assertNotIn("MediaType", out)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=1)
