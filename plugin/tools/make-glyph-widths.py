#!/usr/bin/python3
"""Writes test/glyph-widths.json: the advance width, in em, of every Latin
letter, punctuation and symbol character the key and strip texts may use, in
DejaVu Sans and DejaVu Sans Bold (fonts-dejavu-core), for the test that
measures those texts against their boxes.

DejaVu Sans is the font the README pictures of keys and strips are drawn with
(rsvg-convert finds no other of their font list on a Debian machine), and it
is wider than the fonts the Stream Deck application draws titles and strips
with on Windows (Segoe UI, Arial), so a text that fits by this table fits on
the device; the bold face stands in for the strips' semibold. Widths are rounded up to the thousandth of an em. CJK
ideographs, kana, Hangul and full-width forms are not listed: the test counts
each as one em, which no CJK font exceeds.

    /usr/bin/python3 plugin/tools/make-glyph-widths.py     (needs python3-fonttools)
"""
import json
import math
import pathlib

from fontTools.ttLib import TTFont

FONTS = {"regular": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "bold": "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}
RANGES = [(0x20, 0x7E), (0xA0, 0x17F), (0x2010, 0x2027), (0x2190, 0x2193), (0x25CF, 0x25CF)]


def widths_of(file):
    font = TTFont(file)
    per_em = font["head"].unitsPerEm
    cmap = font.getBestCmap()
    metrics = font["hmtx"].metrics
    widths = {}
    for first, last in RANGES:
        for code in range(first, last + 1):
            if code in cmap:
                widths["%04X" % code] = math.ceil(metrics[cmap[code]][0] * 1000 / per_em) / 1000
    return widths


def main():
    out = pathlib.Path(__file__).resolve().parent / "test" / "glyph-widths.json"
    document = {"font": "DejaVu Sans", "unit": "em", "widths": {w: widths_of(f) for w, f in FONTS.items()}}
    out.write_text(json.dumps(document, indent=1, sort_keys=True) + "\n")


if __name__ == "__main__":
    main()
