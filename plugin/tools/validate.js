#!/usr/bin/env node
// Checks an assembled plugin folder the way the Stream Deck application's own
// validator does: the manifest against the host's published schema, every file
// the manifest names, the folder name, the action UUIDs, the language files.
//
// Usage: node validate.js <folder>.sdPlugin [--schema manifest.schema.json]
// Exit code: 0 valid (warnings allowed), 1 errors found, 2 bad usage.
'use strict';

const fs = require('fs');
const path = require('path');
const Ajv = require('ajv');

// CI lays shared/ beside the repository: <repo>/../shared/schemas/...
const DEFAULT_SCHEMA = path.resolve(__dirname, '..', '..', '..', 'shared', 'schemas',
  'manifest.schema.json');
const LANGUAGES = ['de', 'en', 'es', 'fr', 'ja', 'ko', 'zh_CN', 'zh_TW'];

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function readJsonFile(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Width and height from a PNG's IHDR chunk, or null when the file is no PNG.
function pngSize(file) {
  const head = Buffer.alloc(24);
  const fd = fs.openSync(file, 'r');
  try {
    if (fs.readSync(fd, head, 0, 24, 0) < 24) return null;
  } finally {
    fs.closeSync(fd);
  }
  if (head.toString('latin1', 1, 4) !== 'PNG' || head.toString('latin1', 12, 16) !== 'IHDR') {
    return null;
  }
  return [head.readUInt32BE(16), head.readUInt32BE(20)];
}

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch (e) {
    return false;
  }
}

// One manifest member that names a file: `rule` is the schema's "filePath"
// value (true, or {extensions, includeExtension}), `dims` its
// "imageDimensions".
function checkFileRef(dir, ref, report) {
  const where = ref.where || '/';
  const target = path.resolve(dir, ref.value);
  if (path.relative(dir, target).startsWith('..') || path.isAbsolute(ref.value)) {
    report.errors.push(`${where}: "${ref.value}" points outside the plugin folder`);
    return;
  }
  const rule = isObject(ref.rule) ? ref.rule : {};
  const extensions = Array.isArray(rule.extensions) ? rule.extensions : [];

  if (ref.rule === true || rule.includeExtension === true) {
    const ext = path.extname(ref.value).toLowerCase();
    if (extensions.length > 0 && !extensions.includes(ext)) {
      report.errors.push(`${where}: "${ref.value}" must end with ${extensions.join(' or ')}`);
    } else if (!isFile(target)) {
      report.errors.push(`${where}: file "${ref.value}" is missing`);
    }
    return;
  }

  const ext = extensions.find((e) => isFile(target + e));
  if (!ext) {
    report.errors.push(`${where}: no file "${ref.value}" with ${extensions.join(', ')}`);
    return;
  }
  if (ext !== '.png') return;

  const hiRes = target + '@2x.png';
  if (!isFile(hiRes)) {
    report.warnings.push(`${where}: "${ref.value}@2x.png" is missing`);
  }
  if (!Array.isArray(ref.dims)) return;
  const [w, h] = ref.dims;
  const expect = [[target + '.png', w, h], [hiRes, 2 * w, 2 * h]];
  for (const [file, ew, eh] of expect) {
    if (!isFile(file)) continue;
    const size = pngSize(file);
    const name = path.relative(dir, file);
    if (!size) {
      report.errors.push(`${where}: "${name}" is not a PNG image`);
    } else if (size[0] !== ew || size[1] !== eh) {
      report.errors.push(`${where}: "${name}" is ${size[0]}x${size[1]}, expected ${ew}x${eh}`);
    }
  }
}

function checkActions(manifest, report) {
  if (!Array.isArray(manifest.Actions)) return;
  const seen = new Set();
  const prefix = `${manifest.UUID}.`;
  for (const [i, action] of manifest.Actions.entries()) {
    if (!isObject(action) || typeof action.UUID !== 'string') continue;
    if (seen.has(action.UUID)) {
      report.errors.push(`/Actions/${i}/UUID: "${action.UUID}" is used by more than one action`);
    }
    seen.add(action.UUID);
    if (!action.UUID.startsWith(prefix)) {
      report.warnings.push(`/Actions/${i}/UUID: "${action.UUID}" does not start with "${prefix}"`);
    }
  }
}

function checkLanguageFiles(dir, manifest, report) {
  const actions = new Map();
  for (const a of Array.isArray(manifest.Actions) ? manifest.Actions : []) {
    if (isObject(a) && typeof a.UUID === 'string') actions.set(a.UUID, a);
  }
  for (const lang of LANGUAGES) {
    const file = path.join(dir, `${lang}.json`);
    if (!isFile(file)) continue;
    let table;
    try {
      table = readJsonFile(file);
    } catch (e) {
      report.errors.push(`${lang}.json: not valid JSON (${e.message})`);
      continue;
    }
    if (!isObject(table)) {
      report.errors.push(`${lang}.json: the top level must be an object`);
      continue;
    }
    if ('Localization' in table && !isObject(table.Localization)) {
      report.errors.push(`${lang}.json: "Localization" must be an object`);
    }
    for (const [key, value] of Object.entries(table)) {
      if (!key.includes('.')) continue;
      const action = actions.get(key);
      if (!action) {
        report.warnings.push(`${lang}.json: "${key}" is not an action of the manifest`);
        continue;
      }
      const states = isObject(value) && Array.isArray(value.States) ? value.States : [];
      const manifestStates = Array.isArray(action.States) ? action.States.length : 0;
      if (states.length > manifestStates) {
        report.warnings.push(`${lang}.json: "${key}" names ${states.length} states, the manifest ${manifestStates}`);
      }
    }
  }
}

function validatePlugin(dir, options = {}) {
  const report = { errors: [], warnings: [] };
  dir = path.resolve(dir);
  const schemaPath = options.schemaPath || DEFAULT_SCHEMA;

  let manifest;
  try {
    manifest = readJsonFile(path.join(dir, 'manifest.json'));
  } catch (e) {
    report.errors.push(`manifest.json: cannot be read (${e.message})`);
    return report;
  }
  let schema;
  try {
    schema = readJsonFile(schemaPath);
  } catch (e) {
    report.errors.push(`schema ${schemaPath}: cannot be read (${e.message})`);
    return report;
  }

  // The schema marks file members with "filePath" and "imageDimensions";
  // collect them here and check them against the folder afterwards.
  const fileRefs = [];
  const ajv = new Ajv({ allErrors: true, strict: false });
  ajv.addKeyword({
    keyword: 'filePath',
    validate(rule, data, parentSchema, cxt) {
      if (typeof data === 'string') {
        fileRefs.push({ where: cxt && cxt.instancePath, value: data, rule,
          dims: parentSchema.imageDimensions });
      }
      return true;
    },
  });
  ajv.addKeyword({ keyword: 'imageDimensions' });

  let validate;
  try {
    validate = ajv.compile(schema);
  } catch (e) {
    report.errors.push(`schema ${schemaPath}: cannot be compiled (${e.message})`);
    return report;
  }
  if (!validate(manifest)) {
    for (const err of validate.errors) {
      const extra = err.params && err.params.additionalProperty
        ? ` ("${err.params.additionalProperty}")` : '';
      report.errors.push(`manifest${err.instancePath || ''}: ${err.message}${extra}`);
    }
  }
  if (!isObject(manifest)) return report;

  for (const ref of fileRefs) checkFileRef(dir, ref, report);

  const folder = path.basename(dir);
  if (folder !== `${manifest.UUID}.sdPlugin`) {
    report.errors.push(`folder "${folder}" must be named "${manifest.UUID}.sdPlugin"`);
  }
  checkActions(manifest, report);
  if (typeof manifest.Category === 'string' && manifest.Category !== manifest.Name) {
    report.warnings.push(`/Category: "${manifest.Category}" differs from Name "${manifest.Name}"`);
  }
  if ('URL' in manifest) {
    report.warnings.push('/URL: the host resolves it when validating; leave it out of offline builds');
  }
  checkLanguageFiles(dir, manifest, report);
  return report;
}

function main(argv) {
  const args = argv.slice(2);
  let schemaPath;
  const i = args.indexOf('--schema');
  if (i >= 0) {
    schemaPath = args[i + 1];
    args.splice(i, 2);
  }
  if (args.length !== 1 || !schemaPath && i >= 0) {
    console.error('usage: node validate.js <folder>.sdPlugin [--schema manifest.schema.json]');
    return 2;
  }
  const report = validatePlugin(args[0], { schemaPath });
  for (const w of report.warnings) console.log(`warning: ${w}`);
  for (const e of report.errors) console.log(`error: ${e}`);
  console.log(`${path.basename(path.resolve(args[0]))}: ${report.errors.length} errors, ` +
    `${report.warnings.length} warnings`);
  return report.errors.length > 0 ? 1 : 0;
}

module.exports = { validatePlugin, pngSize };

if (require.main === module) process.exitCode = main(process.argv);
