'use strict';

// The plugin's texts in the eight languages of the Stream Deck application:
// every language has every text of English with the same placeholders, and
// the texts the keys and the touch strips show fit their boxes.
//
// How a text is measured: Latin letters, digits and punctuation by the
// advance widths of DejaVu Sans, the font the README pictures are drawn with
// (glyph-widths.json, written by make-glyph-widths.py), which is wider than
// the Stream Deck application's Segoe UI and Arial; its bold face for the
// strips' semibold. CJK ideographs, kana, Hangul and full-width forms count
// one em each, as wide as any CJK font draws them. A character neither covers
// fails the test, so no text is measured by a guess. The boxes:
//   key title      72x72 key at the application's default title size, 12 px,
//                  regular; 68 px wide (2 px each side), at most 3 lines
//   strip title    16 px semibold: 136 px in the built-in layouts ($A1, $B1),
//                  112 px in the picker's layout (layouts/preplan.json)
//   strip value    20 px semibold, 108 px ($A1, $B1)
//   picker name    20 px semibold, 172 px;  picker mark 14 px semibold, 156 px
//                  (its box is 172 px; the lock badge of a locked show takes its end)

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const { SOURCE_DIR, readJson, pageTexts } = require('./helpers');

const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'zh_CN', 'zh_TW'];
const WIDTHS = readJson(path.join(__dirname, 'glyph-widths.json')).widths;  // { regular, bold }
const files = Object.fromEntries(LANGUAGES.map((l) => [l, readJson(path.join(SOURCE_DIR, `${l}.json`))]));

function isWide(code) {
  return (code >= 0x2e80 && code <= 0x9fff) || (code >= 0xac00 && code <= 0xd7a3) ||
    (code >= 0xf900 && code <= 0xfaff) || (code >= 0xff00 && code <= 0xff60) || (code >= 0xffe0 && code <= 0xffe6) ||
    (code >= 0x1100 && code <= 0x11ff) || (code >= 0x3130 && code <= 0x318f);
}

// The width of one line in px at a font size and weight ('regular' or
// 'bold'), or throws for a character without a known width.
function lineWidth(line, size, weight) {
  let em = 0;
  for (const ch of line) {
    const code = ch.codePointAt(0);
    if (isWide(code)) {
      em += 1;
      continue;
    }
    const known = WIDTHS[weight][code.toString(16).toUpperCase().padStart(4, '0')];
    if (known === undefined) throw new Error(`no width for U+${code.toString(16)} in "${line}"`);
    em += known;
  }
  return em * size;
}

// Every string of a language file, by its path ("Localization.volume",
// "net…link.sdplugin.States.1.Name").
function strings(value, prefix = '', out = new Map()) {
  if (typeof value === 'string') out.set(prefix, value);
  else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) strings(v, prefix ? `${prefix}.${k}` : k, out);
  }
  return out;
}

function placeholders(text) {
  return [...text.matchAll(/\{\w+\}|%/g)].map((m) => m[0]).sort();
}

test('every language file has every text of English, with the same placeholders', () => {
  const english = strings(files.en);
  for (const lang of LANGUAGES.slice(1)) {
    const own = strings(files[lang]);
    assert.deepEqual([...own.keys()].filter((k) => !english.has(k)), [], `${lang}.json: texts English lacks`);
    for (const [key, text] of english) {
      assert.ok(own.has(key), `${lang}.json lacks ${key}`);
      const translated = own.get(key);
      assert.notEqual(translated.trim(), '', `${lang}.json: ${key} is empty`);
      assert.deepEqual(placeholders(translated), placeholders(text), `${lang}.json: placeholders of ${key}`);
      // Only the link key's reasons may take two lines where English takes one.
      if (!key.startsWith('Localization.linkReason') && !text.includes('\n')) {
        assert.ok(!translated.includes('\n'), `${lang}.json: ${key} breaks a line English keeps whole`);
      }
    }
  }
});

test('the settings page carries the language files\' texts, all eight, unchanged', () => {
  const texts = pageTexts();
  assert.deepEqual(Object.keys(texts).sort(), [...LANGUAGES].sort());
  for (const lang of LANGUAGES) {
    assert.deepEqual(texts[lang], files[lang].Localization,
      `page texts of ${lang} differ from ${lang}.json: run plugin/tools/sync-page-texts.py`);
  }
});

// The boxes of the texts the plugin draws, and which texts go into each.
const KEY = { size: 12, width: 68, lines: 3 };
const REASONS = Object.keys(files.en.Localization).filter((k) => k.startsWith('linkReason'));
const STRIP_BOXES = [
  { box: 'volume strip title', size: 16, width: 136, texts: (t) => [t.volume] },
  { box: 'volume strip value', size: 20, width: 108, texts: (t) => [t.dialMuted, t.linkKeyOffline, '100%'] },
  { box: 'page strip title', size: 16, width: 136, texts: (t) => [t.dialPage] },
  { box: 'page strip value', size: 20, width: 108, texts: (t) => [t.linkKeyOffline] },
  { box: 'picker title', size: 16, width: 112, texts: (t) => [t.prePlan] },
  { box: 'picker name', size: 20, width: 172, texts: (t) => [t.dialNoPlans, t.dialLoading, t.unnamedGroup, t.linkKeyOffline] },
  { box: 'picker mark', size: 14, width: 156, texts: (t) => [`● ${t.dialOutputting}`] },
];

function measured(lang) {
  const t = files[lang].Localization;
  const rows = [];
  for (const title of [t.linkKeyOffline, ...REASONS.map((r) => `${t.linkKeyOffline}\n${t[r]}`)]) {
    const lines = title.split('\n');
    const width = Math.max(...lines.map((l) => lineWidth(l, KEY.size, 'regular')));
    rows.push({ box: 'link key title', text: title, width, limit: KEY.width, lines: lines.length, maxLines: KEY.lines });
  }
  for (const b of STRIP_BOXES) {
    for (const text of b.texts(t)) {
      rows.push({ box: b.box, text, width: lineWidth(text, b.size, 'bold'), limit: b.width, lines: text.split('\n').length, maxLines: 1 });
    }
  }
  return rows;
}

test('every key and strip text fits its box in every language', () => {
  const report = [];
  for (const lang of LANGUAGES) {
    for (const r of measured(lang)) {
      const fits = r.width <= r.limit && r.lines <= r.maxLines;
      if (!fits) report.push(`${lang} ${r.box}: ${JSON.stringify(r.text)} ${r.width.toFixed(1)} px of ${r.limit}, ${r.lines} lines`);
    }
  }
  assert.deepEqual(report, []);
});

test('the measure knows the texts\' widths', () => {
  // A full-width ideograph is one em; "offline" by DejaVu Sans's advances.
  assert.equal(lineWidth('离线', 10, 'regular'), 20);
  assert.ok(Math.abs(lineWidth('offline', 10, 'bold') - 36.37) < 0.01, String(lineWidth('offline', 10, 'bold')));
  assert.ok(lineWidth('offline', 10, 'regular') < lineWidth('offline', 10, 'bold'));
  assert.throws(() => lineWidth('\u{1F600}', 12, 'regular'), /no width/);
});

module.exports = { measured };
