// Shared by the tests: the assembled plugin folder they check.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const REPO = path.resolve(__dirname, '..', '..', '..');
const UUID = 'net.quorvel.zentriq';
const SOURCE_DIR = path.join(REPO, 'plugin', `${UUID}.sdPlugin`);

let built = null;

// The output folder of scripts/package.sh. run-tests.sh packages once and
// passes it in ZENTRIQ_PACKAGE_DIR; a test file run on its own packages with a
// stand-in executable.
function packageDir() {
  if (process.env.ZENTRIQ_PACKAGE_DIR) return process.env.ZENTRIQ_PACKAGE_DIR;
  if (built) return built;
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zentriq-package-'));
  const exe = path.join(out, 'stand-in.exe');
  fs.writeFileSync(exe, 'stand-in executable\n');
  execFileSync('bash', [path.join(REPO, 'scripts', 'package.sh'), exe, out], { stdio: 'inherit' });
  built = out;
  return out;
}

function bundleDir() {
  return path.join(packageDir(), `${UUID}.sdPlugin`);
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The texts embedded in the property inspector page.
function pageTexts() {
  const html = fs.readFileSync(path.join(SOURCE_DIR, 'pi', 'index.html'), 'utf8');
  const m = html.match(/<script type="application\/json" id="texts">([\s\S]*?)<\/script>/);
  if (!m) throw new Error('the page has no embedded texts');
  return JSON.parse(m[1]);
}

module.exports = { REPO, UUID, SOURCE_DIR, packageDir, bundleDir, readJson, pageTexts };
