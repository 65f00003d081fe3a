// The property inspector in headless Chromium, driven through a stand-in host.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const { chromium } = require('playwright-core');
const { FakeHost } = require('./fake-host');
const { REPO, bundleDir, pageTexts } = require('./helpers');

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const SCREENSHOT = path.join(REPO, 'plugin', 'docs', 'key-settings-page.png');
const WAIT = { timeout: 10000 };
// No test may hang the run: each has a deadline of its own.
const LIMIT = { timeout: 90000 };
const REGISTER = 'registerPropertyInspector';
const CONTEXT = 'ctx-0001';

const PREPLAN = 'net.quorvel.zentriq.playpreplan.sdplugin';
const VOLUME = 'net.quorvel.zentriq.globalvolume.sdplugin';
const TURNPAGE = 'net.quorvel.zentriq.globalturnpage.sdplugin';
const MUTE = 'net.quorvel.zentriq.globalmute.sdplugin';

const TEXTS = pageTexts();

function linkStatus(value) {
  return { ZentriqMsg: 'linkstatus', identificationID: '10', params: { nLinkStatus: value } };
}

function mediaLibs(libs) {
  return { ZentriqMsg: 'ZentriqMsg_GetMediaLibs', identificationID: '10', MediaLibs: libs };
}

function planGroup(entries, name = '播放预案', type = 8) {
  return { MediaGroup: name, MediaGrouptype: type, data: entries };
}

function entry(name, items) {
  return { isGroup: true, name, data: items.map(([id, itemName]) => ({ isGroup: false, name: itemName, id, type: 1 })) };
}

const LIBRARY = mediaLibs([
  { MediaGroup: '视频', MediaGrouptype: 1, data: [entry('videos', [['v1', 'Not a plan']])] },
  planGroup([entry('Morning', [['p1', 'Opening'], ['p2', 'Keynote']]), entry('晚会', [['p3', '开场'], ['p4', 'Finale']])]),
  planGroup([entry('wrong type', [['x1', 'Not a plan either']])], '播放预案', 7),
]);

let context;
let profile;

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zentriq-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 350, height: 240 },
  });
});

after(async () => {
  if (context) await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
});

// Loads the page and calls it the way the Stream Deck application does. The
// page and the host are released when the test ends, whether it passed or not.
async function openInspector(t, { action, settings = {}, language = 'en' }) {
  const host = await FakeHost.start();
  const page = await context.newPage();
  let closed = false;
  const release = async () => {
    if (closed) return;
    closed = true;
    await page.close();
    await host.stop();
  };
  t.after(release);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(pathToFileURL(path.join(bundleDir(), 'pi', 'index.html')).href);
  const info = { application: { language, platform: 'windows', version: '6.9.0' }, devices: [] };
  const actionInfo = { action, context: CONTEXT, device: 'dev-1',
    payload: { settings, coordinates: { column: 1, row: 0 } } };
  await page.evaluate(([port, uuid, register, inInfo, inActionInfo]) => {
    window.connectElgatoStreamDeckSocket(port, uuid, register, inInfo, inActionInfo);
  }, [host.port, CONTEXT, REGISTER, JSON.stringify(info), JSON.stringify(actionInfo)]);
  await host.waitForMessage((m) => m.event === REGISTER, 'registration');
  const close = async () => {
    await release();
    assert.deepEqual(errors.map(String), [], 'errors on the page');
  };
  return { host, page, close };
}

function settingsSent(host) {
  return host.waitForMessage((m) => m.event === 'setSettings', 'setSettings');
}

function waitForText(page, selector, text) {
  return page.waitForFunction(([s, t]) => {
    const el = document.querySelector(s);
    return el && el.textContent === t;
  }, [selector, text], WAIT);
}

// [optgroup label, [[option text, value], ...]] for the pre-plan list.
function planList(page) {
  return page.$$eval('#plan optgroup', (groups) => groups.map((g) => [g.label,
    [...g.querySelectorAll('option')].map((o) => [o.text, o.value])]));
}

function waitForPlanCount(page, count) {
  return page.waitForFunction((n) => document.querySelectorAll('#plan optgroup option').length === n, count, WAIT);
}

describe('property inspector', () => {
  it('registers first and shows the live controller link status', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: MUTE });
    assert.deepEqual(host.messages[0], { event: REGISTER, uuid: CONTEXT });
    await waitForText(page, '#linkText', TEXTS.en.linkWaiting);
    const steps = [['0', 'connected', TEXTS.en.linkConnected], ['-1', 'retrying', TEXTS.en.linkRetrying],
      ['0', 'connected', TEXTS.en.linkConnected]];
    for (const [value, state, text] of steps) {
      host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus(value));
      await page.waitForFunction((s) => document.querySelector('#link').dataset.state === s, state, WAIT);
      assert.equal(await page.textContent('#linkText'), text);
    }
    await close();
  });

  it('shows the settings rows of its own action only', LIMIT, async (t) => {
    const cases = [[PREPLAN, ['planRow']], [VOLUME, ['volumeRow']], [TURNPAGE, ['pageRow']], [MUTE, []]];
    for (const [action, shown] of cases) {
      const { page, close } = await openInspector(t, { action });
      const visible = await page.$$eval('.row[id]', (rows) => rows.filter((r) => !r.hidden).map((r) => r.id));
      assert.deepEqual(visible, shown, action);
      await close();
    }
  });

  it('lists the pre-plans of the media library and saves the chosen one', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: PREPLAN, settings: { planIdentifier: 'p2' } });
    await waitForText(page, '#plan option', TEXTS.en.libraryWaiting);
    assert.equal(await page.isDisabled('#plan'), true);

    host.sendToPropertyInspector(PREPLAN, CONTEXT, LIBRARY);
    await waitForPlanCount(page, 4);
    assert.deepEqual(await planList(page), [
      ['Morning', [['Opening', 'p1'], ['Keynote', 'p2']]],
      ['晚会', [['开场', 'p3'], ['Finale', 'p4']]],
    ]);
    assert.equal(await page.inputValue('#plan'), 'p2');

    await page.selectOption('#plan', 'p3');
    const sent = await settingsSent(host);
    assert.deepEqual(sent, { event: 'setSettings', context: CONTEXT, payload: { planIdentifier: 'p3' } });
    assert.equal(await page.inputValue('#plan'), 'p3');
    await close();
  });

  it('shows a saved pre-plan missing from the library without changing it', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: PREPLAN, settings: { planIdentifier: 'gone-7' } });
    host.sendToPropertyInspector(PREPLAN, CONTEXT, LIBRARY);
    await waitForPlanCount(page, 4);
    assert.equal(await page.$eval('#plan', (s) => s.selectedOptions[0].text), TEXTS.en.savedPlanMissing);
    assert.equal(await page.textContent('#planNote'), 'gone-7');
    await page.selectOption('#plan', 'p1');
    // The first settings the page writes are the user's choice.
    assert.deepEqual((await settingsSent(host)).payload, { planIdentifier: 'p1' });
    await close();
  });

  it('shows controller names as text and never runs them', LIMIT, async (t) => {
    const attack = '<img src=x onerror="window.__injected=1">';
    const { host, page, close } = await openInspector(t, { action: PREPLAN });
    host.sendToPropertyInspector(PREPLAN, CONTEXT, mediaLibs([
      planGroup([entry('<b onmouseover="window.__injected=2">group</b>', [['evil', attack], ['ok', 'Plain']])]),
    ]));
    await waitForPlanCount(page, 2);
    assert.deepEqual(await planList(page),
      [['<b onmouseover="window.__injected=2">group</b>', [[attack, 'evil'], ['Plain', 'ok']]]]);
    assert.equal(await page.$$eval('img, b', (n) => n.length), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await page.selectOption('#plan', 'evil');
    assert.deepEqual((await settingsSent(host)).payload, { planIdentifier: 'evil' });
    await close();
  });

  it('keeps what is valid in malformed library answers and keeps working', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: PREPLAN });
    const many = Array.from({ length: 5000 }, (_, i) => [`id-${i}`, `Plan ${i}`]);
    const cases = [
      { name: 'no MediaLibs', payload: { ZentriqMsg: 'ZentriqMsg_GetMediaLibs' }, plans: [] },
      { name: 'MediaLibs not an array', payload: { ZentriqMsg: 'ZentriqMsg_GetMediaLibs', MediaLibs: 'x' }, plans: [] },
      { name: 'groups of wrong shapes', plans: [], payload: mediaLibs([null, 3, 'x', [],
        { MediaGroup: '播放预案' }, { MediaGroup: '播放预案', MediaGrouptype: '8', data: [entry('a', [['a1', 'A']])] },
        { MediaGroup: '播放预案', MediaGrouptype: 8, data: 'nope' }, planGroup([])]) },
      { name: 'entries and items of wrong shapes', payload: mediaLibs([planGroup([
        null, 'entry', { name: 'no data' }, { name: 'data not array', data: {} }, { name: 'empty', data: [] },
        { name: 5, data: [{ id: 'a', name: 'A' }] },
        { name: 'F', data: [null, 7, { name: 'no id' }, { id: 7, name: 'number id' }, { id: '', name: 'empty id' },
          { id: 'b' }, { id: 'c', name: { html: '<i>' } }, { id: 'd', name: 'D', isGroup: 'yes', type: 'x' }] },
      ])]), plans: [[TEXTS.en.unnamedGroup, [['A', 'a']]], ['F', [['b', 'b'], ['c', 'c'], ['D', 'd']]]] },
      { name: 'thousands of items', payload: mediaLibs([planGroup([entry('big', many)])]),
        plans: [['big', many.map(([id, name]) => [name, id])]] },
    ];
    const marker = mediaLibs([planGroup([entry('marker', [['m', 'Marker']])])]);
    for (const c of cases) {
      // Start each case from a known list, so that waiting for its outcome
      // cannot pass on the previous case's.
      host.sendToPropertyInspector(PREPLAN, CONTEXT, marker);
      await page.waitForFunction(() => document.querySelector('#plan').value === 'm' ||
        [...document.querySelectorAll('#plan option')].some((o) => o.value === 'm'), null, WAIT);
      // A junk message and a foreign payload first: both must be ignored.
      host.sendRaw('{not json');
      host.sendToPropertyInspector(PREPLAN, CONTEXT, 'not an object');
      host.sendToPropertyInspector(PREPLAN, CONTEXT, c.payload);
      const count = c.plans.reduce((n, [, items]) => n + items.length, 0);
      if (count === 0) {
        await waitForText(page, '#plan option', TEXTS.en.libraryEmpty);
        assert.equal(await page.isDisabled('#plan'), true, c.name);
      } else {
        await waitForPlanCount(page, count);
      }
      assert.deepEqual(await planList(page), c.plans, c.name);
    }
    host.sendToPropertyInspector(PREPLAN, CONTEXT, LIBRARY);
    await waitForPlanCount(page, 4);
    await page.selectOption('#plan', 'p4');
    assert.deepEqual((await settingsSent(host)).payload, { planIdentifier: 'p4' });
    await close();
  });

  it('shows the stored direction and saves the chosen one as a string', LIMIT, async (t) => {
    const cases = [
      { action: VOLUME, settings: {}, shown: '0', choose: '1', saved: { volumevalue: '1' } },
      { action: VOLUME, settings: { volumevalue: '1' }, shown: '1', choose: '0', saved: { volumevalue: '0' } },
      { action: VOLUME, settings: { volumevalue: 1 }, shown: '0', choose: '1', saved: { volumevalue: '1' } },
      { action: TURNPAGE, settings: {}, shown: '0', choose: '1', saved: { GlobalTurnPageselect: '1' } },
      { action: TURNPAGE, settings: { GlobalTurnPageselect: '1' }, shown: '1', choose: '0', saved: { GlobalTurnPageselect: '0' } },
      { action: TURNPAGE, settings: { GlobalTurnPageselect: null, kept: 'x' }, shown: '0', choose: '1',
        saved: { GlobalTurnPageselect: '1', kept: 'x' } },
    ];
    for (const c of cases) {
      const name = `${c.action} ${JSON.stringify(c.settings)}`;
      const { host, page, close } = await openInspector(t, { action: c.action, settings: c.settings });
      const select = c.action === VOLUME ? '#volume' : '#page';
      assert.equal(await page.inputValue(select), c.shown, name);
      await page.selectOption(select, c.choose);
      // Nothing was written before the user chose: the first setSettings is the choice.
      assert.deepEqual(await settingsSent(host), { event: 'setSettings', context: CONTEXT, payload: c.saved }, name);
      await close();
    }
  });

  it('shows settings that arrive later without writing them back', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: VOLUME });
    host.send({ event: 'didReceiveSettings', action: VOLUME, context: 'another-key', device: 'dev-1',
      payload: { settings: { volumevalue: '1' } } });
    host.send({ event: 'didReceiveSettings', action: VOLUME, context: CONTEXT, device: 'dev-1',
      payload: { settings: { volumevalue: '1', note: 'n' } } });
    await page.waitForFunction(() => document.querySelector('#volume').value === '1', null, WAIT);
    await page.selectOption('#volume', '0');
    assert.deepEqual((await settingsSent(host)).payload, { volumevalue: '0', note: 'n' });
    await close();
  });

  it('follows the host language', LIMIT, async (t) => {
    const cases = [['zh_CN', TEXTS.zh_CN], ['zh_TW', TEXTS.zh_CN], ['en', TEXTS.en], ['de', TEXTS.en], [undefined, TEXTS.en]];
    for (const [language, texts] of cases) {
      const { host, page, close } = await openInspector(t, { action: VOLUME, language });
      host.sendToPropertyInspector(VOLUME, CONTEXT, linkStatus('-1'));
      await waitForText(page, '#linkText', texts.linkRetrying);
      assert.equal(await page.textContent('label[for="volume"]'), texts.volume, String(language));
      assert.deepEqual(await page.$$eval('#volume option', (o) => o.map((x) => x.text)),
        [texts.volumeLouder, texts.volumeQuieter], String(language));
      await close();
    }
  });

  it('renders as the host shows it (screenshot for the docs)', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: PREPLAN, settings: { planIdentifier: 'p3' } });
    host.sendToPropertyInspector(PREPLAN, CONTEXT, linkStatus('0'));
    host.sendToPropertyInspector(PREPLAN, CONTEXT, LIBRARY);
    await waitForPlanCount(page, 4);
    await waitForText(page, '#linkText', TEXTS.en.linkConnected);
    const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
    fs.mkdirSync(path.dirname(SCREENSHOT), { recursive: true });
    await page.screenshot({ path: SCREENSHOT, clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
    assert.ok(fs.statSync(SCREENSHOT).size > 0);
    await close();
  });
});
