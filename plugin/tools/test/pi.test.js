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
const BLACKSCREEN = 'net.quorvel.zentriq.blackscreen.sdplugin';
const PLAY = 'net.quorvel.zentriq.globalplay.sdplugin';
const MODE_SHOTS = {
  en: path.join(REPO, 'plugin', 'docs', 'key-mode-en.png'),
  zh_CN: path.join(REPO, 'plugin', 'docs', 'key-mode-zh_CN.png'),
};
const GUARD_SHOTS = {
  en: path.join(REPO, 'plugin', 'docs', 'key-guard-en.png'),
  zh_CN: path.join(REPO, 'plugin', 'docs', 'key-guard-zh_CN.png'),
};
const LINK = 'net.quorvel.zentriq.link.sdplugin';
const DIALVOLUME = 'net.quorvel.zentriq.dialvolume.sdplugin';

const TEXTS = pageTexts();
// The Stream Deck application's languages.
const LANGUAGES = ['en', 'de', 'es', 'fr', 'ja', 'ko', 'zh_CN', 'zh_TW'];

// What of the page sticks out: the page wider than its panel, an element
// whose text is wider than its own box while it clips it, or a field's
// placeholder wider than the field.
function overflowing(page) {
  return page.evaluate(() => {
    const out = [];
    if (document.documentElement.scrollWidth > window.innerWidth) out.push(`page ${document.documentElement.scrollWidth}px`);
    for (const el of document.querySelectorAll('body *')) {
      const style = getComputedStyle(el);
      if (el.getClientRects().length === 0 || style.overflowX === 'visible') continue;
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.tagName.toLowerCase()}#${el.id}: ${el.textContent.trim().slice(0, 40)}`);
    }
    const context = document.createElement('canvas').getContext('2d');
    for (const input of document.querySelectorAll('input[placeholder]')) {
      if (input.placeholder === '' || input.getClientRects().length === 0) continue;
      const style = getComputedStyle(input);
      context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      if (context.measureText(input.placeholder).width > room) out.push(`placeholder of input#${input.id}: ${input.placeholder}`);
    }
    return out;
  });
}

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
    // Away from UTC, so that the tests see times shown in the viewer's own zone.
    timezoneId: 'Asia/Shanghai',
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
    // Every controller key also takes a guard and can work while locked.
    const guarded = ['guardRow', 'whileLockedRow'];
    const cases = [[PREPLAN, ['planRow', ...guarded]], [VOLUME, ['modeRow', 'volumeRow', ...guarded]],
      [TURNPAGE, ['pageRow', ...guarded]], [MUTE, ['modeRow', ...guarded]], [BLACKSCREEN, ['modeRow', ...guarded]],
      [PLAY, guarded], [DIALVOLUME, ['stepRow', 'whileLockedRow']], [LINK, []]];
    for (const [action, shown] of cases) {
      const { page, close } = await openInspector(t, { action });
      const visible = await page.$$eval('.row[id]', (rows) => rows.filter((r) => !r.hidden).map((r) => r.id));
      assert.deepEqual(visible, shown, action);
      await close();
    }
  });

  it('offers the modes of its action, in the host language, and saves the chosen one', LIMIT, async (t) => {
    const cases = [
      [MUTE, 'en', [['toggle', 'modeToggle'], ['on', 'muteModeOn'], ['off', 'muteModeOff']]],
      [BLACKSCREEN, 'zh_CN', [['toggle', 'modeToggle'], ['on', 'blackModeOn'], ['off', 'blackModeOff']]],
      [VOLUME, 'zh_CN', [['step', 'volumeModeStep'], ['set', 'volumeModeSet']]],
    ];
    for (const [action, language, modes] of cases) {
      const { host, page, close } = await openInspector(t, { action, language, settings: { mode: 'bogus' } });
      const options = await page.$$eval('#mode option', (os) => os.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options, modes.map(([value, key]) => [value, TEXTS[language][key]]), action);
      // An unknown mode shows what the plugin does with it: the default.
      assert.equal(await page.inputValue('#mode'), modes[0][0], action);
      if (action !== VOLUME) {
        await page.selectOption('#mode', 'on');
        assert.deepEqual((await settingsSent(host)).payload, { mode: 'on' }, action);
      }
      await close();
    }
  });

  it('sets a volume key to a level: the level row replaces the direction, clamped', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: VOLUME, settings: { volumevalue: '1' } });
    assert.equal(await page.isHidden('#levelRow'), true);
    await page.selectOption('#mode', 'set');
    assert.deepEqual((await settingsSent(host)).payload, { volumevalue: '1', mode: 'set', level: 50 });
    assert.equal(await page.isHidden('#levelRow'), false);
    assert.equal(await page.isHidden('#volumeRow'), true);
    assert.equal(await page.inputValue('#level'), '50');
    const levels = [['135', 100], ['-4', 0], ['35', 35]];
    for (const [typed, saved] of levels) {
      host.messages.length = 0;
      await page.fill('#level', typed);
      await page.dispatchEvent('#level', 'change');
      assert.deepEqual((await settingsSent(host)).payload, { volumevalue: '1', mode: 'set', level: saved }, typed);
      assert.equal(await page.inputValue('#level'), String(saved), typed);
    }
    await close();
    // A saved level that is a text, or out of range, shows what the plugin uses.
    for (const [level, shown] of [['70', '70'], [250, '100'], ['loud', '50']]) {
      const opened = await openInspector(t, { action: VOLUME, settings: { mode: 'set', level } });
      assert.equal(await opened.page.inputValue('#level'), shown, String(level));
      await opened.close();
    }
  });

  it('offers a guard and its time, and working while locked, in the host language, and saves them', LIMIT,
    async (t) => {
      const { host, page, close } = await openInspector(t, { action: BLACKSCREEN, settings: { guard: 'bogus' } });
      const options = await page.$$eval('#guard option', (os) => os.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options, [['none', TEXTS.en.guardNone], ['hold', TEXTS.en.guardHold],
        ['double', TEXTS.en.guardDouble]]);
      // An unknown guard shows what the plugin does with it: none, and no time.
      assert.equal(await page.inputValue('#guard'), 'none');
      assert.equal(await page.isHidden('#guardTimeRow'), true);
      await page.selectOption('#guard', 'hold');
      assert.deepEqual((await settingsSent(host)).payload, { guard: 'hold', holdMs: 1000 });
      assert.equal(await page.isHidden('#guardTimeRow'), false);
      assert.equal(await page.textContent('#guardTimeLabel'), TEXTS.en.guardHoldTime);
      for (const [typed, saved] of [['100', 300], ['9000', 5000], ['1500', 1500]]) {
        host.messages.length = 0;
        await page.fill('#guardTime', typed);
        await page.dispatchEvent('#guardTime', 'change');
        assert.deepEqual((await settingsSent(host)).payload, { guard: 'hold', holdMs: saved }, typed);
        assert.equal(await page.inputValue('#guardTime'), String(saved), typed);
      }
      host.messages.length = 0;
      await page.selectOption('#guard', 'double');
      assert.deepEqual((await settingsSent(host)).payload, { guard: 'double', holdMs: 1500, windowMs: 2000 });
      assert.equal(await page.textContent('#guardTimeLabel'), TEXTS.en.guardWindow);
      host.messages.length = 0;
      await page.check('#whileLocked');
      assert.deepEqual((await settingsSent(host)).payload,
        { guard: 'double', holdMs: 1500, windowMs: 2000, whileLocked: true });
      host.messages.length = 0;
      await page.uncheck('#whileLocked');
      assert.deepEqual((await settingsSent(host)).payload, { guard: 'double', holdMs: 1500, windowMs: 2000 });
      await close();
      // Saved times that are texts or out of range show what the plugin uses;
      // only the JSON true counts as working while locked.
      const saved = [[{ guard: 'hold', holdMs: '2500', whileLocked: true }, '2500', true],
        [{ guard: 'double', windowMs: 99999, whileLocked: 'true' }, '5000', false],
        [{ guard: 'hold', holdMs: 'long' }, '1000', false]];
      for (const [settings, shown, checked] of saved) {
        const opened = await openInspector(t, { action: MUTE, language: 'zh_CN', settings });
        assert.equal(await opened.page.inputValue('#guardTime'), shown, JSON.stringify(settings));
        assert.equal(await opened.page.isChecked('#whileLocked'), checked, JSON.stringify(settings));
        assert.equal(await opened.page.textContent('#whileLockedRow .check span'), TEXTS.zh_CN.whileLocked);
        await opened.close();
      }
    });

  it('takes pictures of a black-screen key to hold, in English and Chinese', LIMIT, async (t) => {
    for (const language of ['en', 'zh_CN']) {
      const { host, page, close } = await openInspector(t, { action: BLACKSCREEN, language,
        settings: { mode: 'on', guard: 'hold', holdMs: 1000 } });
      host.sendToPropertyInspector(BLACKSCREEN, CONTEXT, linkStatus('0'));
      await waitForText(page, '#linkText', TEXTS[language].linkConnected);
      const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
      await page.screenshot({ path: GUARD_SHOTS[language], clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
      await close();
    }
  });

  it('takes pictures of a volume key set to a level, in English and Chinese', LIMIT, async (t) => {
    for (const language of ['en', 'zh_CN']) {
      const { host, page, close } = await openInspector(t, { action: VOLUME, language,
        settings: { mode: 'set', level: 35 } });
      host.sendToPropertyInspector(VOLUME, CONTEXT, linkStatus('0'));
      await waitForText(page, '#linkText', TEXTS[language].linkConnected);
      const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
      await page.screenshot({ path: MODE_SHOTS[language], clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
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

  it('follows the host language, English for any other', LIMIT, async (t) => {
    // [the host's code, the language the page speaks]
    const cases = [...LANGUAGES.map((l) => [l, l]),
      ['zh-TW', 'zh_TW'], ['ZH_tw', 'zh_TW'], ['zh-Hant-HK', 'zh_TW'], ['zh-CN', 'zh_CN'], ['zh', 'zh_CN'],
      ['de_AT', 'de'], ['FR-ca', 'fr'], ['ja_JP.UTF-8', 'ja'], ['pt_BR', 'en'], ['', 'en'], [null, 'en'], [5, 'en']];
    for (const [language, spoken] of cases) {
      const texts = TEXTS[spoken];
      const name = JSON.stringify(language);
      const { host, page, close } = await openInspector(t, { action: VOLUME, language });
      host.sendToPropertyInspector(VOLUME, CONTEXT, linkStatus('-1'));
      await waitForText(page, '#linkText', texts.linkRetrying);
      assert.equal(await page.textContent('label[for="volume"]'), texts.volume, name);
      assert.deepEqual(await page.$$eval('#volume option', (o) => o.map((x) => x.text)),
        [texts.volumeLouder, texts.volumeQuieter], name);
      assert.equal(await page.evaluate(() => document.documentElement.lang), spoken.replace('_', '-'), name);
      await close();
    }
  });

  it('shows the link key the controller link and no key settings, in every language', LIMIT, async (t) => {
    for (const language of LANGUAGES) {
      const texts = TEXTS[language];
      const { host, page, close } = await openInspector(t, { action: LINK, language });
      const keyRows = await page.$$eval('.row[id]', (rows) => rows.filter((r) => !r.hidden).map((r) => r.id));
      assert.deepEqual(keyRows, [], language);
      for (const [value, text] of [['-1', texts.linkRetrying], ['0', texts.linkConnected]]) {
        host.sendToPropertyInspector(LINK, CONTEXT, linkStatus(value));
        await waitForText(page, '#controllerStatusText', text);
      }
      // The key has no settings: the page writes none.
      assert.deepEqual(host.messages.filter((m) => m.event !== REGISTER && m.event !== 'getGlobalSettings'), [],
        language);
      await close();
    }
  });

  it('shows the volume dial its step, in every language, and saves the chosen one as a string', LIMIT, async (t) => {
    const cases = [
      { settings: {}, shown: '5', choose: '1', saved: { step: '1' } },
      { settings: { step: '10', kept: 'x' }, shown: '10', choose: '2', saved: { step: '2', kept: 'x' } },
      { settings: { step: 10 }, shown: '5', choose: '10', saved: { step: '10' } },
      { settings: { step: '7' }, shown: '5', choose: '5', saved: { step: '5' } },
    ];
    for (const c of cases) {
      const name = JSON.stringify(c.settings);
      const { host, page, close } = await openInspector(t, { action: DIALVOLUME, settings: c.settings });
      const visible = await page.$$eval('.row[id]', (rows) => rows.filter((r) => !r.hidden).map((r) => r.id));
      // A dial can also be set to work while the show is locked.
      assert.deepEqual(visible, ['stepRow', 'whileLockedRow'], name);
      assert.equal(await page.inputValue('#step'), c.shown, name);
      assert.deepEqual(await page.$$eval('#step option', (o) => o.map((x) => x.value)), ['1', '2', '5', '10']);
      await page.selectOption('#step', c.choose);
      assert.deepEqual(await settingsSent(host), { event: 'setSettings', context: CONTEXT, payload: c.saved }, name);
      await close();
    }
    for (const language of LANGUAGES) {
      const { page, close } = await openInspector(t, { action: DIALVOLUME, language });
      assert.equal(await page.textContent('label[for="step"]'), TEXTS[language].dialStep, language);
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

// ---- the Controller section -------------------------------------------------

const CONTROLLER_SHOT = path.join(REPO, 'plugin', 'docs', 'controller-section.png');
const EN = TEXTS.en;

function globalSettings(settings) {
  return { event: 'didReceiveGlobalSettings', payload: { settings } };
}

function sentEvents(host, event) {
  return host.messages.filter((m) => m.event === event);
}

// Opens a page, answers its request for the global settings and opens the
// section, with the fields of one entry (the default unless told otherwise;
// none with edit: null).
async function openWithGlobal(t, settings, { edit = 'default', ...options } = {}) {
  const opened = await openInspector(t, { action: MUTE, ...options });
  await opened.host.waitForMessage((m) => m.event === 'getGlobalSettings' && m.context === CONTEXT,
    'getGlobalSettings');
  opened.host.send(globalSettings(settings));
  await opened.page.waitForSelector('#controllerSection[data-loaded="true"]', { state: 'attached', ...WAIT });
  await opened.page.click('#controllerSection > summary');
  if (edit !== null) await editEntry(opened.page, edit);
  return opened;
}

function editEntry(page, id) {
  return page.click(`#ctlList [data-act="edit"][data-id="${id}"]`);
}

// Waits for the nth message of an event (1-based).
function nthSent(host, event, n) {
  return host.waitFor(() => sentEvents(host, event)[n - 1], `${event} #${n}`);
}

async function fill(page, values) {
  for (const [id, value] of Object.entries(values)) await page.fill(`#${id}`, value);
}

describe('controller section', () => {
  it('is collapsed, carries the live link status in its header and replaces the status row', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: MUTE });
    assert.equal(await page.$eval('#controllerSection', (d) => d.open), false);
    assert.equal(await page.isVisible('#link'), false);
    assert.equal(await page.isVisible('#controllerStatusText'), true);
    await waitForText(page, '#controllerStatusText', EN.linkWaiting);
    for (const [value, state, text] of [['0', 'connected', EN.linkConnected], ['-1', 'retrying', EN.linkRetrying]]) {
      host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus(value));
      await page.waitForFunction((s) => document.querySelector('#controllerStatus').dataset.state === s, state, WAIT);
      assert.equal(await page.textContent('#controllerStatusText'), text);
    }
    await page.click('#controllerSection > summary');
    assert.equal(await page.isVisible('#ctlHost'), false, 'the fields wait for Edit');
    await editEntry(page, 'default');
    assert.equal(await page.isVisible('#ctlHost'), true);
    assert.equal(await page.isVisible('#ctlIp'), false, 'ip and device id wait under "advanced"');
    await close();
  });

  it('shows the saved values but never the password', LIMIT, async (t) => {
    const secret = 'pw-n0t-shown';
    const { page, close } = await openWithGlobal(t, { theme: 'dark', controller: {
      host: '10.0.0.5', port: 1800, username: 'op', password: secret, ip: '10.0.0.9', deviceid: '200002' } });
    assert.deepEqual(await Promise.all(['ctlHost', 'ctlPort', 'ctlUser', 'ctlIp', 'ctlDeviceId', 'ctlPassword']
      .map((id) => page.inputValue(`#${id}`))), ['10.0.0.5', '1800', 'op', '10.0.0.9', '200002', '']);
    assert.equal(await page.getAttribute('#ctlPassword', 'type'), 'password');
    assert.equal(await page.getAttribute('#ctlPassword', 'placeholder'), EN.ctlPasswordSaved);
    assert.equal((await page.content()).includes(secret), false);
    assert.equal(await page.evaluate((s) => JSON.stringify(Object.values(document.querySelectorAll('input'))
      .map((i) => i.value)).includes(s), secret), false);
    await close();
  });

  it('marks bad values with a short explanation and saves nothing', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, {});
    await page.click('#controllerSection details.advanced > summary');
    const cases = [
      ['ctlHost', '', 'ctlHostError', EN.errHostEmpty],
      ['ctlHost', 'media server', 'ctlHostError', EN.errHostSpace],
      ['ctlHost', 'ws://10.0.0.5', 'ctlHostError', EN.errHostScheme],
      ['ctlHost', '10.0.0.5/zentriq', 'ctlHostError', EN.errHostPath],
      ['ctlHost', '10.0.0.5:1702', 'ctlHostError', EN.errHostPort],
      ['ctlHost', 'h'.repeat(101), 'ctlHostError', EN.errHostLong],
      ['ctlHost', '300.1.1.1', 'ctlHostError', EN.errHostInvalid],
      ['ctlHost', 'me_dia', 'ctlHostError', EN.errHostInvalid],
      ['ctlPort', '', 'ctlPortError', EN.errPort],
      ['ctlPort', 'abc', 'ctlPortError', EN.errPort],
      ['ctlPort', '0', 'ctlPortError', EN.errPort],
      ['ctlPort', '65536', 'ctlPortError', EN.errPort],
      ['ctlPort', '17.5', 'ctlPortError', EN.errPort],
      ['ctlIp', '10.0.0', 'ctlIpError', EN.errIp],
    ];
    for (const [field, value, error, text] of cases) {
      const name = `${field}=${JSON.stringify(value)}`;
      await fill(page, { ctlHost: '10.0.0.5', ctlPort: '1702', ctlIp: '' });
      await fill(page, { [field]: value });
      await page.click('#ctlConnect');
      assert.equal(await page.textContent(`#${error}`), text, name);
      assert.equal(await page.getAttribute(`#${field}`, 'aria-invalid'), 'true', name);
      assert.equal(await page.isVisible(`#${error}`), true, name);
    }
    // Correcting the field clears the mark as the user types.
    await fill(page, { ctlIp: '10.0.0.9' });
    assert.equal(await page.textContent('#ctlIpError'), '');
    assert.deepEqual(sentEvents(host, 'setGlobalSettings'), []);
    assert.equal(sentEvents(host, 'getGlobalSettings').length, 1, 'only the first read');
    await close();
  });

  it('reads before it writes and merges, keeping other members and the saved password', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, { theme: 'dark', controller: {
      host: '10.0.0.5', port: 1800, password: 'old-pw', origin: 'kept-origin', future: 1 } });
    await fill(page, { ctlHost: ' media-server ', ctlPort: '1702', ctlUser: 'op' });
    await page.click('#ctlConnect');
    await nthSent(host, 'getGlobalSettings', 2);
    assert.deepEqual(sentEvents(host, 'setGlobalSettings'), [], 'nothing is written before the answer');
    // Meanwhile another writer added a member.
    host.send(globalSettings({ theme: 'dark', other: 'added', controller: {
      host: '10.0.0.5', port: 1800, password: 'old-pw', origin: 'kept-origin', future: 1 } }));
    const saved = await nthSent(host, 'setGlobalSettings', 1);
    assert.deepEqual(saved, { event: 'setGlobalSettings', context: CONTEXT, payload: {
      theme: 'dark', other: 'added', controller: { host: 'media-server', port: 1702, username: 'op',
        password: 'old-pw', origin: 'kept-origin', future: 1 } } });
    // The result of the next attempt is to come to this page.
    const poke = await nthSent(host, 'sendToPlugin', 1);
    assert.deepEqual(poke, { event: 'sendToPlugin', action: MUTE, context: CONTEXT,
      payload: { controllerLink: 'report' } });

    // A newly typed password is saved; clearing the user name gives back the default.
    await fill(page, { ctlPassword: 'new-pw', ctlUser: '' });
    await page.click('#ctlConnect');
    await nthSent(host, 'getGlobalSettings', 3);
    host.send(globalSettings(saved.payload));
    const second = await nthSent(host, 'setGlobalSettings', 2);
    assert.deepEqual(second.payload.controller, { host: 'media-server', port: 1702, password: 'new-pw',
      origin: 'kept-origin', future: 1 });
    assert.equal(await page.inputValue('#ctlPassword'), '', 'the typed password does not stay in the field');
    await close();
  });

  it('shows the result of the next connection attempt after Connect', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, { controller: { host: '10.0.0.5', port: 1702 } });
    host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('0'));
    await waitForText(page, '#controllerStatusText', EN.linkConnected);
    const steps = [
      { host: 'media-server', status: '-1', state: 'failed', text: EN.ctlNotReached.replace('{address}', 'media-server:1702') },
      { host: '10.0.0.7', status: '0', state: 'connected', text: EN.ctlConnected.replace('{address}', '10.0.0.7:1702') },
    ];
    let n = 1;
    for (const step of steps) {
      await fill(page, { ctlHost: step.host });
      await page.click('#ctlConnect');
      await nthSent(host, 'getGlobalSettings', ++n);
      host.send(globalSettings(sentEvents(host, 'setGlobalSettings').slice(-1).map((m) => m.payload)[0] ||
        { controller: { host: '10.0.0.5', port: 1702 } }));
      await nthSent(host, 'setGlobalSettings', n - 1);
      await waitForText(page, '#ctlResult', EN.ctlConnecting);
      host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus(step.status));
      await waitForText(page, '#ctlResult', step.text);
      assert.equal(await page.getAttribute('#ctlResult', 'data-state'), step.state);
    }
    // Connect with the values in use while the link is up: connected at once.
    await page.click('#ctlConnect');
    assert.equal(await page.textContent('#ctlResult'), EN.ctlConnecting);
    await nthSent(host, 'getGlobalSettings', ++n);
    host.send(globalSettings(sentEvents(host, 'setGlobalSettings').slice(-1)[0].payload));
    await waitForText(page, '#ctlResult', EN.ctlConnected.replace('{address}', '10.0.0.7:1702'));
    await close();
  });

  it('speaks the host language', LIMIT, async (t) => {
    const zh = TEXTS.zh_CN;
    const { page, close } = await openWithGlobal(t, {}, { language: 'zh_CN' });
    assert.equal(await page.textContent('#controllerSection > summary .label'), zh.controllers);
    assert.equal(await page.textContent('label[for="ctlHost"]'), zh.ctlHost);
    assert.equal(await page.textContent('#ctlConnect'), zh.ctlConnect);
    await fill(page, { ctlPort: '0' });
    await page.click('#ctlConnect');
    assert.equal(await page.textContent('#ctlPortError'), zh.errPort);
    await close();
  });

  it('renders the open section in every language, nothing sticking out (screenshots)', LIMIT, async (t) => {
    const stored = { controller: { host: '192.168.1.20', port: 1702, username: 'operator', password: 'x' },
      controllers: [{ id: 'hall-b', name: 'Hall B', host: '192.168.1.21', port: 1702 }] };
    const sticking = [];
    for (const language of LANGUAGES) {
      const texts = TEXTS[language];
      const { host, page, close } = await openWithGlobal(t, stored, { language });
      await page.setViewportSize({ width: 350, height: 600 });
      host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('-1'));
      host.sendToPropertyInspector(MUTE, CONTEXT, controllersMessage([['default', texts.ctlThisComputer, '192.168.1.20:1702', -1],
        ['hall-b', 'Hall B', '192.168.1.21:1702', 0]]));
      await waitForDot(page, 'hall-b', 'connected');
      await page.click('#controllerSection details.advanced > summary');
      await fill(page, { ctlPort: '70000' });
      await page.click('#ctlConnect');
      assert.equal(await page.textContent('#ctlPortError'), texts.errPort, language);
      sticking.push(...(await overflowing(page)).map((o) => `${language} ${o}`));
      const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
      const file = path.join(REPO, 'plugin', 'docs', `settings-page-${language}.png`);
      await page.screenshot({ path: file, clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
      assert.ok(fs.statSync(file).size > 0);
      await close();
    }
    assert.deepEqual(sticking, []);
  });

  it('renders the open section (screenshot for the README)', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, { controller: {
      host: '192.168.1.20', port: 1702, username: 'operator', password: 'x' } });
    await page.setViewportSize({ width: 350, height: 600 });
    host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('0'));
    await page.click('#controllerSection details.advanced > summary');
    await page.click('#ctlConnect');
    await nthSent(host, 'getGlobalSettings', 2);
    host.send(globalSettings({ controller: { host: '192.168.1.20', port: 1702, username: 'operator', password: 'x' } }));
    await waitForText(page, '#ctlResult', EN.ctlConnected.replace('{address}', '192.168.1.20:1702'));
    const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
    await page.screenshot({ path: CONTROLLER_SHOT, clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
    assert.ok(fs.statSync(CONTROLLER_SHOT).size > 0);
    await close();
  });
});

// ---- several controllers ------------------------------------------------------

const PAUSE = 'net.quorvel.zentriq.globalpause.sdplugin';
const STOP = 'net.quorvel.zentriq.globalstop.sdplugin';
const OUTPUTOPEN = 'net.quorvel.zentriq.outputopen.sdplugin';
const OUTPUTCLOSE = 'net.quorvel.zentriq.outputcolose.sdplugin';
const DIALTURNPAGE = 'net.quorvel.zentriq.dialturnpage.sdplugin';
const DIALPREPLAN = 'net.quorvel.zentriq.dialpreplan.sdplugin';
const LIST_SHOT = path.join(REPO, 'plugin', 'docs', 'controllers-list.png');
const PICKER_SHOT = path.join(REPO, 'plugin', 'docs', 'key-page-picker.png');

const HALL_B = { id: 'hall-b', name: 'Hall B', host: '192.168.1.20', port: 1702, username: 'op', password: 'pw-b' };
const FOYER = { id: 'foyer', name: 'Foyer', host: 'foyer-pc', port: 1800 };
const THREE = { controller: { host: '127.0.0.1', port: 1702 }, controllers: [HALL_B, FOYER] };

// What the plugin reports: [id, name, address, status] rows.
function controllersMessage(rows, target = 'default', configured = true) {
  return { ZentriqMsg: 'controllers', target, configured,
    controllers: rows.map(([id, name, address, status]) => ({ id, name, address, status })) };
}

const THREE_UP = controllersMessage([['default', 'This computer', '127.0.0.1:1702', 0],
  ['hall-b', 'Hall B', '192.168.1.20:1702', 0], ['foyer', 'Foyer', 'foyer-pc:1800', -1]]);

// [id, name, address, dot] per entry of the list; dot is null while hidden.
function listRows(page) {
  return page.$$eval('#ctlList .ctl-item[data-id]:not([data-id=""])', (items) => items.map((i) => {
    const dot = i.querySelector('.dot');
    return [i.dataset.id, i.querySelector('.ctl-name span').textContent, i.querySelector('.ctl-address').textContent,
      dot.hidden ? null : dot.dataset.status];
  }));
}

function waitForDot(page, id, status) {
  return page.waitForFunction(([i, s]) => {
    const dot = document.querySelector(`#ctlList .ctl-item[data-id="${i}"] .dot`);
    return dot && !dot.hidden && dot.dataset.status === s;
  }, [id, status], WAIT);
}

// [text, value] of the picker's options.
function pickerOptions(page) {
  return page.$$eval('#target option', (o) => o.map((x) => [x.text, x.value]));
}

function waitForPicker(page, shown) {
  return page.waitForFunction((s) => document.querySelector('#targetRow').hidden !== s, shown, WAIT);
}

// Answers the page's next read of the global settings with these.
async function answerRead(host, n, settings) {
  await nthSent(host, 'getGlobalSettings', n);
  host.send(globalSettings(settings));
}

describe('controllers', () => {
  it('lists the controllers of the global settings, default first, with the plugin\'s live dots', LIMIT, async (t) => {
    for (const language of ['en', 'zh_CN']) {
      const texts = TEXTS[language];
      const marked = { id: 'markup', name: '<img src=x onerror="window.__injected=1">', host: '10.0.0.9', port: 1702 };
      // Entries the plugin cannot use are not listed.
      const stored = { ...THREE, controllers: [HALL_B, null, 'x', { id: 'default', host: 'a' }, { id: 'bad id', host: 'b' },
        { name: 'no id' }, FOYER, { ...HALL_B, name: 'Second hall-b' }, marked] };
      const { host, page, close } = await openWithGlobal(t, stored, { language, edit: null });
      assert.deepEqual(await listRows(page), [
        ['default', texts.ctlThisComputer, '127.0.0.1:1702', null],
        ['hall-b', 'Hall B', '192.168.1.20:1702', null],
        ['foyer', 'Foyer', 'foyer-pc:1800', null],
        ['markup', marked.name, '10.0.0.9:1702', null],
      ], language);
      assert.equal(await page.textContent('#ctlList .ctl-item[data-id="default"] .ctl-tag'), texts.ctlDefault);
      assert.equal(await page.$$eval('#ctlList img', (n) => n.length), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      assert.equal(await page.isVisible('#ctlList .ctl-item[data-id="default"] [data-act="remove"]'), false,
        'the default cannot be removed');
      assert.equal(await page.textContent('#ctlList .ctl-item[data-id="foyer"] [data-act="edit"]'), texts.ctlEdit);

      host.sendToPropertyInspector(MUTE, CONTEXT, THREE_UP);
      await waitForDot(page, 'foyer', 'offline');
      assert.deepEqual((await listRows(page)).map((r) => r[3]), ['connected', 'connected', 'offline', null], language);
      host.sendToPropertyInspector(MUTE, CONTEXT, controllersMessage([['default', 'x', 'x', -1],
        ['hall-b', 'x', 'x', -1], ['foyer', 'x', 'x', 0]]));
      await waitForDot(page, 'foyer', 'connected');
      assert.deepEqual((await listRows(page)).map((r) => r[3]), ['offline', 'offline', 'connected', null], language);
      await close();
    }
  });

  it('adds a controller under a checked id, merged over what another page saved meanwhile', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, THREE, { edit: null });
    await page.click('#ctlAdd');
    assert.equal(await page.isVisible('#ctlId'), true);
    assert.equal(await page.inputValue('#ctlId'), 'controller', 'a suggestion before any name');
    for (const [name, id] of [['Hall C', 'hall-c'], ['  Hall B  ', 'hall-b-2'], ['大厅', 'controller']]) {
      await page.fill('#ctlName', name);
      assert.equal(await page.inputValue('#ctlId'), id, `suggested for ${name}`);
    }
    const cases = [
      ['ctlId', '', 'ctlIdError', EN.errIdChars],
      ['ctlId', 'hall c', 'ctlIdError', EN.errIdChars],
      ['ctlId', 'hall.c', 'ctlIdError', EN.errIdChars],
      ['ctlId', '*', 'ctlIdError', EN.errIdChars],
      ['ctlId', 'c'.repeat(33), 'ctlIdError', EN.errIdChars],
      ['ctlId', 'default', 'ctlIdError', EN.errIdDefault],
      ['ctlId', 'hall-b', 'ctlIdError', EN.errIdTaken],
      ['ctlName', 'n'.repeat(33), 'ctlNameError', EN.errNameLong],
      ['ctlHost', 'ws://10.0.0.5', 'ctlHostError', EN.errHostScheme],
    ];
    for (const [field, value, error, text] of cases) {
      const name = `${field}=${JSON.stringify(value)}`;
      await fill(page, { ctlName: 'Hall C', ctlId: 'hall-c', ctlHost: '192.168.1.40' });
      await fill(page, { [field]: value });
      await page.click('#ctlConnect');
      assert.equal(await page.textContent(`#${error}`), text, name);
      assert.equal(await page.getAttribute(`#${field}`, 'aria-invalid'), 'true', name);
    }
    assert.equal(sentEvents(host, 'getGlobalSettings').length, 1, 'nothing is read for a bad entry');

    // Another page added "lobby" meanwhile: the fresh read says the id is taken.
    const lobby = { id: 'lobby', host: '192.168.1.50', port: 1702 };
    await fill(page, { ctlName: 'Lobby', ctlId: 'lobby', ctlHost: '192.168.1.40', ctlPassword: 'pw-c' });
    await page.click('#ctlConnect');
    await answerRead(host, 2, { ...THREE, controllers: [HALL_B, FOYER, lobby] });
    await waitForText(page, '#ctlIdError', EN.errIdTaken);
    assert.deepEqual(sentEvents(host, 'setGlobalSettings'), []);

    await fill(page, { ctlName: 'Hall C', ctlId: 'hall-c' });
    await page.click('#ctlConnect');
    // Meanwhile another page renamed hall-b, removed foyer and saved a member of its own.
    const renamed = { ...HALL_B, name: 'Hall B north' };
    await answerRead(host, 3, { ...THREE, theme: 'dark', controllers: [renamed, lobby] });
    const saved = await nthSent(host, 'setGlobalSettings', 1);
    assert.deepEqual(saved, { event: 'setGlobalSettings', context: CONTEXT, payload: { ...THREE, theme: 'dark',
      controllers: [renamed, lobby, { id: 'hall-c', name: 'Hall C', host: '192.168.1.40', port: 1702, password: 'pw-c' }] } });
    assert.deepEqual((await nthSent(host, 'sendToPlugin', 1)).payload, { controllerLink: 'report' });
    // The new entry is now edited like any other: its id is fixed.
    assert.equal(await page.isVisible('#ctlId'), false);
    assert.equal(await page.inputValue('#ctlPassword'), '');
    assert.deepEqual((await listRows(page)).map((r) => r[1]), ['This computer', 'Hall B north', 'lobby', 'Hall C']);
    await close();
  });

  it('refuses a seventeenth controller', LIMIT, async (t) => {
    const full = Array.from({ length: 16 }, (_, i) => ({ id: `c${i}`, host: `10.0.0.${i + 1}`, port: 1702 }));
    const { host, page, close } = await openWithGlobal(t, { controllers: full.slice(0, 15) }, { edit: null });
    await page.click('#ctlAdd');
    await fill(page, { ctlName: 'Last', ctlHost: '10.0.1.1' });
    await page.click('#ctlConnect');
    // Another page took the sixteenth place meanwhile.
    await answerRead(host, 2, { controllers: full });
    await waitForText(page, '#ctlResult', EN.errTooMany);
    assert.deepEqual(sentEvents(host, 'setGlobalSettings'), []);
    await page.click('#ctlClose');
    assert.equal(await page.isDisabled('#ctlAdd'), true);
    await close();
  });

  it('edits and removes entries by id, keeping what another page changed and the saved passwords', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, THREE, { edit: 'hall-b' });
    host.sendToPropertyInspector(MUTE, CONTEXT, THREE_UP);
    assert.deepEqual(await Promise.all(['ctlName', 'ctlHost', 'ctlPort', 'ctlUser', 'ctlPassword']
      .map((id) => page.inputValue(`#${id}`))), ['Hall B', '192.168.1.20', '1702', 'op', '']);
    assert.equal(await page.getAttribute('#ctlPassword', 'placeholder'), EN.ctlPasswordSaved);
    assert.equal(await page.isVisible('#ctlId'), false, 'an id cannot change');

    await fill(page, { ctlName: 'Hall B south', ctlHost: '192.168.1.21' });
    await page.click('#ctlConnect');
    const foyerMoved = { ...FOYER, host: 'foyer-2' };
    const lobby = { id: 'lobby', host: '192.168.1.50', port: 1702 };
    await answerRead(host, 2, { ...THREE, controllers: [{ ...HALL_B, future: 1 }, foyerMoved, lobby] });
    const saved = await nthSent(host, 'setGlobalSettings', 1);
    assert.deepEqual(saved.payload, { ...THREE, controllers: [
      { ...HALL_B, name: 'Hall B south', host: '192.168.1.21', future: 1 }, foyerMoved, lobby] });

    // The key's own controller is the default: the list answers for hall-b.
    await waitForText(page, '#ctlResult', EN.ctlConnecting);
    host.sendToPropertyInspector(MUTE, CONTEXT, controllersMessage([['default', 'x', 'x', 0], ['hall-b', 'x', 'x', -1]]));
    await waitForText(page, '#ctlResult', EN.ctlNotYet.replace('{address}', '192.168.1.21:1702'));
    host.sendToPropertyInspector(MUTE, CONTEXT, controllersMessage([['default', 'x', 'x', 0], ['hall-b', 'x', 'x', 0]]));
    await waitForText(page, '#ctlResult', EN.ctlConnected.replace('{address}', '192.168.1.21:1702'));

    // Remove asks for a second click.
    const remove = '#ctlList .ctl-item[data-id="foyer"] [data-act="remove"]';
    await page.click(remove);
    assert.equal(await page.textContent(remove), EN.ctlRemoveConfirm);
    assert.equal(sentEvents(host, 'getGlobalSettings').length, 2);
    await page.click(remove);
    const renamed = { ...HALL_B, name: 'Renamed elsewhere' };
    await answerRead(host, 3, { ...THREE, controllers: [renamed, foyerMoved, lobby] });
    const removed = await nthSent(host, 'setGlobalSettings', 2);
    assert.deepEqual(removed.payload, { ...THREE, controllers: [renamed, lobby] });
    assert.deepEqual((await listRows(page)).map((r) => r[0]), ['default', 'hall-b', 'lobby']);
    await close();
  });
});

describe('controller picker', () => {
  it('appears with a choice to make and offers "All controllers" to the actions that take it', LIMIT, async (t) => {
    const cases = [[PLAY, true], [PAUSE, true], [STOP, true], [MUTE, true], [TURNPAGE, true], [BLACKSCREEN, true],
      [OUTPUTOPEN, true], [OUTPUTCLOSE, true], [VOLUME, false], [PREPLAN, false], [LINK, false],
      [DIALVOLUME, false], [DIALTURNPAGE, false], [DIALPREPLAN, false]];
    const names = [['This computer', 'default'], ['Hall B', 'hall-b'], ['Foyer', 'foyer']];
    for (const [action, all] of cases) {
      const { host, page, close } = await openInspector(t, { action });
      host.sendToPropertyInspector(action, CONTEXT, controllersMessage([['default', 'This computer', '127.0.0.1:1702', 0]]));
      await page.waitForFunction(() => document.querySelectorAll('#target option').length > 0, null, WAIT);
      assert.equal(await page.isVisible('#targetRow'), false, `${action}: one controller, no choice`);
      host.sendToPropertyInspector(action, CONTEXT, THREE_UP);
      await waitForPicker(page, true);
      assert.deepEqual(await pickerOptions(page), all ? [...names, [EN.targetAll, '*']] : names, action);
      assert.equal(await page.inputValue('#target'), 'default', action);
      // The picker comes first, above the key's own rows.
      const first = await page.$$eval('.row[id]', (rows) => rows.filter((r) => !r.hidden)[0].id);
      assert.equal(first, 'targetRow', action);
      await close();
    }
  });

  it('falls back to the global settings for its choices when the plugin sends no list', LIMIT, async (t) => {
    const { page, close } = await openWithGlobal(t, THREE, { edit: null, language: 'zh_CN' });
    await waitForPicker(page, true);
    assert.deepEqual(await pickerOptions(page), [[TEXTS.zh_CN.ctlThisComputer, 'default'], ['Hall B', 'hall-b'],
      ['Foyer', 'foyer'], [TEXTS.zh_CN.targetAll, '*']]);
    assert.equal(await page.textContent('label[for="target"]'), TEXTS.zh_CN.controller);
    await close();
  });

  it('saves the chosen controller in the key settings, keeping the other members', LIMIT, async (t) => {
    const cases = [
      { action: VOLUME, settings: { volumevalue: '1' }, choose: 'hall-b', saved: { volumevalue: '1', controller: 'hall-b' } },
      { action: VOLUME, settings: { volumevalue: '1', controller: 'hall-b' }, choose: 'default', saved: { volumevalue: '1' } },
      { action: TURNPAGE, settings: { GlobalTurnPageselect: '1', kept: 'x' }, choose: '*',
        saved: { GlobalTurnPageselect: '1', kept: 'x', controller: '*' } },
    ];
    for (const c of cases) {
      const name = `${c.action} ${c.choose}`;
      const { host, page, close } = await openInspector(t, { action: c.action, settings: c.settings });
      host.sendToPropertyInspector(c.action, CONTEXT, THREE_UP);
      await waitForPicker(page, true);
      await page.selectOption('#target', c.choose);
      assert.deepEqual(await settingsSent(host), { event: 'setSettings', context: CONTEXT, payload: c.saved }, name);
      await close();
    }
  });

  it('says when the key\'s controller is not configured, in both languages', LIMIT, async (t) => {
    const oneOnly = controllersMessage([['default', 'This computer', '127.0.0.1:1702', 0]]);
    const cases = [
      { language: 'en', action: MUTE, target: 'hall-x', list: oneOnly,
        option: 'hall-x (not configured)', text: EN.notConfigured.replace('{id}', 'hall-x') },
      { language: 'zh_CN', action: MUTE, target: 'hall-x', list: THREE_UP,
        option: TEXTS.zh_CN.targetUnknown.replace('{id}', 'hall-x'), text: TEXTS.zh_CN.notConfigured.replace('{id}', 'hall-x') },
      { language: 'en', action: VOLUME, target: '*', list: THREE_UP, option: EN.targetAllUnsupported, text: EN.allNotSupported },
    ];
    for (const c of cases) {
      const name = `${c.language} ${c.action} ${c.target}`;
      const { host, page, close } = await openInspector(t, { action: c.action, language: c.language,
        settings: { controller: c.target } });
      host.sendToPropertyInspector(c.action, CONTEXT, { ...c.list, target: c.target, configured: false });
      // Even with one controller the picker shows, to let the user correct the key.
      await waitForPicker(page, true);
      await waitForText(page, '#controllerStatusText', c.text);
      assert.equal(await page.getAttribute('#controllerStatus', 'data-state'), 'unconfigured', name);
      assert.equal(await page.$eval('#target', (s) => s.selectedOptions[0].text), c.option, name);
      assert.equal(await page.inputValue('#target'), c.target, name);
      // Choosing a configured one shows that controller's link.
      await page.selectOption('#target', 'default');
      await waitForText(page, '#controllerStatusText', TEXTS[c.language].linkConnected);
      assert.deepEqual((await settingsSent(host)).payload, {}, name);
      await close();
    }
  });

  it('empties the pre-plan list when the controller changes and fills it from the next library', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: PREPLAN, settings: { planIdentifier: 'p2' } });
    host.sendToPropertyInspector(PREPLAN, CONTEXT, THREE_UP);
    host.sendToPropertyInspector(PREPLAN, CONTEXT, LIBRARY);
    await waitForPlanCount(page, 4);
    await waitForPicker(page, true);
    await page.selectOption('#target', 'hall-b');
    assert.deepEqual((await settingsSent(host)).payload, { planIdentifier: 'p2', controller: 'hall-b' });
    await waitForText(page, '#plan option', EN.libraryWaiting);
    assert.equal(await page.isDisabled('#plan'), true);
    host.sendToPropertyInspector(PREPLAN, CONTEXT, mediaLibs([planGroup([entry('Hall B', [['b1', 'Intro'], ['p2', 'Keynote B']])])]));
    await waitForPlanCount(page, 2);
    assert.deepEqual(await planList(page), [['Hall B', [['Intro', 'b1'], ['Keynote B', 'p2']]]]);
    assert.equal(await page.inputValue('#plan'), 'p2');
    await close();
  });
});

describe('screenshots of several controllers', () => {
  async function shoot(page, file) {
    const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
    await page.screenshot({ path: file, clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
    assert.ok(fs.statSync(file).size > 0);
  }

  it('renders the list of controllers, one of them offline (for the README)', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, { controller: { host: '127.0.0.1', port: 1702 },
      controllers: [{ id: 'hall-b', name: 'Hall B', host: '192.168.1.20', port: 1702 },
        { id: 'foyer', name: 'Foyer', host: 'foyer-pc', port: 1800 }] }, { edit: null });
    host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('0'));
    host.sendToPropertyInspector(MUTE, CONTEXT, THREE_UP);
    await waitForDot(page, 'foyer', 'offline');
    await page.setViewportSize({ width: 350, height: 600 });
    await shoot(page, LIST_SHOT);
    await close();
  });

  it('renders a black-screen key aimed at all controllers (for the README)', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: BLACKSCREEN, settings: { controller: '*' } });
    host.sendToPropertyInspector(BLACKSCREEN, CONTEXT, { ...THREE_UP, target: '*' });
    host.sendToPropertyInspector(BLACKSCREEN, CONTEXT, linkStatus('0'));
    await waitForPicker(page, true);
    await waitForText(page, '#controllerStatusText', EN.linkConnected);
    assert.equal(await page.$eval('#target', (s) => s.selectedOptions[0].text), EN.targetAll);
    await shoot(page, PICKER_SHOT);
    await close();
  });
});

// ---- the Diagnostics section ----------------------------------------------------

const DIAG_SHOTS = Object.fromEntries(LANGUAGES.map((l) => [l, path.join(REPO, 'plugin', 'docs', `diagnostics-section-${l}.png`)]));
// The pages' clock in these tests: 18:16:05 in the browser's zone (UTC+8).
const NOW = '2026-12-17T10:16:05.000Z';
const SECRET = 'pw-Hall-B-7731';
const STORED = { controller: { host: '127.0.0.1', port: 1702 }, controllers: [
  { id: 'hall-b', name: 'Hall B', host: '192.168.1.20', port: 1702, username: 'op', password: SECRET }] };
const LOG_FILE = 'C:\\Users\\op\\AppData\\Roaming\\Elgato\\StreamDeck\\logs\\zentriq-plugin.log';

// [at, controller, event, reason, detail]
const EVENTS = [
  ['2026-12-17T08:59:40.210Z', 'default', 'failed', 'rejected', '403'],
  ['2026-12-17T09:00:02.884Z', 'default', 'connected', '', ''],
  ['2026-12-17T09:02:09.950Z', 'default', 'lost', 'silent', ''],
  ['2026-12-17T09:02:11.480Z', 'default', 'connected', '', ''],
  ['2026-12-17T09:40:12.006Z', 'default', 'alive', '', ''],
  ['2026-12-17T10:15:52.007Z', 'hall-b', 'lost', 'closed', '1001'],
  ['2026-12-17T10:15:54.031Z', 'hall-b', 'failed', 'refused', ''],
  ['2026-12-17T10:15:56.052Z', 'hall-b', 'failed', 'refused', ''],
  ['2026-12-17T10:15:58.312Z', 'hall-b', 'failed', 'refused', ''],
];

const LOG = [
  '2026-12-17T08:59:40.210Z INFO  link[default] attempt failed: rejected (403)',
  '2026-12-17T09:00:02.884Z INFO  link[default] connected to 127.0.0.1:1702 in 12 ms',
  '2026-12-17T09:02:09.950Z INFO  link[default] lost: silent',
  '2026-12-17T09:02:11.480Z INFO  link[default] connected to 127.0.0.1:1702 in 14 ms',
  '2026-12-17T10:15:52.007Z INFO  link[hall-b] lost: closed (1001)',
  '2026-12-17T10:15:54.031Z INFO  link[hall-b] attempt failed: refused',
];

// What the plugin answers; its controller entries may carry more than the
// page shows, a password among them.
const DIAGNOSTICS = { diagnostics: {
  version: '1.0.0.0',
  logFile: LOG_FILE,
  controllers: [
    { id: 'default', name: 'This computer', address: '127.0.0.1:1702', status: 'connected',
      since: '2026-12-17T09:02:11.480Z', attempts: 0,
      lastFailure: { reason: 'silent', detail: '', at: '2026-12-17T09:02:09.950Z' } },
    { id: 'hall-b', name: 'Hall B', address: '192.168.1.20:1702', status: 'offline',
      since: '2026-12-17T10:15:52.007Z', attempts: 3, username: 'op', password: SECRET,
      lastFailure: { reason: 'refused', detail: '', at: '2026-12-17T10:15:58.312Z' } },
  ],
  events: EVENTS.map(([at, controller, event, reason, detail]) => ({ at, controller, event, reason, detail })),
  log: LOG,
} };

const REPORT = [
  'Zentriq plugin diagnostics report',
  'Created: 2026-12-17T10:16:05.000Z',
  'Stream Deck application: 6.9.0 (windows)',
  'Plugin version: 1.0.0.0',
  `Log file: ${LOG_FILE}`,
  '',
  'Controllers',
  '  default "This computer" 127.0.0.1:1702: connected since 2026-12-17T09:02:11.480Z, 0 failed attempts since the ' +
    'last success, last failure: silent at 2026-12-17T09:02:09.950Z',
  '  hall-b "Hall B" 192.168.1.20:1702: offline since 2026-12-17T10:15:52.007Z, 3 failed attempts since the ' +
    'last success, last failure: refused at 2026-12-17T10:15:58.312Z',
  '',
  'Recent link events (oldest first)',
  '  2026-12-17T08:59:40.210Z default failed rejected (403)',
  '  2026-12-17T09:00:02.884Z default connected',
  '  2026-12-17T09:02:09.950Z default lost silent',
  '  2026-12-17T09:02:11.480Z default connected',
  '  2026-12-17T09:40:12.006Z default alive',
  '  2026-12-17T10:15:52.007Z hall-b lost closed (1001)',
  '  2026-12-17T10:15:54.031Z hall-b failed refused',
  '  2026-12-17T10:15:56.052Z hall-b failed refused',
  '  2026-12-17T10:15:58.312Z hall-b failed refused',
  '',
  'Last log lines (oldest first)',
  ...LOG,
  '',
].join('\n');

function linkReason(controller, reason, detail = '', at = '2026-12-17T10:15:58.312Z') {
  return { linkReason: { controller, reason, detail, at } };
}

function diagRequests(host) {
  return host.messages.filter((m) => m.event === 'sendToPlugin' && m.payload && m.payload.diagnostics !== undefined);
}

function waitForDiagRequests(host, n) {
  return host.waitFor(() => (diagRequests(host).length >= n ? true : undefined), `diagnostics request #${n}`);
}

// Opens a page on a fixed clock, answers its read of the global settings and
// opens the Diagnostics section.
async function openDiagnostics(t, { action = MUTE, settings = {}, language = 'en', global = STORED } = {}) {
  const opened = await openInspector(t, { action, settings, language });
  await opened.page.clock.setFixedTime(new Date(NOW));
  await opened.host.waitForMessage((m) => m.event === 'getGlobalSettings', 'getGlobalSettings');
  opened.host.send(globalSettings(global));
  await opened.page.waitForSelector('#controllerSection[data-loaded="true"]', { state: 'attached', ...WAIT });
  await opened.page.click('#diagSection > summary');
  await waitForDiagRequests(opened.host, 1);
  return opened;
}

// What the section shows: per controller [id, dot, name, id tag, address,
// ...lines], per event row its cells (newest first).
function diagView(page) {
  return page.evaluate(() => ({
    version: document.querySelector('#diagVersion').textContent,
    logFile: document.querySelector('#diagLogFile').textContent,
    controllers: [...document.querySelectorAll('#diagControllers .diag-ctl')].map((c) => [c.dataset.id,
      c.querySelector('.dot').dataset.status,
      ...[...c.querySelectorAll('.ctl-name span, .ctl-address, .diag-line')].map((n) => n.textContent)]),
    events: [...document.querySelectorAll('#diagEvents tr')].map((r) => [...r.cells].map((c) => c.textContent)),
    noEvents: !document.querySelector('#diagNoEvents').hidden,
  }));
}

function waitForVersion(page, version) {
  return waitForText(page, '#diagVersion', version);
}

// Makes the page's ways to the clipboard behave as a case says and records
// what reaches it: api 'resolves', 'rejects' or 'absent'; command true when
// document.execCommand('copy') succeeds.
function stubClipboard(page, { api, command }) {
  return page.evaluate(([how, works]) => {
    window.__copied = [];
    const clipboard = how === 'absent' ? undefined : { writeText: (text) => {
      if (how === 'rejects') return Promise.reject(new Error('not allowed'));
      window.__copied.push(['api', text]);
      return Promise.resolve();
    } };
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: clipboard });
    document.execCommand = (name) => {
      if (!works || name !== 'copy') return false;
      const field = document.activeElement;
      window.__copied.push(['command', field.value.slice(field.selectionStart, field.selectionEnd)]);
      return true;
    };
  }, [api, command]);
}

async function copyReport(page, clipboard = { api: 'resolves', command: false }) {
  await stubClipboard(page, clipboard);
  await page.click('#diagCopy');
  await page.waitForFunction(() => document.querySelector('#diagCopyResult').textContent !== '', null, WAIT);
  return page.evaluate(() => window.__copied);
}

describe('diagnostics section', () => {
  it('is collapsed and asks the plugin while open: at once, every 3 s and after a link status', LIMIT, async (t) => {
    const { host, page, close } = await openInspector(t, { action: MUTE });
    await page.clock.install();
    assert.equal(await page.$eval('#diagSection', (d) => d.open), false);
    assert.equal(await page.isVisible('#diagCopy'), false);
    await page.clock.runFor(10000);
    assert.deepEqual(diagRequests(host), [], 'nothing is asked while closed');

    await page.click('#diagSection > summary');
    await waitForDiagRequests(host, 1);
    assert.deepEqual(diagRequests(host)[0], { event: 'sendToPlugin', action: MUTE, context: CONTEXT,
      payload: { diagnostics: 'request' } });
    await page.clock.runFor(3000);
    await waitForDiagRequests(host, 2);
    host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('-1'));
    await waitForDiagRequests(host, 3);

    await page.click('#diagSection > summary');
    await page.clock.runFor(10000);
    host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('0'));
    await waitForText(page, '#controllerStatusText', EN.linkConnected);
    // Messages keep their order: anything asked while closed would come before this.
    await page.click('#diagSection > summary');
    await waitForDiagRequests(host, 4);
    assert.equal(diagRequests(host).length, 4);
    await close();
  });

  it('shows each controller\'s link, the recent events, the version and the log file', LIMIT, async (t) => {
    const { host, page, close } = await openDiagnostics(t);
    assert.equal(await page.textContent('#diagWaiting'), EN.linkWaiting);
    assert.equal(await page.isVisible('#diagWaiting'), true);
    host.sendToPropertyInspector(MUTE, CONTEXT, DIAGNOSTICS);
    await waitForVersion(page, '1.0.0.0');
    assert.equal(await page.isVisible('#diagWaiting'), false);
    assert.deepEqual(await diagView(page), {
      version: '1.0.0.0',
      logFile: LOG_FILE,
      controllers: [
        ['default', 'connected', 'This computer', 'default', '127.0.0.1:1702', 'Connected since 17:02:11',
          'Last failure: silent at 17:02:09'],
        ['hall-b', 'offline', 'Hall B', 'hall-b', '192.168.1.20:1702', 'Offline since 18:15:52',
          '3 failed attempts since the last success', 'Last failure: refused at 18:15:58'],
      ],
      events: [
        ['18:15:58', 'Hall B', 'failed', 'refused'],
        ['18:15:56', 'Hall B', 'failed', 'refused'],
        ['18:15:54', 'Hall B', 'failed', 'refused'],
        ['18:15:52', 'Hall B', 'lost', 'closed (1001)'],
        ['17:40:12', 'This computer', 'alive', ''],
        ['17:02:11', 'This computer', 'connected', ''],
        ['17:02:09', 'This computer', 'lost', 'silent'],
        ['17:00:02', 'This computer', 'connected', ''],
        ['16:59:40', 'This computer', 'failed', 'rejected (403)'],
      ],
      noEvents: false,
    });
    assert.equal((await page.content()).includes(SECRET), false);

    // Another day shows its date; one attempt, no time, no failure, no log file.
    host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: { version: '1.0.1.0', logFile: '', events: [],
      controllers: [
        { id: 'foyer', name: 'Foyer', address: 'foyer-pc:1800', status: 'offline', since: '2026-12-15T23:40:00.000Z',
          attempts: 1, lastFailure: { reason: 'unreachable', detail: '', at: '2026-12-15T23:40:00.000Z' } },
        { id: 'lab', address: '10.0.0.7:1702', status: 'connected', since: '', attempts: 0, lastFailure: null },
      ] } });
    await waitForVersion(page, '1.0.1.0');
    assert.deepEqual(await diagView(page), {
      version: '1.0.1.0',
      logFile: EN.diagNoLogFile,
      controllers: [
        ['foyer', 'offline', 'Foyer', 'foyer', 'foyer-pc:1800', 'Offline since 2026-12-16 07:40:00',
          '1 failed attempt since the last success', 'Last failure: no route at 2026-12-16 07:40:00'],
        ['lab', 'connected', 'lab', 'lab', '10.0.0.7:1702', 'Connected'],
      ],
      events: [],
      noEvents: true,
    });
    await close();
  });

  it('says beside a link that is down why, and forgets it when the link is up', LIMIT, async (t) => {
    const { host, page, close } = await openDiagnostics(t);
    const why = '#controllerStatusWhy';
    // [reason, detail, shown]
    const cases = [
      ['refused', '', 'refused'], ['unreachable', '', 'no route'], ['timeout', '', 'timeout'],
      ['rejected', '403', 'rejected (403)'], ['closed', '1001', 'closed (1001)'], ['reset', '', 'reset'],
      ['silent', '', 'silent'], ['wake', '', 'no wake'], ['switched', '', 'switched'],
      ['endsEvery', '1008', 'ends every\nconnection (1008)'],
      ['tooLarge', '', 'too large'],
      // A reason from a newer plugin is shown as it came.
      ['gremlins', '', 'gremlins'],
    ];
    for (const [reason, detail, shown] of cases) {
      host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('-1'));
      host.sendToPropertyInspector(MUTE, CONTEXT, linkReason('default', reason, detail));
      await waitForText(page, why, `${shown} at 18:15:58`);
      assert.equal(await page.textContent('#controllerStatusText'), EN.linkRetrying, reason);
      assert.equal(await page.textContent('#linkWhy'), `${shown} at 18:15:58`, reason);
    }

    // Another controller's reason, and reasons of the wrong shape, leave it as it is.
    const ignored = [linkReason('hall-b', 'timeout'), { linkReason: 'refused' }, { linkReason: null },
      { linkReason: { controller: 'default', reason: 5 } }, { linkReason: { controller: 'default' } },
      { linkReason: [] }, linkReason('', 'refused')];
    const sync = async (version) => {
      host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: { version } });
      await waitForVersion(page, version);
    };
    for (const payload of ignored) host.sendToPropertyInspector(MUTE, CONTEXT, payload);
    await sync('sync-1');
    assert.equal(await page.textContent(why), 'gremlins at 18:15:58');
    // A reason without a time still says what it was.
    host.sendToPropertyInspector(MUTE, CONTEXT, linkReason('default', 'timeout', '', 'not a time'));
    await waitForText(page, why, 'timeout');

    host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('0'));
    await waitForText(page, '#controllerStatusText', EN.linkConnected);
    assert.equal(await page.textContent(why), '');
    assert.equal(await page.isVisible(why), false);
    // A late reason does not bring it back while the link is up.
    host.sendToPropertyInspector(MUTE, CONTEXT, linkReason('default', 'refused'));
    await sync('sync-2');
    assert.equal(await page.textContent(why), '');
    await close();
  });

  it('copies an English report of the controllers, events and log lines, never a password', LIMIT, async (t) => {
    const { host, page, close } = await openDiagnostics(t);
    host.sendToPropertyInspector(MUTE, CONTEXT, DIAGNOSTICS);
    await waitForVersion(page, '1.0.0.0');
    // Whichever way to the clipboard works; by hand when none does.
    const cases = [
      { api: 'resolves', command: false, via: 'api' },
      { api: 'absent', command: true, via: 'command' },
      { api: 'rejects', command: true, via: 'command' },
      { api: 'rejects', command: false, via: null },
    ];
    for (const c of cases) {
      const name = `clipboard ${c.api}, execCommand ${c.command ? 'works' : 'fails'}`;
      const copied = await copyReport(page, c);
      if (c.via) {
        assert.deepEqual(copied, [[c.via, REPORT]], name);
        assert.equal(await page.textContent('#diagCopyResult'), EN.diagCopied, name);
        assert.equal(await page.isVisible('#diagManual'), false, name);
      } else {
        assert.deepEqual(copied, [], name);
        assert.equal(await page.textContent('#diagCopyResult'), EN.diagCopyManual, name);
        assert.equal(await page.isVisible('#diagManual'), true, name);
        assert.equal(await page.inputValue('#diagManual'), REPORT, name);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'diagManual', name);
      }
    }
    assert.equal(REPORT.includes(SECRET), false);

    // Should a log line ever carry a saved password, the report masks it.
    host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: { ...DIAGNOSTICS.diagnostics, version: '1.0.0.1',
      log: [...LOG, `2026-12-17T10:16:00.000Z DEBUG link[hall-b] log-in as op/${SECRET}`] } });
    await waitForVersion(page, '1.0.0.1');
    const [[, report]] = await copyReport(page);
    assert.equal(report.includes(SECRET), false);
    assert.ok(report.endsWith('2026-12-17T10:16:00.000Z DEBUG link[hall-b] log-in as op/***\n'));
    await close();
  });

  it('speaks Chinese in a Chinese page, but copies the report in English', LIMIT, async (t) => {
    const zh = TEXTS.zh_CN;
    const { host, page, close } = await openDiagnostics(t, { language: 'zh_CN' });
    host.sendToPropertyInspector(MUTE, CONTEXT, DIAGNOSTICS);
    await waitForVersion(page, '1.0.0.0');
    assert.equal(await page.textContent('#diagSection > summary'), zh.diagTitle);
    assert.equal(await page.textContent('#diagCopy'), zh.diagCopy);
    assert.deepEqual(await page.$$eval('#diagSection .diag-head, #diagSection .diag-fact .label, #diagSection th',
      (n) => n.map((x) => x.textContent)),
    [zh.diagVersion, zh.diagLogFile, zh.diagControllers, zh.diagEvents, zh.diagTime, zh.controller, zh.diagEvent,
      zh.diagReason]);
    const view = await diagView(page);
    assert.deepEqual(view.controllers.map((c) => c.slice(5)), [
      [zh.diagConnectedSince.replace('{time}', '17:02:11'), '上次失败：无响应（17:02:09）'],
      [zh.diagOfflineSince.replace('{time}', '18:15:52'), zh.diagAttempts.replace('{count}', '3'),
        '上次失败：拒绝连接（18:15:58）'],
    ]);
    assert.deepEqual(view.events.map((e) => e.slice(2)), [
      [zh.diagEventFailed, zh.linkReasonRefused], [zh.diagEventFailed, zh.linkReasonRefused],
      [zh.diagEventFailed, zh.linkReasonRefused], [zh.diagEventLost, `${zh.linkReasonClosed} (1001)`],
      [zh.diagEventAlive, ''], [zh.diagEventConnected, ''], [zh.diagEventLost, zh.linkReasonSilent],
      [zh.diagEventConnected, ''], [zh.diagEventFailed, `${zh.linkReasonRejected} (403)`],
    ]);
    host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('-1'));
    host.sendToPropertyInspector(MUTE, CONTEXT, linkReason('default', 'wake'));
    await waitForText(page, '#controllerStatusWhy', `${zh.linkReasonWake}（18:15:58）`);
    assert.equal(await page.textContent('#controllerStatusText'), zh.linkRetrying);
    assert.deepEqual(await copyReport(page), [['api', REPORT]]);
    assert.equal(await page.textContent('#diagCopyResult'), zh.diagCopied);
    await close();
  });

  it('keeps what is valid in malformed diagnostics and shows plugin texts as text', LIMIT, async (t) => {
    const { host, page, close } = await openDiagnostics(t);
    const markup = '<img src=x onerror="window.__injected=1">';
    const many = { events: Array.from({ length: 25 }, (_, i) => ({ at: NOW, controller: 'c', event: `e${i}` })),
      log: Array.from({ length: 300 }, (_, i) => `line ${String(i).padStart(3, '0')}`) };
    const cases = [
      { name: 'members of the wrong types', diagnostics: { version: 7, logFile: {}, controllers: 'x', events: {},
        log: 'x' }, view: { version: '', logFile: EN.diagNoLogFile, controllers: [], events: [], noEvents: true } },
      { name: 'entries of the wrong shapes', diagnostics: { version: 'v2', logFile: 'C:\\log',
        controllers: [null, 5, 'x', [], { id: 5 }, { id: '' },
          { id: 'ok', name: 7, address: 9, status: 'up', since: 12, attempts: -1, lastFailure: { reason: 3 } },
          { id: 'half', attempts: 2.5, lastFailure: 'refused', status: 'offline', since: 'not a time' },
          { id: 'markup', name: markup, lastFailure: { reason: '<b>x</b>', detail: 403, at: 'yesterday' } }],
        events: [null, 7, { event: 5 }, { event: '' }, { at: 5, controller: {}, event: 'lost', reason: [], detail: {} },
          { at: '2026-12-17T10:00:00Z', controller: 'markup', event: '<i>boom</i>', reason: 'gremlins', detail: 7 }],
        log: [null, 5, 'kept'] },
      view: { version: 'v2', logFile: 'C:\\log', noEvents: false,
        controllers: [['ok', '', 'ok', 'ok', ''], ['half', 'offline', 'half', 'half', '', EN.diagOffline],
          ['markup', '', markup, 'markup', '', 'Last failure: <b>x</b> (403)']],
        events: [['18:00:00', markup, '<i>boom</i>', 'gremlins (7)'], ['', '', 'lost', '']] } },
      { name: 'more than the plugin keeps', diagnostics: { version: 'v3', ...many },
        view: { version: 'v3', logFile: EN.diagNoLogFile, controllers: [], noEvents: false,
          events: many.events.slice(5).reverse().map((e) => ['18:16:05', 'c', e.event, '']) } },
    ];
    for (const c of cases) {
      host.sendRaw('{not json');
      for (const junk of [null, 5, 'x', [], true]) host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: junk });
      host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: c.diagnostics });
      await waitForVersion(page, c.diagnostics.version === 7 ? '' : c.diagnostics.version);
      assert.deepEqual(await diagView(page), c.view, c.name);
      // Start the next case from a known state.
      host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: { version: 'between' } });
      await waitForVersion(page, 'between');
    }
    host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: cases[2].diagnostics });
    await waitForVersion(page, 'v3');
    const [[, report]] = await copyReport(page);
    assert.ok(report.endsWith(`Last log lines (oldest first)\n${many.log.slice(100).join('\n')}\n`));
    host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: cases[1].diagnostics });
    await waitForVersion(page, 'v2');
    const [[, shapes]] = await copyReport(page);
    // The report passes times on as the plugin wrote them.
    assert.ok(shapes.includes('\nControllers\n  ok "ok" (no address): status unknown, last failure: none\n' +
      '  half "half" (no address): offline since not a time, last failure: none\n' +
      `  markup ${JSON.stringify(markup)} (no address): status unknown, last failure: <b>x</b> (403) at yesterday\n` +
      '\nRecent link events (oldest first)\n  unknown time (no controller) lost\n' +
      '  2026-12-17T10:00:00Z markup <i>boom</i> gremlins (7)\n'), shapes);
    assert.ok(shapes.endsWith('Last log lines (oldest first)\nkept\n'), shapes);
    assert.equal(await page.$$eval('#diagSection img, #diagSection b, #diagSection i', (n) => n.length), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await close();
  });

  it('renders the open section with a controller away in every language (screenshots for the README)', LIMIT, async (t) => {
    const sticking = [];
    for (const language of LANGUAGES) {
      const { host, page, close } = await openDiagnostics(t, { language, settings: { controller: 'hall-b' } });
      host.sendToPropertyInspector(MUTE, CONTEXT, controllersMessage([['default', 'This computer', '127.0.0.1:1702', 0],
        ['hall-b', 'Hall B', '192.168.1.20:1702', -1]], 'hall-b'));
      host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('-1'));
      host.sendToPropertyInspector(MUTE, CONTEXT, linkReason('hall-b', 'refused'));
      host.sendToPropertyInspector(MUTE, CONTEXT, DIAGNOSTICS);
      await waitForVersion(page, '1.0.0.0');
      await waitForText(page, '#controllerStatusWhy', TEXTS[language].timeAt
        .replace('{what}', TEXTS[language].linkReasonRefused).replace('{time}', '18:15:58'));
      await page.setViewportSize({ width: 350, height: 1000 });
      sticking.push(...(await overflowing(page)).map((o) => `${language} ${o}`));
      const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
      await page.screenshot({ path: DIAG_SHOTS[language], clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
      assert.ok(fs.statSync(DIAG_SHOTS[language]).size > 0);
      await close();
    }
    assert.deepEqual(sticking, []);
  });
});

// ---- main and backup ---------------------------------------------------------------

const PAIRS_SHOTS = { en: path.join(REPO, 'plugin', 'docs', 'controllers-pairs-en.png'),
  zh_CN: path.join(REPO, 'plugin', 'docs', 'controllers-pairs-zh_CN.png') };
const LOBBY = { id: 'lobby', name: 'Lobby', host: '192.168.1.50', port: 1702 };
const PAIRED = { controller: { host: '127.0.0.1', port: 1702 },
  controllers: [{ ...HALL_B, backup: 'foyer' }, LOBBY, FOYER] };
const PAIRED_UP = controllersMessage([['default', 'This computer', '127.0.0.1:1702', 0],
  ['hall-b', 'Hall B', '192.168.1.20:1702', -1], ['lobby', 'Lobby', '192.168.1.50:1702', 0],
  ['foyer', 'Foyer', 'foyer-pc:1800', 0]]);

function backupOptions(page) {
  return page.$$eval('#ctlBackup option', (o) => o.map((x) => [x.text, x.value]));
}

// Types into the backup delay and leaves the field, as the user does.
async function typeDelay(page, typed) {
  await page.fill('#ctlBackupDelay', typed);
  await page.dispatchEvent('#ctlBackupDelay', 'change');
}

describe('main and backup', () => {
  it('lists each backup under its main, tagged, with its own status, nothing sticking out (screenshots for the README)',
    LIMIT, async (t) => {
    const delayed = { ...PAIRED, controllers: [{ ...PAIRED.controllers[0], backupDelayMs: 200 }, LOBBY, FOYER] };
    const sticking = [];
    for (const language of LANGUAGES) {
      const texts = TEXTS[language];
      const { host, page, close } = await openWithGlobal(t, delayed, { edit: null, language });
      host.sendToPropertyInspector(MUTE, CONTEXT, linkStatus('0'));
      host.sendToPropertyInspector(MUTE, CONTEXT, PAIRED_UP);
      await waitForDot(page, 'hall-b', 'offline');
      // The backup (last in the list) comes right under its main.
      assert.deepEqual(await listRows(page), [['default', texts.ctlThisComputer, '127.0.0.1:1702', 'connected'],
        ['hall-b', 'Hall B', '192.168.1.20:1702', 'offline'], ['foyer', 'Foyer', 'foyer-pc:1800', 'connected'],
        ['lobby', 'Lobby', '192.168.1.50:1702', 'connected']]);
      const tags = await page.$$eval('#ctlList .ctl-backup', (n) => n.map((i) => [i.dataset.id,
        i.querySelector('.ctl-tag.backup').textContent, i.querySelector('.ctl-tag.backup').title]));
      assert.deepEqual(tags, [['foyer', texts.ctlBackupTag, texts.ctlBackupOf.replace('{name}', 'Hall B')]]);
      // Tall enough for the whole list around the open fields.
      await page.setViewportSize({ width: 350, height: 760 });
      await editEntry(page, 'hall-b');
      assert.equal(await page.inputValue('#ctlBackup'), 'foyer');
      // The saved delay shows again, with its label and unit.
      assert.equal(await page.isVisible('#ctlBackupDelay'), true);
      assert.equal(await page.inputValue('#ctlBackupDelay'), '200');
      assert.deepEqual(await page.$$eval('#ctlBackupDelayRow label, #ctlBackupDelayRow .unit',
        (n) => n.map((e) => e.textContent)), [texts.ctlBackupDelay, texts.unitMs]);
      sticking.push(...(await overflowing(page)).map((o) => `${language} ${o}`));
      if (PAIRS_SHOTS[language]) {
        const box = await page.$eval('body', (b) => b.getBoundingClientRect().height);
        await page.screenshot({ path: PAIRS_SHOTS[language], clip: { x: 0, y: 0, width: 350, height: Math.ceil(box) } });
        assert.ok(fs.statSync(PAIRS_SHOTS[language]).size > 0);
      }
      await close();
    }
    assert.deepEqual(sticking, []);
  });

  it('asks for the backup delay only while a backup is chosen, clamps it and saves it as a whole number in '
    + 'that controller\'s entry', LIMIT, async (t) => {
    for (const language of ['en', 'zh_CN']) {
      const { host, page, close } = await openWithGlobal(t, PAIRED, { edit: 'lobby', language });
      assert.equal(await page.isHidden('#ctlBackupDelayRow'), true);
      await page.selectOption('#ctlBackup', 'default');
      assert.equal(await page.isVisible('#ctlBackupDelay'), true);
      assert.equal(await page.inputValue('#ctlBackupDelay'), '0');
      // What the field takes is what the plugin would use: 0 to 1000, 0 for
      // anything but a whole number.
      for (const [typed, shown] of [['1500', '1000'], ['-20', '0'], ['250.5', '0'], ['', '0'], ['250', '250']]) {
        await typeDelay(page, typed);
        assert.equal(await page.inputValue('#ctlBackupDelay'), shown, `${language} ${JSON.stringify(typed)}`);
      }
      await page.click('#ctlConnect');
      await answerRead(host, 2, PAIRED);
      const saved = await nthSent(host, 'setGlobalSettings', 1);
      assert.deepEqual(saved.payload.controllers, [{ ...HALL_B, backup: 'foyer' },
        { ...LOBBY, backup: 'default', backupDelayMs: 250 }, FOYER], language);
      assert.deepEqual(saved.payload.controller, PAIRED.controller);
      // A value typed and saved at once (Enter, no change event) is clamped too.
      await page.fill('#ctlBackupDelay', '4000');
      await page.press('#ctlBackupDelay', 'Enter');
      await answerRead(host, 3, saved.payload);
      const clamped = await nthSent(host, 'setGlobalSettings', 2);
      assert.deepEqual(clamped.payload.controllers[1], { ...LOBBY, backup: 'default', backupDelayMs: 1000 }, language);
      await page.waitForFunction(() => document.querySelector('#ctlBackupDelay').value === '1000', null, WAIT);
      // Without a backup the delay is neither asked for nor kept.
      await page.selectOption('#ctlBackup', '');
      assert.equal(await page.isHidden('#ctlBackupDelayRow'), true);
      await page.click('#ctlConnect');
      await answerRead(host, 4, clamped.payload);
      const alone = await nthSent(host, 'setGlobalSettings', 3);
      assert.deepEqual(alone.payload.controllers[1], LOBBY, language);
      await close();
    }
  });

  it('saves the default controller\'s backup delay into "controller", keeping its other members', LIMIT, async (t) => {
    const stored = { ...PAIRED, controller: { ...PAIRED.controller, name: 'Stage', backup: 'lobby', extra: [1] } };
    const { host, page, close } = await openWithGlobal(t, stored, { edit: 'default' });
    assert.equal(await page.inputValue('#ctlBackupDelay'), '0');
    await typeDelay(page, '300');
    await page.click('#ctlConnect');
    await answerRead(host, 2, stored);
    const saved = await nthSent(host, 'setGlobalSettings', 1);
    assert.deepEqual(saved.payload.controller, { ...stored.controller, backupDelayMs: 300 });
    assert.deepEqual(saved.payload.controllers, PAIRED.controllers);
    await close();
  });

  it('shows a saved backup delay as the plugin reads it, and saves it back as a whole number', LIMIT, async (t) => {
    // [saved, shown]: a text holding a whole number, out of range, unreadable.
    const cases = [['400', '400'], [5000, '1000'], [-3, '0'], ['soon', '0'], [12.5, '0']];
    for (const [savedDelay, shown] of cases) {
      const stored = { controllers: [{ ...HALL_B, backup: 'foyer', backupDelayMs: savedDelay }, FOYER] };
      const { host, page, close } = await openWithGlobal(t, stored, { edit: 'hall-b', language: 'zh_CN' });
      assert.equal(await page.inputValue('#ctlBackupDelay'), shown, JSON.stringify(savedDelay));
      await page.click('#ctlConnect');
      await answerRead(host, 2, stored);
      const saved = await nthSent(host, 'setGlobalSettings', 1);
      assert.equal(saved.payload.controllers[0].backupDelayMs, Number(shown), JSON.stringify(savedDelay));
      await close();
    }
  });

  it('offers "None" and every other controller as the backup, and saves the choice', LIMIT, async (t) => {
    const { host, page, close } = await openWithGlobal(t, PAIRED, { edit: 'lobby' });
    assert.deepEqual(await backupOptions(page), [[EN.ctlBackupNone, ''], [EN.ctlThisComputer, 'default'],
      ['Hall B', 'hall-b'], ['Foyer', 'foyer']]);
    assert.equal(await page.inputValue('#ctlBackup'), '');
    await page.selectOption('#ctlBackup', 'default');
    await page.click('#ctlConnect');
    await answerRead(host, 2, PAIRED);
    const saved = await nthSent(host, 'setGlobalSettings', 1);
    // The delay the page shows goes with the choice.
    assert.deepEqual(saved.payload.controllers, [{ ...HALL_B, backup: 'foyer' },
      { ...LOBBY, backup: 'default', backupDelayMs: 0 }, FOYER]);
    // "None" takes the members away again.
    host.send(globalSettings(saved.payload));
    await page.waitForFunction(() => document.querySelector('#ctlList .ctl-backup[data-id="default"]') !== null, null, WAIT);
    await page.selectOption('#ctlBackup', '');
    await page.click('#ctlConnect');
    await answerRead(host, 3, saved.payload);
    const second = await nthSent(host, 'setGlobalSettings', 2);
    assert.deepEqual(second.payload.controllers[1], LOBBY);
    await close();
  });

  it('shows a backup that is not configured as such, and keeps it', LIMIT, async (t) => {
    const { page, close } = await openWithGlobal(t, { controllers: [{ ...LOBBY, backup: 'gone' }] }, { edit: 'lobby',
      language: 'zh_CN' });
    const zh = TEXTS.zh_CN;
    assert.deepEqual(await backupOptions(page), [[zh.ctlBackupNone, ''], [zh.ctlThisComputer, 'default'],
      [zh.targetUnknown.replace('{id}', 'gone'), 'gone']]);
    assert.equal(await page.inputValue('#ctlBackup'), 'gone');
    // Not a pair: listed as a controller of its own.
    assert.equal(await page.$$eval('#ctlList .ctl-backup', (n) => n.length), 0);
    await close();
  });

  it('lists the pairs in Diagnostics: who is in charge, what differs and since when', LIMIT, async (t) => {
    for (const language of ['en', 'zh_CN']) {
      const texts = TEXTS[language];
      const { host, page, close } = await openDiagnostics(t, { language });
      const pairs = [
        { main: 'hall-b', backup: 'foyer', delayMs: 0, inCharge: 'main', differences: ['mute', 'volume'],
          differSince: '2026-12-17T10:15:40.000Z' },
        { main: 'default', backup: 'lobby', delayMs: 200, inCharge: 'backup', differences: [], differSince: '' },
        { main: 5 }, null,
      ];
      host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: { ...DIAGNOSTICS.diagnostics, version: 'pairs', pairs } });
      await waitForVersion(page, 'pairs');
      assert.deepEqual(await page.$$eval('#diagPairs .diag-head', (n) => n.map((h) => h.textContent)), [texts.diagPairs]);
      const lines = await page.$$eval('#diagPairs .diag-pair', (n) => n.map((p) =>
        Array.from(p.querySelectorAll('.diag-line')).map((l) => l.textContent)));
      assert.deepEqual(lines, [
        [texts.diagPairLine.replace('{main}', 'Hall B').replace('{backup}', 'foyer'), texts.diagInChargeMain,
          texts.diagDiffer.replace('{values}', 'mute, volume').replace('{time}', '18:15:40')],
        [texts.diagPairLine.replace('{main}', 'This computer').replace('{backup}', 'lobby'), texts.diagInChargeBackup],
      ], language);
      const [[, report]] = await copyReport(page);
      assert.ok(report.includes('\nMain and backup\n  hall-b -> backup foyer: main in charge, differ in mute, volume ' +
        'since 2026-12-17T10:15:40.000Z\n  default -> backup lobby: backup in charge, agree\n'), report);
      // Without pairs there is no such part.
      host.sendToPropertyInspector(MUTE, CONTEXT, { diagnostics: { ...DIAGNOSTICS.diagnostics, version: 'alone' } });
      await waitForVersion(page, 'alone');
      assert.equal(await page.$$eval('#diagPairs .diag-head', (n) => n.length), 0);
      await close();
    }
  });
});
