'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { UUID, SOURCE_DIR, packageDir, bundleDir, readJson, pageTexts } = require('./helpers');
const { pngSize } = require('../validate');

// Action UUID -> number of states the plugin sets with setState.
const ACTIONS = {
  'net.quorvel.zentriq.playpreplan.sdplugin': 2,
  'net.quorvel.zentriq.globalplay.sdplugin': 2,
  'net.quorvel.zentriq.globalpause.sdplugin': 2,
  'net.quorvel.zentriq.globalstop.sdplugin': 2,
  'net.quorvel.zentriq.globalmute.sdplugin': 2,
  'net.quorvel.zentriq.globalvolume.sdplugin': 2,
  'net.quorvel.zentriq.globalturnpage.sdplugin': 2,
  'net.quorvel.zentriq.blackscreen.sdplugin': 3,
  'net.quorvel.zentriq.outputopen.sdplugin': 2,
  'net.quorvel.zentriq.outputcolose.sdplugin': 2,
  // The link key: 0 connected, 1 not.
  'net.quorvel.zentriq.link.sdplugin': 2,
  // The show lock: 0 unlocked, 1 locked.
  'net.quorvel.zentriq.showlock.sdplugin': 2,
  // The dials show their values on the touch strip, not in states.
  'net.quorvel.zentriq.dialvolume.sdplugin': 1,
  'net.quorvel.zentriq.dialturnpage.sdplugin': 1,
  'net.quorvel.zentriq.dialpreplan.sdplugin': 1,
};

// Dial UUID -> the strip layout the plugin fills.
const DIALS = {
  'net.quorvel.zentriq.dialvolume.sdplugin': '$B1',
  'net.quorvel.zentriq.dialturnpage.sdplugin': '$A1',
  'net.quorvel.zentriq.dialpreplan.sdplugin': 'layouts/preplan.json',
};

const manifest = readJson(path.join(SOURCE_DIR, 'manifest.json'));
// The Stream Deck application's languages, each with its file beside the manifest.
const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'zh_CN', 'zh_TW'];

test('manifest lists the ten controller actions and the link key with their states', () => {
  assert.deepEqual(manifest.Actions.map((a) => a.UUID).sort(), Object.keys(ACTIONS).sort());
  for (const action of manifest.Actions) {
    assert.equal(action.States.length, ACTIONS[action.UUID], action.UUID);
    assert.equal(action.DisableAutomaticStates, true, action.UUID);
    const images = action.States.map((s) => s.Image);
    assert.equal(new Set(images).size, images.length, `${action.UUID}: states share an image`);
  }
});

test('manifest names the Windows executable and the host versions', () => {
  assert.equal(manifest.UUID, UUID);
  assert.equal(manifest.CodePath, 'zentriq-plugin.exe');
  assert.equal(manifest.CodePathWin, 'zentriq-plugin.exe');
  assert.deepEqual(manifest.OS, [{ Platform: 'windows', MinimumVersion: '10' }]);
  assert.deepEqual(manifest.Software, { MinimumVersion: '6.9' });
  assert.equal(manifest.SDKVersion, 3);
  assert.equal(manifest.Version, '1.0.0.0');
  assert.equal(manifest.Category, manifest.Name);
  assert.equal('URL' in manifest, false);
});

test('language files carry the page texts and every action', () => {
  const texts = pageTexts();
  for (const lang of LANGUAGES) {
    const table = readJson(path.join(SOURCE_DIR, `${lang}.json`));
    assert.deepEqual(table.Localization, texts[lang], `${lang}.json "Localization"`);
    for (const action of manifest.Actions) {
      const entry = table[action.UUID];
      assert.ok(entry && entry.Name && entry.Tooltip, `${lang}.json: ${action.UUID}`);
      assert.equal(entry.States.length, action.States.length, `${lang}.json: ${action.UUID}`);
    }
  }
  for (const lang of LANGUAGES) assert.deepEqual(Object.keys(texts[lang]).sort(), Object.keys(texts.en).sort(), lang);
});

test('package holds the bundle under the plugin folder with rendered images', () => {
  const archive = path.join(packageDir(), `${UUID}.streamDeckPlugin`);
  const entries = execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).split('\n').filter(Boolean);
  for (const entry of entries) assert.ok(entry.startsWith(`${UUID}.sdPlugin/`), entry);
  for (const file of ['manifest.json', ...LANGUAGES.map((l) => `${l}.json`), 'pi/index.html', 'zentriq-plugin.exe',
    'images/keys/mute-on.png', 'images/keys/mute-on@2x.png', 'images/plugin/icon@2x.png']) {
    assert.ok(entries.includes(`${UUID}.sdPlugin/${file}`), file);
  }
  const sizes = [['images/keys/blackscreen-switching', 72], ['images/actions/volume', 20],
    ['images/plugin/icon', 256], ['images/plugin/category', 28]];
  for (const [image, size] of sizes) {
    assert.deepEqual(pngSize(path.join(bundleDir(), `${image}.png`)), [size, size], image);
    assert.deepEqual(pngSize(path.join(bundleDir(), `${image}@2x.png`)), [2 * size, 2 * size], image);
  }
  assert.ok(fs.statSync(path.join(bundleDir(), 'zentriq-plugin.exe')).size > 0);
});

test('link key images are rendered; offline pictures stay out of the package', () => {
  const archive = path.join(packageDir(), `${UUID}.streamDeckPlugin`);
  const entries = execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).split('\n').filter(Boolean);
  for (const image of ['images/keys/link-connected', 'images/keys/link-offline', 'images/actions/link']) {
    assert.ok(entries.includes(`${UUID}.sdPlugin/${image}.png`), image);
    assert.ok(entries.includes(`${UUID}.sdPlugin/${image}@2x.png`), image);
  }
  // The executable carries them and sends them as data URLs.
  assert.deepEqual(entries.filter((e) => e.includes('/offline/')), []);
});

test('dials are encoder actions with their layout, icons, strip pictures and texts in every language', () => {
  const entries = execFileSync('unzip', ['-Z1', path.join(packageDir(), `${UUID}.streamDeckPlugin`)],
    { encoding: 'utf8' }).split('\n').filter(Boolean);
  for (const [uuid, layout] of Object.entries(DIALS)) {
    const action = manifest.Actions.find((a) => a.UUID === uuid);
    assert.deepEqual(action.Controllers, ['Encoder'], uuid);
    assert.equal(action.Encoder.layout, layout, uuid);
    for (const key of ['Rotate']) assert.ok(action.Encoder.TriggerDescription[key], `${uuid} ${key}`);
    const images = [[action.Icon, 20, 20], [action.Encoder.Icon, 72, 72], [action.Encoder.background, 200, 100]];
    for (const [image, w, h] of images) {
      assert.deepEqual(pngSize(path.join(bundleDir(), `${image}.png`)), [w, h], image);
      assert.deepEqual(pngSize(path.join(bundleDir(), `${image}@2x.png`)), [2 * w, 2 * h], image);
    }
    for (const lang of LANGUAGES) {
      const entry = readJson(path.join(SOURCE_DIR, `${lang}.json`))[uuid];
      assert.deepEqual(Object.keys(entry.Encoder.TriggerDescription).sort(),
        Object.keys(action.Encoder.TriggerDescription).sort(), `${lang}.json: ${uuid}`);
    }
  }
  assert.ok(entries.includes(`${UUID}.sdPlugin/layouts/preplan.json`));
});

test('the picker layout keeps its items inside the strip and apart on each level', () => {
  const layout = readJson(path.join(SOURCE_DIR, 'layouts', 'preplan.json'));
  const keys = layout.items.map((i) => i.key).sort();
  // "lock": the badge while the show is locked, drawn over the mark's empty end.
  assert.deepEqual(keys, ['lock', 'mark', 'name', 'position', 'title']);
  for (const [i, a] of layout.items.entries()) {
    const [x, y, w, h] = a.rect;
    assert.ok(x >= 0 && y >= 0 && x + w <= 200 && y + h <= 100, a.key);
    for (const b of layout.items.slice(i + 1)) {
      if ((a.zOrder || 0) !== (b.zOrder || 0)) continue;
      const [bx, by, bw, bh] = b.rect;
      const apart = x + w <= bx || bx + bw <= x || y + h <= by || by + bh <= y;
      assert.ok(apart, `${a.key} overlaps ${b.key}`);
    }
  }
});
