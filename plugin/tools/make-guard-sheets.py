#!/usr/bin/env python3
"""Draws the README pictures of keys that ask to be held or pressed twice, and
of a locked page (docs/key-guards-en.png, docs/key-guards-zh_CN.png), from the
very images the plugin sends: the held, armed and locked looks are printed by
zentriq-guard-looks, built from the plugin's own code (bridge/GuardLooks.cpp);
the keys' own images are the manifest's. Keys are drawn as in the offline-look
pictures (make-offline-images.py). The dials' strips, unlocked and locked
(docs/locked-strips-en.png, docs/locked-strips-zh_CN.png), are drawn from the
payloads the plugin sends: the locked ones printed by zentriq-guard-looks
(bridge/LockedStrips.cpp) from the unlocked ones, with the strips' layouts
and texts of render-dial-strips.py. Run after a release build:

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

def module(name, file):
    loader = importlib.util.spec_from_file_location(name, TOOLS / file)
    loaded = importlib.util.module_from_spec(loader)
    loader.loader.exec_module(loaded)
    return loaded


offline = module("offline", "make-offline-images.py")
strips = module("strips", "render-dial-strips.py")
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


# The dials' actions, the icon the host shows on their strips, and where each
# item of their layouts is drawn ($B1, $A1, layouts/preplan.json), as in
# render-dial-strips.py: key -> (kind, x, y, size or w, h, weight, colour, anchor).
DIALS = [
    ("net.quorvel.zentriq.dialvolume.sdplugin", "volume", {
        "title": ("text", 16, 28, 16, 600, "#ffffff", "start"), "icon": ("image", 16, 40, 48, 48),
        "value": ("text", 76, 64, 20, 600, "#ffffff", "start"), "indicator": ("bar", 76, 74, 108, 12)}),
    ("net.quorvel.zentriq.dialturnpage.sdplugin", "pageturn", {
        "title": ("text", 16, 28, 16, 600, "#ffffff", "start"), "icon": ("image", 16, 40, 48, 48),
        "value": ("text", 76, 66, 20, 600, "#ffffff", "start")}),
    ("net.quorvel.zentriq.dialpreplan.sdplugin", "preplan", {
        "title": ("text", 16, 23, 16, 600, "#ffffff", "start"),
        "position": ("text", 188, 23, 14, 400, "#9aa4b2", "end"),
        "name": ("text", 16, 55, 20, 600, "#ffffff", "start"),
        "mark": ("text", 16, 86, 14, 600, "#3fb950", "start"), "lock": ("image", 174, 68, 24, 24)}),
]


def live_strips(localized, plan):
    """The payloads the three dials send, live (as bridge/VolumeDial, PageTurnDial, PrePlanDial write them)."""
    t = localized
    return [
        {"indicator": {"opacity": 1, "value": 60}, "title": t["volume"], "value": "60%"},
        {"title": t["dialPage"], "value": "\u2192"},
        {"mark": "\u25cf " + t["dialOutputting"], "name": plan, "position": "3/12", "title": t["prePlan"]},
    ]


def locked_strip(tool, action, payload):
    text = json.dumps(payload, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    out = subprocess.run([tool, "--locked-strip", action, text], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def strip_svg(x, y, icon, items, payload):
    """One strip: its background, then each item of the payload at its opacity."""
    out = ['<g transform="translate(%d,%d)">' % (x, y), strips.image("strips/" + icon, 0, 0, 200, 100)]
    shown = dict(payload)
    shown.setdefault("icon", None)  # the host shows the dial's icon where the plugin set none
    for key, value in sorted(shown.items()):
        if key not in items:
            continue
        item = value if isinstance(value, dict) else {"value": value}
        place = items[key]
        out.append('<g opacity="%s">' % item.get("opacity", 1))
        if place[0] == "text":
            _, tx, ty, size, weight, colour, anchor = place
            out.append(strips.text(tx, ty, item["value"], size, colour, weight, anchor))
        elif place[0] == "image":
            _, ix, iy, w, h = place
            href = item["value"] if item.get("value") else "dials/%s.svg" % icon
            out.append('<image href="%s" x="%d" y="%d" width="%d" height="%d"/>' % (href, ix, iy, w, h))
        else:
            _, bx, by, w, h = place
            out.append('<rect x="%d" y="%d" width="%d" height="%d" rx="6" fill="#3a3f47"/>' % (bx, by, w, h))
            out.append('<rect x="%d" y="%d" width="%.1f" height="%d" rx="6" fill="#ffffff"/>'
                       % (bx, by, w * item["value"] / 100, h))
        out.append("</g>")
    out.append("</g>")
    return "".join(out)


def strip_sheet(lang, tool, localized):
    strips.font = strips.FONT.format(cjk=strips.CJK_FONT.get(lang, "Noto Sans CJK SC"))
    plan = strips.CAPTIONS[lang][2]
    pad, gap, label = 16, 12, 22
    width = pad * 2 + 3 * 200 + 2 * gap
    height = pad * 2 + 2 * (100 + label) + gap
    body = ['<rect width="%d" height="%d" fill="#0d1014"/>' % (width, height)]
    rows = [(localized["showLockUnlocked"], False), (localized["showLockLocked"], True)]
    for row, (caption, locked) in enumerate(rows):
        y = pad + label + row * (100 + label + gap)
        body.append(strips.text(pad, y - 8, caption, 13, "#9aa4b2"))
        for column, ((action, icon, items), payload) in enumerate(zip(DIALS, live_strips(localized, plan))):
            if locked:
                payload = locked_strip(tool, action, payload)
            body.append(strip_svg(pad + column * (200 + gap), y, icon, items, payload))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
            % (width * 2, height * 2, width, height) + "".join(body) + "</svg>\n")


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
        # Beside the images: rsvg-convert loads only files under the SVG's own folder.
        source = IMAGES / (".locked-strips-%s.svg" % lang)
        source.write_text(strip_sheet(lang, tool, localized), encoding="utf-8")
        try:
            subprocess.run(["rsvg-convert", "-o", str(docs / ("locked-strips-%s.png" % lang)), str(source)], check=True)
        finally:
            source.unlink()


if __name__ == "__main__":
    main()
