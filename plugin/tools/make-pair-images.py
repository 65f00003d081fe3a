#!/usr/bin/env python3
"""Writes the badged key pictures of controller pairs (images/paired/*.svg).

A key of a main-and-backup pair shows its usual picture for the state it is
in, with a badge in the top-right corner:
  - "<image>-backup.svg": a blue disc with a white "B": the backup is in
    charge (the main is away) and the key shows the backup's state;
  - "<image>-differs.svg": an amber disc with a dark "not equal" sign: the
    two report different values for what the key shows.
The offline look (images/offline) keeps the red broken link, so the three
badges never look alike. Run it again after changing a key picture:

    python3 plugin/tools/make-pair-images.py
"""
import pathlib
import re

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


def main():
    out = IMAGES / "paired"
    out.mkdir(exist_ok=True)
    for name in KEYS:
        for badge in BADGES:
            (out / ("%s-%s.svg" % (name, badge))).write_text(badged(name, badge))


if __name__ == "__main__":
    main()
