#!/usr/bin/env python3
"""Writes src/platform/code_page_tables.inc: the Windows-1252 (ANSI) and code page 437
(OEM) tables behind src/platform/code_page.cpp.

Each code page gets a byte -> UTF-16 table and a sorted UTF-16 -> byte table for units
from 0x80 up (below 0x80 both code pages are ASCII). The reverse table holds the exact
characters of the code page and its best fits:
  - Latin letters with diacritics map to their base letter: the first character of the
    canonical decomposition, or, for letters without one (stroke, hook, ...), the letter
    named in "LATIN ... LETTER X WITH ...", plus a few hand entries;
  - the glyphs that the other code page has (box drawing, Greek letters, quotes, ...)
    map to a look-alike when there is one.
Everything not in the table converts to the default character "_".

Run from the repository root:  python3 scripts/gen_code_page_tables.py
"""

import codecs
import os
import re
import sys
import unicodedata

OUT = os.path.join("src", "platform", "code_page_tables.inc")

# Blocks whose letters get the base-letter best fit.
LATIN_RANGES = [
    (0x00C0, 0x024F),  # Latin-1 letters, Latin Extended-A and -B
    (0x1E00, 0x1EFF),  # Latin Extended Additional
    (0x2C60, 0x2C7F),  # Latin Extended-C
    (0xA720, 0xA7FF),  # Latin Extended-D
]

# Letters whose base letter neither the decomposition nor the name gives.
HAND_LETTERS = {
    0x00D0: "D",  # Ð eth (for 437)
    0x00F0: "d",  # ð eth (for 437)
    0x0131: "i",  # ı dotless i
    0x0138: "k",  # ĸ kra
    0x0149: "n",  # ŉ n preceded by apostrophe
    0x017F: "s",  # ſ long s
}

# Glyph look-alikes, in order of preference; the first that the target code page has wins.
BAR = "\u00a6|"  # broken bar, else vertical line
SYMBOLS = {
    # Greek letters and mathematical signs of code page 437.
    0x0393: "G", 0x0398: "T", 0x03A3: "S", 0x03A6: "F", 0x03A9: "O",
    0x03B1: "a", 0x03B4: "d", 0x03B5: "e", 0x03C0: "p", 0x03C3: "s",
    0x03C4: "t", 0x03C6: "f",
    0x207F: "n",                  # superscript n
    0x20A7: "P",                  # peseta sign
    0x2219: "\u00b7",             # bullet operator -> middle dot
    0x221A: "v",                  # square root
    0x221E: "8",                  # infinity
    0x2229: "n",                  # intersection
    0x2248: "~",                  # almost equal to
    0x2261: "=", 0x2264: "=", 0x2265: "=",
    0x2310: "\u00ac",             # reversed not sign
    0x2320: "(", 0x2321: ")",     # integral halves
    # Block elements and the black square.
    0x2580: "\u00af-",            # upper half block -> macron
    0x2584: "_",                  # lower half block
    0x2588: BAR, 0x258C: BAR, 0x2590: BAR,
    0x2591: BAR, 0x2592: BAR, 0x2593: BAR,
    0x25A0: BAR,
    # 1252 characters that code page 437 lacks.
    0x00A4: "o",                  # currency sign
    0x00A6: "|",                  # broken bar
    0x00A8: "\"",                 # diaeresis
    0x00A9: "c", 0x00AE: "r",     # copyright, registered
    0x00AD: "-",                  # soft hyphen
    0x00AF: "-",                  # macron
    0x00B3: "3", 0x00B9: "1",     # superscripts
    0x00B4: "'",                  # acute accent
    0x00B8: ",",                  # cedilla
    0x00D7: "x",                  # multiplication sign
    0x0152: "O", 0x0153: "o",     # ligatures OE, oe
    0x02C6: "^", 0x02DC: "~",     # modifier circumflex, small tilde
    0x2013: "-", 0x2014: "-",     # en and em dash
    0x2018: "`", 0x2019: "'", 0x201A: ",",
    0x201C: "\"", 0x201D: "\"", 0x201E: "\"",
    0x2022: "\u2219\u00b7",       # bullet
    0x2026: ".",                  # horizontal ellipsis
    0x2039: "<", 0x203A: ">",
    0x2122: "T",                  # trade mark
}


def box_drawing_fit(cp):
    """Box drawing: pure horizontal lines -> "-", pure vertical lines -> broken bar,
    corners, tees and crosses -> "+"."""
    name = unicodedata.name(chr(cp), "")
    if not name.startswith("BOX DRAWINGS "):
        return None
    parts = name[len("BOX DRAWINGS "):].split()
    has_h = "HORIZONTAL" in parts
    has_v = "VERTICAL" in parts
    has_dir = any(p in ("UP", "DOWN", "LEFT", "RIGHT") for p in parts)
    if has_h and not has_v and not has_dir:
        return "-"
    if has_v and not has_h and not has_dir:
        return BAR
    # Arcs, diagonals and half lines are left to the default character.
    if any(p in ("ARC", "DIAGONAL") for p in parts):
        return None
    if parts[-1] in ("LEFT", "RIGHT", "UP", "DOWN") and "AND" not in parts:
        return None
    return "+"


NAME_RE = re.compile(r"^LATIN (CAPITAL|SMALL) LETTER ([A-Z]) WITH ")


def base_letter(cp):
    """The base letter of a Latin letter with diacritics, or None."""
    if not any(lo <= cp <= hi for lo, hi in LATIN_RANGES):
        return None
    ch = chr(cp)
    if not unicodedata.category(ch).startswith("L"):
        return None
    if cp in HAND_LETTERS:
        return HAND_LETTERS[cp]
    base = unicodedata.normalize("NFD", ch)[0]
    if base != ch:
        if "A" <= base <= "Z" or "a" <= base <= "z":
            return base
        return base_letter(ord(base))
    m = NAME_RE.match(unicodedata.name(ch, ""))
    if m:
        return m.group(2) if m.group(1) == "CAPITAL" else m.group(2).lower()
    return None


def decode_1252():
    table = []
    for b in range(256):
        try:
            table.append(ord(bytes([b]).decode("cp1252")))
        except UnicodeDecodeError:
            table.append(b)  # 0x81, 0x8D, 0x8F, 0x90, 0x9D: the C1 control of that value
    return table


def decode_437():
    return [ord(bytes([b]).decode("cp437")) for b in range(256)]


def reverse_table(decode, extra_exact):
    exact = {u: b for b, u in enumerate(decode)}
    exact.update({u: b for u, b in extra_exact.items() if u not in exact})
    out = {u: b for u, b in exact.items() if u >= 0x80}

    def fit_one(candidates):
        for c in candidates:
            if ord(c) in exact:
                return exact[ord(c)]
        return None

    for cp in range(0x80, 0x10000):
        if cp in out or 0xD800 <= cp <= 0xDFFF:
            continue
        fit = None
        letter = base_letter(cp)
        if letter is not None:
            fit = fit_one(letter)
        if fit is None and cp in SYMBOLS:
            fit = fit_one(SYMBOLS[cp])
        if fit is None:
            candidates = box_drawing_fit(cp)
            if candidates:
                fit = fit_one(candidates)
        if fit is not None:
            out[cp] = fit
    return sorted(out.items())


def c_byte_table(name, values):
    lines = [f"inline constexpr char16_t {name}[256] = {{"]
    for i in range(0, 256, 8):
        lines.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + 8]) + ",")
    lines.append("};")
    return lines


def c_reverse_table(name, pairs):
    lines = [f"inline constexpr unit_to_byte {name}[] = {{"]
    for i in range(0, len(pairs), 6):
        chunk = pairs[i:i + 6]
        lines.append("    " + " ".join(f"{{0x{u:04X}, 0x{b:02X}}}," for u, b in chunk))
    lines.append("};")
    return lines


def main():
    ansi = decode_1252()
    oem = decode_437()
    # Windows-1252 also takes every C1 control to the byte of the same value.
    ansi_extra = {u: u for u in range(0x80, 0xA0)}
    to_ansi = reverse_table(ansi, ansi_extra)
    to_oem = reverse_table(oem, {})

    lines = [
        "// Generated by scripts/gen_code_page_tables.py "
        f"(Unicode {unicodedata.unidata_version}); do not edit by hand.",
        "// Included by code_page.cpp inside namespace kestrova::platform::tables.",
        "",
        "// Windows-1252 byte -> UTF-16 unit.",
        *c_byte_table("ansi_to_unit", ansi),
        "",
        "// Code page 437 byte -> UTF-16 unit.",
        *c_byte_table("oem_to_unit", oem),
        "",
        f"// UTF-16 unit (0x80 and up, sorted) -> Windows-1252 byte: exact and best fit; {len(to_ansi)} entries.",
        *c_reverse_table("unit_to_ansi", to_ansi),
        "",
        f"// UTF-16 unit (0x80 and up, sorted) -> code page 437 byte: exact and best fit; {len(to_oem)} entries.",
        *c_reverse_table("unit_to_oem", to_oem),
        "",
    ]
    with open(OUT, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines))
    print(f"wrote {OUT}: {len(to_ansi)} ANSI and {len(to_oem)} OEM entries", file=sys.stderr)


if __name__ == "__main__":
    main()
