#!/usr/bin/env python3
"""Draws the README pictures of keys that ask to be held or pressed twice, and
of a locked page (docs/key-guards-en.png, docs/key-guards-zh_CN.png), from the
very images the plugin sends: the held, armed and locked looks are printed by
zentriq-guard-looks, built from the plugin's own code (bridge/GuardLooks.cpp);
the keys' own images are the manifest's. Keys are drawn as in the offline-look
pictures (make-offline-images.py). Run after a release build:

    python3 plugin/tools/make-guard-sheets.py [build/release/tools/zentriq-guard-looks]

Needs rsvg-convert (librsvg2-bin) and, for the Chinese one, a CJK font
(fonts-wqy-microhei).
"""
import base64
import importlib.util
import json
import pathlib
import subprocess
import sys

TOOLS = pathlib.Path(__file__).resolve().parent
PLUGIN = TOOLS.parent
REPO = PLUGIN.parent
IMAGES = PLUGIN / "images"

loader = importlib.util.spec_from_file_location("offline", TOOLS / "make-offline-images.py")
offline = importlib.util.module_from_spec(loader)
loader.loader.exec_module(offline)
KEY, GAP, LABEL = offline.KEY, offline.GAP, 250

SHEET_TEXTS = {
    "en": {"held": "Held: the ring fills, then it acts", "armed": "Pressed once: armed",
           "locked": "Show locked", "sent": "sent"},
    "zh_CN": {"held": "按住：圈满才执行", "armed": "按了一次：待确认",
              "locked": "演出已锁定", "sent": "已发送"},
}


def looks(tool, armed_text):
    out = subprocess.run([tool, armed_text], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        name, url = line.split("\t", 1)
        table[name] = base64.b64decode(url.split(",", 1)[1])
    return table


def own(name):
    return (IMAGES / "keys" / (name + ".svg")).read_bytes()


def label(y, text):
    return ('<text x="%d" y="%d" text-anchor="end" font-size="14" fill="#c8ccd2">%s</text>'
            % (LABEL - 12, y + KEY // 2 + 5, text))


def sheet(lang, table, localized):
    texts = SHEET_TEXTS[lang]
    rows = [
        (texts["held"], [(own("blackscreen-off"), ""), (table["held-blackscreen-2"], ""),
                         (table["held-blackscreen-4"], ""), (table["held-blackscreen-6"], ""),
                         (own("blackscreen-on"), texts["sent"])]),
        (texts["armed"], [(own("outputclose-inactive"), ""), (table["armed-outputclose"], ""),
                          (own("outputclose-active"), texts["sent"])]),
        (texts["locked"], [(own("showlock-locked"), localized["showLockLocked"]), (table["locked-play-0"], ""),
                           (table["locked-mute-1"], ""), (table["locked-volume-0"], "60%"),
                           (table["locked-playpreplan-0"], "Keynote"), (table["locked-blackscreen-2"], ""),
                           (table["locked-outputclose-1"], "")]),
    ]
    columns = max(len(keys) for _, keys in rows)
    width = LABEL + columns * (KEY + GAP) + GAP
    height = len(rows) * (KEY + GAP) + GAP
    body = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
            'font-family="DejaVu Sans, WenQuanYi Micro Hei, sans-serif">' % (width, height),
            '<defs><clipPath id="key"><rect width="%d" height="%d" rx="12"/></clipPath></defs>' % (KEY, KEY),
            '<rect width="%d" height="%d" fill="#0c0d0f"/>' % (width, height)]
    for row, (text, keys) in enumerate(rows):
        y = GAP + row * (KEY + GAP)
        body.append(label(y, text))
        for column, (svg, title) in enumerate(keys):
            body.append(offline.key_svg_of(LABEL + column * (KEY + GAP), y, svg, title))
    body.append("</svg>")
    return "\n".join(body) + "\n"


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else str(REPO / "build" / "release" / "tools" / "zentriq-guard-looks")
    docs = PLUGIN / "docs"
    for lang in SHEET_TEXTS:
        localized = json.loads((PLUGIN / "net.quorvel.zentriq.sdPlugin" / (lang + ".json")).read_text())["Localization"]
        table = looks(tool, localized["guardArmed"])
        source = docs / ("key-guards-%s.svg" % lang)
        source.write_text(sheet(lang, table, localized))
        subprocess.run(["rsvg-convert", "-o", str(docs / ("key-guards-%s.png" % lang)), str(source)], check=True)
        source.unlink()


if __name__ == "__main__":
    main()
