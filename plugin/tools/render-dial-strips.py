#!/usr/bin/env python3
"""Draws the three dials' touch strips as the plugin fills them (volume,
page turn, pre-plan picker), live, in their other states (muted, turned
back, an empty library) and offline, in each of the eight languages, into
plugin/docs/dial-strips-<lang>.png. The strip backgrounds and dial icons are
the plugin's own SVG files; the texts are those of the language files.

Usage: plugin/tools/render-dial-strips.py   (needs rsvg-convert)
"""
import json
import os
import subprocess
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = os.path.dirname(HERE)
IMAGES = os.path.join(PLUGIN, 'images')
BUNDLE = os.path.join(PLUGIN, 'net.quorvel.zentriq.sdPlugin')
LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'zh_CN', 'zh_TW']
# Each language in its own forms of the shared CJK characters; DejaVu Sans
# draws the Latin texts where Noto Sans is not installed.
CJK_FONT = {'ja': 'Noto Sans CJK JP', 'ko': 'Noto Sans CJK KR', 'zh_CN': 'Noto Sans CJK SC', 'zh_TW': 'Noto Sans CJK TC'}
# The picture's own captions of its rows, and a pre-plan's name.
CAPTIONS = {
    'en': ('Live', 'Muted, turned back, no pre-plans', 'Keynote'),
    'de': ('Live', 'Stumm, zurückgeblättert, keine Presets', 'Keynote'),
    'es': ('En directo', 'Silencio, página atrás, sin presets', 'Discurso'),
    'fr': ('En direct', 'Sourdine, page précédente, aucun preset', 'Discours'),
    'ja': ('ライブ', 'ミュート中・前のページ・プリセットなし', '基調講演'),
    'ko': ('라이브', '음소거됨, 이전 페이지, 프리셋 없음', '기조연설'),
    'zh_CN': ('在线', '静音、反向翻页、没有预案', '主题演讲'),
    'zh_TW': ('線上', '靜音、反向翻頁、沒有預案', '主題演講'),
}
FONT = "font-family=\"'Noto Sans','DejaVu Sans','{cjk}',sans-serif\""


def image(rel, x, y, w, h):
    return f'<image href="{rel}.svg" x="{x}" y="{y}" width="{w}" height="{h}"/>'


font = FONT.format(cjk='Noto Sans CJK SC')


def text(x, y, value, size, color='#ffffff', weight=400, anchor='start'):
    return (f'<text x="{x}" y="{y}" {font} font-size="{size}" font-weight="{weight}" fill="{color}" '
            f'text-anchor="{anchor}">{escape(value)}</text>')


def b1_strip(x, y, background, icon, title, value, level, opacity=1.0):
    """Layout $B1: title, icon, value and the indicator bar."""
    out = [f'<g transform="translate({x},{y})">', image(background, 0, 0, 200, 100)]
    out.append(text(16, 28, title, 16, weight=600))
    if icon:
        out.append(image(icon, 16, 40, 48, 48))
    out.append(text(76, 64, value, 20, weight=600))
    out.append('<rect x="76" y="74" width="108" height="12" rx="6" fill="#3a3f47"/>')
    if level > 0:
        out.append(f'<rect x="76" y="74" width="{108 * level / 100:.1f}" height="12" rx="6" '
                   f'fill="#ffffff" fill-opacity="{opacity}"/>')
    out.append('</g>')
    return ''.join(out)


def a1_strip(x, y, background, icon, title, value):
    """Layout $A1: title, icon and value."""
    return ''.join([f'<g transform="translate({x},{y})">', image(background, 0, 0, 200, 100),
                    text(16, 28, title, 16, weight=600), image(icon, 16, 40, 48, 48),
                    text(76, 66, value, 20, weight=600), '</g>'])


def picker_strip(x, y, title, position, name, mark):
    """The picker's own layout (layouts/preplan.json)."""
    return ''.join([f'<g transform="translate({x},{y})">', image('strips/preplan', 0, 0, 200, 100),
                    text(16, 23, title, 16, weight=600), text(188, 23, position, 14, '#9aa4b2', anchor='end'),
                    text(16, 55, name, 20, weight=600), text(16, 86, mark, 14, '#3fb950', weight=600), '</g>'])


def render(lang):
    global font
    font = FONT.format(cjk=CJK_FONT.get(lang, 'Noto Sans CJK SC'))
    with open(os.path.join(BUNDLE, f'{lang}.json'), encoding='utf-8') as f:
        t = json.load(f)['Localization']
    gap, pad, label = 12, 16, 22
    width = pad * 2 + 3 * 200 + 2 * gap
    height = pad * 2 + 3 * (100 + label) + 2 * gap
    cols = [pad + i * (200 + gap) for i in range(3)]
    rows = [pad + label + i * (100 + label + gap) for i in range(3)]
    live, other, plan = CAPTIONS[lang]
    body = [f'<rect width="{width}" height="{height}" fill="#0d1014"/>',
            text(pad, rows[0] - 8, live, 13, '#9aa4b2'),
            text(pad, rows[1] - 8, other, 13, '#9aa4b2'),
            text(pad, rows[2] - 8, t['linkKeyOffline'], 13, '#9aa4b2'),
            b1_strip(cols[0], rows[0], 'strips/volume', 'dials/volume', t['volume'], '60%', 60),
            a1_strip(cols[1], rows[0], 'strips/pageturn', 'dials/pageturn', t['dialPage'], '→'),
            picker_strip(cols[2], rows[0], t['prePlan'], '3/12',
                         plan, '● ' + t['dialOutputting']),
            b1_strip(cols[0], rows[1], 'strips/volume', 'dials/volume', t['volume'], t['dialMuted'], 60, 0.35),
            a1_strip(cols[1], rows[1], 'strips/pageturn', 'dials/pageturn', t['dialPage'], '←'),
            picker_strip(cols[2], rows[1], t['prePlan'], '', t['dialNoPlans'], ''),
            b1_strip(cols[0], rows[2], 'strips/volume', 'dials/volume', t['volume'], t['linkKeyOffline'], 0),
            a1_strip(cols[1], rows[2], 'strips/pageturn', 'dials/pageturn', t['dialPage'], t['linkKeyOffline']),
            picker_strip(cols[2], rows[2], t['prePlan'], '', t['linkKeyOffline'], '')]
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width * 2}" height="{height * 2}" '
           f'viewBox="0 0 {width} {height}">' + ''.join(body) + '</svg>')
    out = os.path.join(PLUGIN, 'docs', f'dial-strips-{lang}.png')
    # Written beside the images: rsvg-convert loads only files under the SVG's own folder.
    source = os.path.join(IMAGES, f'.dial-strips-{lang}.svg')
    with open(source, 'w', encoding='utf-8') as f:
        f.write(svg)
    try:
        subprocess.run(['rsvg-convert', '-o', out, source], check=True)
    finally:
        os.remove(source)
    print(out)


if __name__ == '__main__':
    for language in LANGUAGES:
        render(language)
