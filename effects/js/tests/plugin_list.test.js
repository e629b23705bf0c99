'use strict';
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fxrack, home, logText, waitForLog } = require('./fxrack_fixture');

const bundles = path.join(process.env.TSO_TEST_DIR, 'vst3');
const vst3Folder = path.join(home, '.vst3');
const scanDirectory = path.join(home, 'scan');
const descriptionKeys = ['name', 'pluginName', 'path', 'format', 'identifierString', 'manufacturerName', 'version',
  'fileOrIdentifier', 'uniqueId', 'xml', 'descriptiveName', 'isEffect', 'isStereo'];

// ~/.vst3 holds links to the test bundles, so that the default VST3 folder has them.
function linkBundles(names) {
  fs.mkdirSync(vst3Folder, { recursive: true });
  for (const name of names) fs.symlinkSync(path.join(bundles, `${name}.vst3`), path.join(vst3Folder, `${name}.vst3`));
}

function scan(rescan, ...rest) {
  const reports = [];
  const result = fxrack.startPluginScan(rescan, (report) => reports.push(report), ...rest);
  return { result, reports };
}

// First in this file: no scan directory has been set in this process yet.
test('without a scan directory every call falls back to the Plugins folder of the data folder', async () => {
  const fallback = path.join(home, '.config', 'Tessaro', 'Plugins');
  const line = `Using default plugin scan directory: '${fallback}'`;
  assert.deepStrictEqual(fxrack.getBlackListedPlugins(), []);
  assert.deepStrictEqual(fxrack.getPluginListWithoutScanning(), []);
  assert.ok(fs.statSync(fallback).isDirectory());
  assert.ok(await waitForLog(line));
  assert.strictEqual(logText().split('\n').filter((entry) => entry.includes('[WARN ]') && entry.endsWith(line)).length, 2);
});

test('setPluginScannerDirectory and startPluginScan refuse wrong arguments', () => {
  const typeText = (index, type) => `Wrong argument type received for argument index ${index}, expected type ${type}`;
  assert.throws(() => fxrack.setPluginScannerDirectory(), { name: 'TypeError', message: 'Wrong number of arguments, expected 1' });
  assert.throws(() => fxrack.setPluginScannerDirectory(3), { name: 'TypeError', message: typeText(0, 'String') });
  const cases = [
    [[true], 'Wrong number of arguments, expected 2'],
    [[1, () => {}], typeText(0, 'Bool')],
    [[true, 5], typeText(1, 'Function')],
    [[true, () => {}, 'folder'], typeText(2, 'Array')],
    [[true, () => {}, [], '1'], typeText(3, 'Number')],
  ];
  for (const [args, message] of cases) {
    assert.throws(() => fxrack.startPluginScan(...args), { name: 'TypeError', message }, message);
  }
});

test('a scan with nothing to scan reports one empty step', async () => {
  assert.strictEqual(fxrack.setPluginScannerDirectory(scanDirectory), null);
  const { result, reports } = scan(true, undefined, undefined);
  assert.deepStrictEqual(result, { finished: true, numFilesPassed: 0 });
  assert.strictEqual(reports.length, 1);
  assert.deepStrictEqual(Object.keys(reports[0]), ['pluginFormat', 'plugin', 'progress', 'pluginIndex', 'numPlugins']);
  assert.strictEqual(reports[0].pluginIndex, 0);
  assert.strictEqual(reports[0].numPlugins, 0);
  assert.ok(Number.isNaN(reports[0].progress));
  assert.ok(await waitForLog('Scan: 0% - '));
  assert.strictEqual(fxrack.removeDeadMansPedalFile(), true);
});

test('scans report their steps, honour the limit and keep the list for the other functions', async () => {
  linkBundles(['TsoGain', 'TsoSpare', 'Loopcloud']);
  const full = scan(true, [path.join(home, 'missing')]);
  assert.deepStrictEqual(full.result, { finished: true, numFilesPassed: 2 });
  // One report before the first file, one per type found and one after each file but the last.
  // The report after a file carries that file's index; the index grows after it.
  assert.deepStrictEqual(full.reports.map((report) => report.pluginIndex), [0, 0, 0, 1, 1, 2]);
  assert.ok(full.reports.every((report) => report.numPlugins === 3 && report.pluginFormat === 'VST3'));
  assert.deepStrictEqual(full.reports.filter((report) => 'typeName' in report).length, 3);
  assert.strictEqual(full.reports[1].progress, 0);
  assert.ok(await waitForLog('Scan: done'));

  const listed = fxrack.getPluginListWithoutScanning('ignored');
  assert.deepStrictEqual(listed.map((plugin) => plugin.name).sort(), ['Loopcloud', 'TsoGain', 'TsoSpare']);
  const gain = listed.find((plugin) => plugin.name === 'TsoGain');
  assert.deepStrictEqual(Object.keys(gain), descriptionKeys);
  assert.strictEqual(gain.format, 'VST3');
  assert.strictEqual(gain.pluginName, 'TsoGain');
  assert.strictEqual(gain.isEffect, true);
  assert.strictEqual(gain.isStereo, true);
  assert.strictEqual(typeof gain.uniqueId, 'number');
  assert.ok(gain.xml.includes('TsoGain'));
  assert.strictEqual(listed.find((plugin) => plugin.name === 'Loopcloud').isEffect, false);

  const limited = scan(true, [], 1);
  assert.deepStrictEqual(limited.result, { finished: false, numFilesPassed: 1 });
  assert.ok(await waitForLog('Loaded 1 plugins, leaving the rest to a new scanner'));
});

test('a crash marker left by a scan blacklists its plug-in until the blacklist is cleared', () => {
  const spare = path.join(vst3Folder, 'TsoSpare.vst3');
  fs.mkdirSync(scanDirectory, { recursive: true });
  fs.writeFileSync(path.join(scanDirectory, '.dead_mans_pedal.txt'), `${spare}\n`);
  scan(false);
  assert.deepStrictEqual(fxrack.getBlackListedPlugins(), [spare]);
  assert.strictEqual(fxrack.clearBlackListedPlugins(), null);
  assert.deepStrictEqual(fxrack.getBlackListedPlugins(), []);
  fs.writeFileSync(path.join(scanDirectory, '.dead_mans_pedal.txt'), spare);
  assert.strictEqual(fxrack.removeDeadMansPedalFile(), true);
  assert.strictEqual(fs.existsSync(path.join(scanDirectory, '.dead_mans_pedal.txt')), false);
});

test('an exception thrown by the progress callback ends the scan and reaches the caller', () => {
  let calls = 0;
  assert.throws(
    () => fxrack.startPluginScan(true, () => { calls += 1; if (calls === 2) throw new RangeError('stop here'); }),
    { name: 'RangeError', message: 'stop here' },
  );
  assert.strictEqual(calls, 2);
  // The next scan runs as usual and blacklists nothing.
  scan(false);
  assert.deepStrictEqual(fxrack.getBlackListedPlugins(), []);
});

test('getPluginList lists the bundles without opening them, leaves out Loopcloud and runs side by side', async () => {
  const names = (plugins) => plugins.map((plugin) => plugin.name).sort();
  const results = await Promise.all([
    fxrack.getPluginList(false),
    fxrack.getPluginList('not a boolean'),
    fxrack.getPluginList(true, [path.join(home, 'missing'), 7]),
    fxrack.getPluginList(false, 'not an array'),
  ]);
  for (const plugins of results) assert.deepStrictEqual(names(plugins), ['TsoGain', 'TsoSpare']);
  assert.deepStrictEqual(Object.keys(results[0][0]), descriptionKeys);
  assert.ok(logText().includes('AsyncPluginListScanner first argument should be a boolean'));
  assert.ok(logText().includes('Argument should be a string array: [Array]{ "0": "'));
  assert.ok(logText().includes('AsyncPluginListScanner second argument should be a string array "not an array"'));
  assert.ok(await waitForLog('Plugin list scan succeeded'));
});
