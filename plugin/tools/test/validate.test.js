'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { UUID, bundleDir, readJson } = require('./helpers');
const { validatePlugin } = require('../validate');

const VALIDATE = path.join(__dirname, '..', 'validate.js');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zentriq-validate-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A copy of the assembled bundle that a case may break.
function copyBundle(folderName = `${UUID}.sdPlugin`) {
  const dir = path.join(fs.mkdtempSync(path.join(scratch, 'copy-')), folderName);
  fs.cpSync(bundleDir(), dir, { recursive: true });
  return dir;
}

function editManifest(dir, edit) {
  const file = path.join(dir, 'manifest.json');
  const manifest = readJson(file);
  edit(manifest);
  fs.writeFileSync(file, JSON.stringify(manifest));
}

test('the assembled bundle is valid without warnings', () => {
  assert.deepEqual(validatePlugin(bundleDir()), { errors: [], warnings: [] });
});

const CASES = [
  { name: 'missing @2x key image', warning: /mute-on@2x\.png" is missing/,
    break: (d) => fs.rmSync(path.join(d, 'images/keys/mute-on@2x.png')) },
  { name: 'missing key image', error: /no file "images\/keys\/play-active"/,
    break: (d) => ['', '@2x'].forEach((s) => fs.rmSync(path.join(d, `images/keys/play-active${s}.png`))) },
  { name: 'key image of the wrong size', error: /stop-active\.png" is 20x20, expected 72x72/,
    break: (d) => fs.copyFileSync(path.join(d, 'images/actions/stop.png'), path.join(d, 'images/keys/stop-active.png')) },
  { name: 'missing executable', error: /\/CodePath: file "zentriq-plugin\.exe" is missing/,
    break: (d) => fs.rmSync(path.join(d, 'zentriq-plugin.exe')) },
  { name: 'missing property inspector', error: /PropertyInspectorPath: file "pi\/index\.html" is missing/,
    break: (d) => fs.rmSync(path.join(d, 'pi/index.html')) },
  { name: 'path out of the folder', error: /outside the plugin folder/,
    break: (d) => editManifest(d, (m) => { m.Actions[0].PropertyInspectorPath = 'pi/../../x.html'; }) },
  { name: 'folder not named after the UUID', folder: 'zentriq.sdPlugin', error: /must be named "net\.quorvel\.zentriq\.sdPlugin"/ },
  { name: 'duplicate action UUID', error: /is used by more than one action/,
    break: (d) => editManifest(d, (m) => { m.Actions[1].UUID = m.Actions[0].UUID; }) },
  { name: 'action UUID outside the plugin UUID', warning: /"com\.tovrik\.kitsdk\.demo\.myaction" does not start with/,
    break: (d) => editManifest(d, (m) => {
      m.Actions.push({ ...m.Actions[1], UUID: 'com.tovrik.kitsdk.demo.myaction', VisibleInActionsList: false });
    }) },
  { name: 'Category differs from Name', warning: /Category: "Other" differs/,
    break: (d) => editManifest(d, (m) => { m.Category = 'Other'; }) },
  { name: 'URL given', warning: /\/URL:/,
    break: (d) => editManifest(d, (m) => { m.URL = 'https://example.invalid/'; }) },
  { name: 'member the schema does not know', error: /must NOT have additional properties \("Colour"\)/,
    break: (d) => editManifest(d, (m) => { m.Colour = 'red'; }) },
  { name: 'application version before 6.9', error: /Software\/MinimumVersion: must be equal to constant/,
    break: (d) => editManifest(d, (m) => { m.Software.MinimumVersion = '6.4'; }) },
  { name: 'state without image', error: /States\/0: must have required property 'Image'/,
    break: (d) => editManifest(d, (m) => { delete m.Actions[0].States[0].Image; }) },
  { name: 'broken language file', error: /zh_CN\.json: not valid JSON/,
    break: (d) => fs.writeFileSync(path.join(d, 'zh_CN.json'), '{"Localization": ') },
  { name: 'language file naming an unknown action', warning: /en\.json: "net\.quorvel\.zentriq\.gone\.sdplugin" is not an action/,
    break: (d) => {
      const file = path.join(d, 'en.json');
      fs.writeFileSync(file, JSON.stringify({ ...readJson(file), 'net.quorvel.zentriq.gone.sdplugin': { Name: 'x' } }));
    } },
];

test('each fault is reported as an error or a warning', () => {
  for (const c of CASES) {
    const dir = copyBundle(c.folder);
    if (c.break) c.break(dir);
    const report = validatePlugin(dir);
    if (c.error) {
      assert.ok(report.errors.some((e) => c.error.test(e)), `${c.name}: ${JSON.stringify(report)}`);
    } else {
      assert.deepEqual(report.errors, [], c.name);
      assert.ok(report.warnings.some((w) => c.warning.test(w)), `${c.name}: ${JSON.stringify(report)}`);
    }
  }
});

test('the command exits non-zero only on errors', () => {
  const warned = copyBundle();
  editManifest(warned, (m) => { m.Category = 'Other'; });
  const broken = copyBundle();
  fs.rmSync(path.join(broken, 'manifest.json'));
  const cases = [[bundleDir(), 0, /0 errors, 0 warnings/], [warned, 0, /warning: /], [broken, 1, /error: manifest\.json/]];
  for (const [dir, code, output] of cases) {
    const run = spawnSync(process.execPath, [VALIDATE, dir], { encoding: 'utf8' });
    assert.equal(run.status, code, `${dir}: ${run.stdout}${run.stderr}`);
    assert.match(run.stdout, output);
  }
  const noSchema = spawnSync(process.execPath, [VALIDATE, bundleDir(), '--schema', '/nonexistent.json'], { encoding: 'utf8' });
  assert.equal(noSchema.status, 1);
  assert.match(noSchema.stdout, /schema \/nonexistent\.json: cannot be read/);
});
