#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the shipped PPD: the English PPD with the texts of translations.tsv added.

    translate.py SOURCE.ppd TABLE.tsv OUTPUT.ppd

The English PPD stays the hand-written source of every keyword and English text. The table
has one row per text: a group, an option, a choice, an option's custom choice or a custom
parameter, and one column per language. The output is the source with `*cupsLanguages` and,
per language, the lines libcups' ppdLocalize reads (UTF-8):

    *de.Translation FinishingPage/Endverarbeitung: ""      group
    *de.Translation KDStaple/Heften: ""                     option
    *de.KDStaple UpperLeftSinglePort/Oben links: ""         choice
    *de.CustomKDPasscode True/...: ""                       custom choice
    *de.ParamCustomKDPasscode Passcode/Kennwort: ""         custom parameter

Table rows (tab-separated; lines starting with # are comments; the header row names the
languages):

    kind    keyword      name                   de        fr ...
    group   FinishingPage                       Endverarbeitung
    option  KDStaple                            Heften
    choice  KDStaple     UpperLeftSinglePort    Oben links
    custom  KDPasscode                          ...
    param   KDPasscode   Passcode               Kennwort

PageRegion takes the texts of PageSize unless the table has rows of its own for it.

Fails (status 1, nothing written) when a text of the PPD lacks a translation in any language,
or when a text is longer than libcups keeps (groups 39 bytes, the rest 80), naming each.
Rows that match nothing in the PPD are reported on standard error and skipped.
"""
import os
import re
import sys
import tempfile

# The bytes libcups keeps of a text: ppd_group_t.text is 40 bytes, option and choice texts
# 81, each with its terminating NUL. A longer text is cut, possibly inside a UTF-8 sequence.
GROUP_TEXT_MAX = 39
TEXT_MAX = 80

# Options whose texts are those of another option when the table has none of their own.
ALIASES = {"PageRegion": "PageSize"}

KINDS = ("group", "option", "choice", "custom", "param")


class Failure(Exception):
    pass


def read_ppd(path):
    """The texts of the PPD: (kind, keyword, name, english) in file order, and its lines."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    texts = []
    option = None
    in_quote = False
    for number, line in enumerate(lines, 1):
        if in_quote:
            if line.count('"') % 2 == 1:
                in_quote = False
            continue
        if not line.startswith("*") or line.startswith("*%"):
            continue
        # A quoted value that does not end on its line goes on until the closing quote.
        if line.count('"') % 2 == 1:
            in_quote = True
        m = re.match(r"\*OpenGroup:\s*([^/\s]+)(?:/(.*))?$", line)
        if m:
            texts.append(("group", m.group(1), "", (m.group(2) or m.group(1)).strip()))
            continue
        m = re.match(r"\*(?:JCL)?OpenUI\s+\*([^/:\s]+)(?:/([^:]*))?:", line)
        if m:
            option = m.group(1)
            texts.append(("option", option, "", (m.group(2) or option).strip()))
            continue
        if re.match(r"\*(?:JCL)?CloseUI:", line):
            option = None
            continue
        m = re.match(r"\*Custom([^\s/:]+)\s+True(?:/([^:]*))?:", line)
        if m:
            texts.append(("custom", m.group(1), "", (m.group(2) or "Custom").strip()))
            continue
        m = re.match(r"\*ParamCustom([^\s/:]+)\s+([^\s/:]+)(?:/([^:]*))?:", line)
        if m:
            texts.append(("param", m.group(1), m.group(2), (m.group(3) or m.group(2)).strip()))
            continue
        if option is not None:
            m = re.match(r"\*" + re.escape(option) + r"\s+([^\s/:]+)(?:/([^:]*))?:", line)
            if m:
                texts.append(("choice", option, m.group(1), (m.group(2) or m.group(1)).strip()))
                continue
        if line.startswith("*cupsLanguages:") or re.match(r"\*[a-z]{2}(_[A-Z]{2})?\.", line):
            raise Failure(f"{path}:{number}: the source PPD carries translations of its own; "
                          "they belong in the table")
    return texts, lines


def read_table(path):
    """The languages (header order) and {(kind, keyword, name): {language: text}}."""
    rows = {}
    languages = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n").rstrip("\r")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if languages is None:
                if cells[:3] != ["kind", "keyword", "name"] or len(cells) < 4:
                    raise Failure(f"{path}:{number}: the header must be "
                                  "'kind<TAB>keyword<TAB>name<TAB>language...'")
                languages = cells[3:]
                for lang in languages:
                    if not re.fullmatch(r"[a-z]{2}(_[A-Z]{2})?", lang):
                        raise Failure(f"{path}:{number}: '{lang}' is no language code (ll or ll_CC)")
                continue
            if len(cells) > 3 + len(languages):
                raise Failure(f"{path}:{number}: {len(cells)} cells, the header has "
                              f"{3 + len(languages)}")
            cells += [""] * (3 + len(languages) - len(cells))
            kind, keyword, name = cells[0], cells[1], cells[2]
            if kind not in KINDS:
                raise Failure(f"{path}:{number}: kind '{kind}' is none of {', '.join(KINDS)}")
            key = (kind, keyword, name)
            if key in rows:
                raise Failure(f"{path}:{number}: a second row for {describe(key)}")
            rows[key] = {lang: text.strip() for lang, text in zip(languages, cells[3:])}
    if languages is None:
        raise Failure(f"{path}: no header row")
    return languages, rows


def describe(key):
    kind, keyword, name = key
    return f"{kind} {keyword}" + (f" {name}" if name else "")


def lookup(rows, key):
    if key in rows:
        return rows[key]
    kind, keyword, name = key
    if keyword in ALIASES and kind != "group":
        return rows.get((kind, ALIASES[keyword], name))
    return None


def translation_line(lang, key, text):
    kind, keyword, name = key
    if kind in ("group", "option"):
        return f'*{lang}.Translation {keyword}/{text}: ""'
    if kind == "choice":
        return f'*{lang}.{keyword} {name}/{text}: ""'
    if kind == "custom":
        return f'*{lang}.Custom{keyword} True/{text}: ""'
    return f'*{lang}.ParamCustom{keyword} {name}/{text}: ""'


def generate(source, table):
    texts, lines = read_ppd(source)
    languages, rows = read_table(table)
    problems = []
    used = set()
    out = {lang: [] for lang in languages}
    for kind, keyword, name, english in texts:
        key = (kind, keyword, name)
        limit = GROUP_TEXT_MAX if kind == "group" else TEXT_MAX
        if len(english.encode("utf-8")) > limit:
            problems.append(f"{describe(key)}: the English text is longer than {limit} bytes")
        row = lookup(rows, key)
        if row is not None:
            used.add(key if key in rows else (kind, ALIASES[keyword], name))
        for lang in languages:
            text = row.get(lang, "") if row else ""
            if not text:
                problems.append(f"{describe(key)} ({english}): no {lang} text")
                continue
            if len(text.encode("utf-8")) > limit:
                problems.append(f"{describe(key)}: the {lang} text is longer than {limit} bytes")
            if any(c in text for c in ':/"') or any(ord(c) < 32 for c in text):
                problems.append(f"{describe(key)}: the {lang} text has a colon, slash, "
                                "double quote or control character, which a PPD text cannot hold")
            out[lang].append(translation_line(lang, key, text))
    if problems:
        raise Failure(f"{source} with {table}: {len(problems)} problem(s):\n  " +
                      "\n  ".join(problems))
    for key in rows:
        if key not in used:
            print(f"translate.py: note: {table}: {describe(key)} is in no option of {source}",
                  file=sys.stderr)

    # The header comment goes after the first line, which must stay *PPD-Adobe.
    body = [lines[0],
            "*% Generated by ppd/translate.py from ppd/kdlinuxprint.ppd and ppd/translations.tsv:",
            "*% edit those, not this file."]
    for line in lines[1:]:
        body.append(line)
        if line.startswith("*LanguageEncoding:"):
            body.append(f'*cupsLanguages: "{" ".join(languages)}"')
    if not any(line.startswith("*LanguageEncoding:") for line in lines):
        raise Failure(f"{source}: no *LanguageEncoding line")
    # The translations go before the closing comment of the file, one block per language.
    end = len(body)
    while end > 0 and (body[end - 1] == "" or body[end - 1].startswith("*%")):
        end -= 1
    block = []
    for lang in languages:
        block += ["", f"*% Texts in {lang}"] + out[lang]
    return "\n".join(body[:end] + block + body[end:])


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    source, table, output = argv[1:]
    try:
        text = generate(source, table)
    except Failure as e:
        print(f"translate.py: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"translate.py: {e}", file=sys.stderr)
        return 1
    # Written beside the target and renamed, so a failed run leaves no half file.
    directory = os.path.dirname(os.path.abspath(output))
    os.makedirs(directory, exist_ok=True)
    fd, scratch = tempfile.mkstemp(dir=directory, prefix=".translate-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(scratch, 0o644)
        os.replace(scratch, output)
    except BaseException:
        os.unlink(scratch)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
