#!/usr/bin/env python3
"""Writes the badged key pictures of controller pairs (images/paired/*.svg).

A key of a main-and-backup pair shows its usual picture for the state it is
in, with a badge in the top-right corner:
  - "<image>-backup.svg": a blue disc with a white "B": the backup is in
    charge (the main is away) and the key shows the backup's state;
  - "<image>-differs.svg": an amber disc with a dark "not equal" sign: the
    two report different values for what the key shows.
The offline look (images/offline) keeps the red broken link, so the three
badges never look alike. It also renders the README's picture of a pair's
keys in each look (docs/pair-keys-*.png; needs rsvg-convert and, for the
Chinese one, a CJK font). Run it again after changing a key picture:

    python3 plugin/tools/make-pair-images.py
"""
import base64
import pathlib
import re
import subprocess

IMAGES = pathlib.Path(__file__).resolve().parent.parent / "images"
KEYS = ["playpreplan-idle", "playpreplan-output", "play-active", "play-inactive", "pause-active",
        "pause-inactive", "stop-active", "stop-inactive", "mute-off", "mute-on", "volume-up", "volume-down",
        "page-previous", "page-next", "blackscreen-on", "blackscreen-switching", "blackscreen-off",
        "outputopen-active", "outputopen-inactive", "outputclose-active", "outputclose-inactive"]

# A ring in the key's own colour cuts the badge free of the glyph.
RING = '<circle cx="112" cy="32" r="27" fill="{bg}"/>'
BADGES = {
    "backup": (
        '<circle cx="112" cy="32" r="22" fill="#2f7de1"/>'
        '<path d="M106 20 V44 M106 20 H113 A6 6 0 0 1 113 32 H106 M106 32 H114 A6 6 0 0 1 114 44 H106" '
        'fill="none" stroke="#ffffff" stroke-width="4.5" stroke-linejoin="round" stroke-linecap="round"/>'
    ),
    "differs": (
        '<circle cx="112" cy="32" r="22" fill="#f0a020"/>'
        '<path d="M100 27 H124 M100 37 H124 M117 18 L107 46" '
        'fill="none" stroke="#1c1d20" stroke-width="4.5" stroke-linecap="round"/>'
    ),
}


def badged(name, badge):
    text = (IMAGES / "keys" / (name + ".svg")).read_text()
    fill = re.search(r'<rect[^>]*fill="([^"]+)"', text)
    if fill is None:
        raise SystemExit("no background in keys/%s.svg" % name)
    body = text.rstrip()
    if not body.endswith("</svg>"):
        raise SystemExit("keys/%s.svg does not end with </svg>" % name)
    return body[: -len("</svg>")] + "  " + RING.format(bg=fill.group(1)) + BADGES[badge] + "\n</svg>\n"


# The README picture: the same keys as the main shows them, with the backup
# in charge, while the two differ, and with both away.
SHEET_KEYS = ["mute-on", "volume-up", "blackscreen-off", "play-active"]
SHEET_ROWS = [("keys/%s", "main"), ("paired/%s-backup", "backup"), ("paired/%s-differs", "differs"),
              ("offline/%s", "away")]
OFFLINE_NAMES = {"mute-on": "mute", "volume-up": "volume", "blackscreen-off": "blackscreen", "play-active": "play"}
SHEET_TEXTS = {
    "en": {"main": "Main in charge", "backup": "Backup in charge", "differs": "Main and backup differ",
           "away": "Both away"},
    "zh_CN": {"main": "主机在控", "backup": "备机在控", "differs": "主备不一致", "away": "两台都不在"},
}
KEY = 80
GAP = 12
LABEL = 190


def sheet(lang):
    width = LABEL + len(SHEET_KEYS) * (KEY + GAP) + GAP
    height = len(SHEET_ROWS) * (KEY + GAP) + GAP
    body = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
            'font-family="DejaVu Sans, WenQuanYi Micro Hei, sans-serif">' % (width, height),
            '<defs><clipPath id="key"><rect width="%d" height="%d" rx="10"/></clipPath></defs>' % (KEY, KEY),
            '<rect width="%d" height="%d" fill="#0c0d0f"/>' % (width, height)]
    for row, (pattern, label) in enumerate(SHEET_ROWS):
        y = GAP + row * (KEY + GAP)
        body.append('<text x="%d" y="%d" text-anchor="end" font-size="14" fill="#c8ccd2">%s</text>'
                    % (LABEL - 12, y + KEY // 2 + 5, SHEET_TEXTS[lang][label]))
        for column, key in enumerate(SHEET_KEYS):
            name = OFFLINE_NAMES[key] if pattern.startswith("offline") else key
            data = base64.b64encode((IMAGES / ((pattern % name) + ".svg")).read_bytes()).decode()
            body.append('<g transform="translate(%d %d)"><image width="%d" height="%d" clip-path="url(#key)" '
                        'href="data:image/svg+xml;base64,%s"/></g>' % (LABEL + column * (KEY + GAP), y, KEY, KEY, data))
    body.append("</svg>")
    return "\n".join(body) + "\n"


def render_sheets():
    docs = IMAGES.parent / "docs"
    for lang in SHEET_TEXTS:
        source = docs / ("pair-keys-%s.svg" % lang)
        source.write_text(sheet(lang))
        subprocess.run(["rsvg-convert", "-o", str(docs / ("pair-keys-%s.png" % lang)), str(source)], check=True)
        source.unlink()


def main():
    out = IMAGES / "paired"
    out.mkdir(exist_ok=True)
    for name in KEYS:
        for badge in BADGES:
            (out / ("%s-%s.svg" % (name, badge))).write_text(badged(name, badge))
    render_sheets()


if __name__ == "__main__":
    main()
