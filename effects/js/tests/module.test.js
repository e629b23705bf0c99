'use strict';
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const { fxrack, addonPath, logFile, waitForLog } = require('./fxrack_fixture');

const initializeLogText = 'String, number, number, boolean, boolean, optional boolean arguments expected';

// Runs a script in a fresh node process that has loaded the add-on as `fxrack`.
function runChild(script) {
  const source = `const fxrack = require(${JSON.stringify(addonPath)});\n${script}`;
  return spawnSync(process.execPath, ['-e', source], { encoding: 'utf8', timeout: 20000 });
}

test('the module exports its functions and classes in order', () => {
  assert.deepStrictEqual(Object.keys(fxrack), [
    'setPluginScannerDirectory', 'startPluginScan', 'removeDeadMansPedalFile', 'clearBlackListedPlugins',
    'getPluginList', 'getPluginListWithoutScanning', 'getBlackListedPlugins', 'handleEvents', 'setMultiEffect',
    'getAudioFileInfo', 'decodeAudio', 'decodeFullAudio', 'decodeFullAudioBuffer', 'initializeLog',
    'exitProcessNow', 'shutdownAndExit', 'setExitProcessOnEnvCleanup', 'Fxrack', 'Playback',
  ]);
  assert.strictEqual(typeof fxrack.Playback, 'function');
});

test('handleEvents returns null with nothing to do, whatever it is given', () => {
  assert.strictEqual(fxrack.handleEvents(), null);
  assert.strictEqual(fxrack.handleEvents(1, 'two'), null);
});

test('initializeLog takes five or six arguments of the right types', () => {
  const refused = [
    [logFile, 1, 0, false],
    [logFile, 1, 0, false, true, 1],
    [5, 1, 0, false, true],
    [logFile, '1', 0, false, true],
    [logFile, 1, 0, 'no', true],
    [logFile, 1, 0, false, true, false, 7],
  ];
  for (const args of refused) {
    assert.throws(() => fxrack.initializeLog(...args), { name: 'TypeError', message: initializeLogText }, JSON.stringify(args));
  }
  assert.strictEqual(fxrack.initializeLog(logFile, 1, 0, false, true, undefined), true);
  assert.strictEqual(fxrack.initializeLog(logFile, 1, 0, false, true, true), true);
});

test('setMultiEffect wants a path text and logs what it was given', async () => {
  for (const args of [[], [5]]) {
    assert.throws(() => fxrack.setMultiEffect(...args), { name: 'TypeError', message: 'Wrong arguments - expected (path: String)' });
  }
  assert.ok(await waitForLog('{ 5 }'));
  assert.strictEqual(fxrack.setMultiEffect(''), null);
});

test('arguments of a refused call are logged in their JavaScript shape', async () => {
  assert.throws(() => fxrack.setMultiEffect(1.5, true, null, undefined, [1], { a: 'b', c: {} }, () => {}, Buffer.from('x')));
  assert.ok(await waitForLog('{ 1.5, true, null, undefined, [Array]{ "0": 1 }, [Object]{ "a": "b", "c": [Object]{} }, [Function], [Buffer] }'));
  // Numbers as a stream writes them; only own enumerable properties; a cycle ends.
  const inherited = Object.create({ hidden: 1 });
  inherited.own = 123456789;
  Object.defineProperty(inherited, 'quiet', { value: 2, enumerable: false });
  const cycle = {};
  cycle.self = cycle;
  assert.throws(() => fxrack.setMultiEffect(inherited, 0.5, 1e-7, -0, cycle));
  assert.ok(await waitForLog('{ [Object]{ "own": 1.23457e+08 }, 0.5, 1e-07, -0, ' +
    '[Object]{ "self": [Object]{ "self": [Object]{ "self": [Object]{ "self": [Object]{} } } } } }'));
  assert.throws(() => fxrack.setMultiEffect());
  assert.ok(await waitForLog('{  }'));
});

test('the exit functions end the process with the code they are given', () => {
  const cases = [
    ['fxrack.exitProcessNow("3")', 0],
    ['fxrack.exitProcessNow(2.9)', 2],
    ['fxrack.exitProcessNow()', 0],
    ['fxrack.exitProcessNow(NaN)', 0],
    ['fxrack.shutdownAndExit(-1)', 255],
    ['fxrack.shutdownAndExit(9)', 9],
    ['fxrack.shutdownAndExit({})', 0],
    // Output written before the exit is not lost.
    ['process.stdout.write("before"); fxrack.exitProcessNow(4)', 4],
  ];
  for (const [script, code] of cases) {
    const run = runChild(`${script};\nprocess.exit(100);`);
    assert.strictEqual(run.status, code, `${script}: ${run.stderr}`);
  }
  assert.strictEqual(runChild('process.stdout.write("before"); fxrack.exitProcessNow(4)').stdout, 'before');
});

test('the environment clean-up ends the process with 0 only when asked to', () => {
  const cases = [
    ['fxrack.setExitProcessOnEnvCleanup()', 0],
    ['fxrack.setExitProcessOnEnvCleanup("yes")', 0],
    ['fxrack.setExitProcessOnEnvCleanup(0)', 7],
    ['fxrack.setExitProcessOnEnvCleanup("")', 7],
    ['fxrack.setExitProcessOnEnvCleanup(true); fxrack.setExitProcessOnEnvCleanup(null)', 7],
    ['', 7],
  ];
  for (const [script, code] of cases) {
    const run = runChild(`${script};\nprocess.exitCode = 7;`);
    assert.strictEqual(run.status, code, `${script}: ${run.stderr}`);
  }
});
