#!/usr/bin/env python3
"""Writes the offline key pictures (images/offline/*.svg) from the action icons.

The offline look of a key is its own glyph, dimmed on a near-black key, with a
red "no link" badge (a broken chain link) in the top-right corner. It is the
same for every state of the key, so it uses the state-neutral glyph of the
action icon. Run it again after changing an action icon:

    python3 plugin/tools/make-offline-images.py
"""
import pathlib
import re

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


if __name__ == "__main__":
    main()
