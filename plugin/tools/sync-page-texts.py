#!/usr/bin/env python3
"""Writes the settings page's texts (the "texts" block of pi/index.html) from
the "Localization" member of the eight language files beside manifest.json.

The language files are where a text is written or translated; the page keeps a
copy because a page loaded from disk cannot read the files beside it. Run this
after changing a language file; the plugin's tests fail while the copy differs:

    python3 plugin/tools/sync-page-texts.py
"""
import json
import pathlib
import re

BUNDLE = pathlib.Path(__file__).resolve().parent.parent / "net.quorvel.zentriq.sdPlugin"
# English first: the page falls back to it.
LANGUAGES = ["en", "de", "es", "fr", "ja", "ko", "zh_CN", "zh_TW"]
BLOCK = re.compile(r'(<script type="application/json" id="texts">\n)(.*?)(</script>)', re.S)


def block():
    languages = []
    for lang in LANGUAGES:
        table = json.loads((BUNDLE / (lang + ".json")).read_text(encoding="utf-8"))["Localization"]
        entries = ",\n".join("  %s: %s" % (json.dumps(k, ensure_ascii=False), json.dumps(v, ensure_ascii=False))
                             for k, v in table.items())
        languages.append(' "%s": {\n%s\n }' % (lang, entries))
    return "{\n" + ",\n".join(languages) + "\n}\n"


def main():
    page = BUNDLE / "pi" / "index.html"
    html = page.read_text(encoding="utf-8")
    if BLOCK.search(html) is None:
        raise SystemExit("pi/index.html has no texts block")
    page.write_text(BLOCK.sub(lambda m: m.group(1) + block() + m.group(3), html, count=1), encoding="utf-8")


if __name__ == "__main__":
    main()
