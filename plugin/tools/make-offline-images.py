#!/usr/bin/env python3
"""Writes the offline key pictures (images/offline/*.svg) from the action icons,
and the pictures of a few keys in both looks for the README (docs/key-looks-*.png).

The offline look of a key is its own glyph, dimmed on a near-black key, with a
red "no link" badge (a broken chain link) in the top-right corner. It is the
same for every state of the key, so it uses the state-neutral glyph of the
action icon. Run it again after changing an action icon:

    python3 plugin/tools/make-offline-images.py

Rendering the README pictures needs rsvg-convert (librsvg2-bin) and, for the
Japanese, Korean and Chinese ones, Noto Sans CJK (fonts-noto-cjk). The link
key's offline title is the language file's.
"""
import base64
import json
import pathlib
import re
import subprocess

IMAGES = pathlib.Path(__file__).resolve().parent.parent / "images"
NAMES = ["playpreplan", "play", "pause", "stop", "mute", "volume", "pageturn",
         "blackscreen", "outputopen", "outputclose"]

BACKGROUND = "#16181c"
DIMMED_GLYPH = "#4d525b"

# The badge: a ring in the key's colour cuts it free of the glyph, then a red
# disc with a white chain link broken in two.
BADGE = (
    '<circle cx="112" cy="32" r="27" fill="{bg}"/>'
    '<circle cx="112" cy="32" r="22" fill="#d8403a"/>'
    '<g fill="none" stroke="#ffffff" stroke-width="4.5" stroke-linecap="round">'
    '<path d="M108.5 35.5 L104.5 39.5 A5 5 0 0 1 97.5 32.5 L101.5 28.5"/>'
    '<path d="M115.5 28.5 L119.5 24.5 A5 5 0 0 1 126.5 31.5 L122.5 35.5"/>'
    '<path d="M104 21 L106.5 25.5 M120 43 L117.5 38.5"/>'
    '</g>'
).format(bg=BACKGROUND)


def glyph(name):
    text = (IMAGES / "actions" / (name + ".svg")).read_text()
    match = re.search(r'<g fill="currentColor" color="#ffffff">.*</g>', text)
    if match is None:
        raise SystemExit("no glyph group in actions/%s.svg" % name)
    return match.group(0).replace('color="#ffffff"', 'color="%s"' % DIMMED_GLYPH)


# The README pictures: one row as the keys look with the controller reached,
# one while it is away. Titles as the application draws them (white, bottom).
SHEET_KEYS = [  # (connected image, offline image, title)
    ("keys/play-active", "offline/play", ""),
    ("keys/mute-off", "offline/mute", ""),
    ("keys/volume-up", "offline/volume", "60%"),
    ("keys/playpreplan-idle", "offline/playpreplan", "Keynote"),
    ("keys/blackscreen-off", "offline/blackscreen", ""),
    ("keys/link-connected", "keys/link-offline", None),  # the link key's own titles
]
# The pictures' own captions of the two rows.
SHEET_TEXTS = {
    "en": {"up": "Controller reached", "down": "Controller away"},
    "de": {"up": "Controller erreicht", "down": "Controller weg"},
    "es": {"up": "Con controlador", "down": "Sin controlador"},
    "fr": {"up": "Contrôleur joint", "down": "Contrôleur absent"},
    "ja": {"up": "コントローラー接続中", "down": "コントローラー不在"},
    "ko": {"up": "컨트롤러 연결됨", "down": "컨트롤러 없음"},
    "zh_CN": {"up": "已连上控制器", "down": "控制器不在"},
    "zh_TW": {"up": "已連上控制器", "down": "控制器不在"},
}
# Each language in its own forms of the shared CJK characters.
CJK_FONT = {"ja": "Noto Sans CJK JP", "ko": "Noto Sans CJK KR", "zh_CN": "Noto Sans CJK SC", "zh_TW": "Noto Sans CJK TC"}
KEY = 96
GAP = 14
LABEL = 150


def key_svg(x, y, image, title):
    return key_svg_of(x, y, (IMAGES / (image + ".svg")).read_bytes(), title)


def key_svg_of(x, y, svg, title):
    """A key at (x, y) showing the SVG text svg (bytes), with its title."""
    data = base64.b64encode(svg).decode()
    parts = ['<g transform="translate(%d %d)">' % (x, y),
             '<image width="%d" height="%d" clip-path="url(#key)" href="data:image/svg+xml;base64,%s"/>' % (KEY, KEY, data)]
    lines = title.split("\n") if title else []
    for i, line in enumerate(lines):
        baseline = KEY - 10 - 17 * (len(lines) - 1 - i)
        parts.append('<text x="%d" y="%d" text-anchor="middle" font-size="15" fill="#ffffff" stroke="#000000" '
                     'stroke-width="3" paint-order="stroke">%s</text>' % (KEY // 2, baseline, line))
    parts.append("</g>")
    return "".join(parts)


def offline_title(lang):
    bundle = IMAGES.parent / "net.quorvel.zentriq.sdPlugin"
    table = json.loads((bundle / (lang + ".json")).read_text(encoding="utf-8"))["Localization"]
    return table["linkKeyOffline"] + "\n" + table["linkReasonRefused"]


def label_width(texts):
    """Room for the longer caption at 14 px: CJK a full em, Latin about half."""
    widest = max(sum(14 if ord(c) >= 0x2E80 else 7 for c in t) for t in (texts["up"], texts["down"]))
    return max(LABEL, int(widest) + 24)


def sheet(lang):
    texts = SHEET_TEXTS[lang]
    label = label_width(texts)
    font = "DejaVu Sans, %s, sans-serif" % CJK_FONT.get(lang, "Noto Sans CJK SC")
    width = label + len(SHEET_KEYS) * (KEY + GAP) + GAP
    height = 2 * (KEY + GAP) + GAP
    body = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="%s">' % (width, height, font),
            '<defs><clipPath id="key"><rect width="%d" height="%d" rx="12"/></clipPath></defs>' % (KEY, KEY),
            '<rect width="%d" height="%d" fill="#0c0d0f"/>' % (width, height)]
    for row, (look, caption) in enumerate([(0, texts["up"]), (1, texts["down"])]):
        y = GAP + row * (KEY + GAP)
        body.append('<text x="%d" y="%d" text-anchor="end" font-size="14" fill="#c8ccd2">%s</text>'
                    % (label - 12, y + KEY // 2 + 5, caption))
        for column, key in enumerate(SHEET_KEYS):
            title = key[2]
            if title is None:
                title = "127.0.0.1\n:1702" if look == 0 else offline_title(lang)
            body.append(key_svg(label + column * (KEY + GAP), y, key[look], title))
    body.append("</svg>")
    return "\n".join(body) + "\n"


def render_sheets():
    docs = IMAGES.parent / "docs"
    for lang in SHEET_TEXTS:
        source = docs / ("key-looks-%s.svg" % lang)
        source.write_text(sheet(lang))
        subprocess.run(["rsvg-convert", "-o", str(docs / ("key-looks-%s.png" % lang)), str(source)], check=True)
        source.unlink()


def main():
    out = IMAGES / "offline"
    out.mkdir(exist_ok=True)
    for name in NAMES:
        svg = (
            '<svg xmlns="http://www.w3.org/2000/svg" width="144" height="144" viewBox="0 0 144 144">\n'
            '  <rect width="144" height="144" fill="%s"/>\n'
            '  %s\n'
            '  %s\n'
            '</svg>\n' % (BACKGROUND, glyph(name), BADGE)
        )
        (out / (name + ".svg")).write_text(svg)
    render_sheets()


if __name__ == "__main__":
    main()
