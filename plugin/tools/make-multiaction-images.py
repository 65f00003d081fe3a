#!/usr/bin/env python3
"""Writes the pictures the Stream Deck application shows for a step of a
multi-action (the manifest's MultiActionImage): the glyph of what the step
does, on the plain key background, never a live state's colours. Two-state
keys whose picked state decides what the step does get one picture per
state; the others show the same picture for either state.

Run from the repository: python3 plugin/tools/make-multiaction-images.py
"""
import os
import re

ROOT = os.path.join(os.path.dirname(__file__), "..")
KEYS = os.path.join(ROOT, "images", "keys")
OUT = os.path.join(ROOT, "images", "multiaction")
BACKGROUND = "#2a2e35"

# picture name -> the key picture whose glyph it shows
PICTURES = {
    "playpreplan": "playpreplan-idle",
    "play": "play-active",
    "pause": "pause-active",
    "stop": "stop-active",
    "mute-soundon": "mute-off",
    "mute-mute": "mute-on",
    "volume-louder": "volume-up",
    "volume-quieter": "volume-down",
    "page-previous": "page-previous",
    "page-next": "page-next",
    "blackscreen-on": "blackscreen-on",
    "blackscreen-off": "blackscreen-off",
    "outputopen": "outputopen-active",
    "outputclose": "outputclose-active",
}


def glyph(name):
    with open(os.path.join(KEYS, name + ".svg"), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"<g .*</g>", text, re.S)
    if not match:
        raise SystemExit("no glyph in " + name)
    # The glyph in white, whatever colour the live state gave it.
    return re.sub(r'color="#[0-9a-fA-F]{6}"', 'color="#ffffff"', match.group(0), count=1)


def main():
    os.makedirs(OUT, exist_ok=True)
    for picture, key in PICTURES.items():
        svg = (
            '<svg xmlns="http://www.w3.org/2000/svg" width="144" height="144" viewBox="0 0 144 144">\n'
            f'  <rect width="144" height="144" fill="{BACKGROUND}"/>\n'
            f"  {glyph(key)}\n"
            "</svg>\n"
        )
        with open(os.path.join(OUT, picture + ".svg"), "w", encoding="utf-8") as f:
            f.write(svg)


if __name__ == "__main__":
    main()
