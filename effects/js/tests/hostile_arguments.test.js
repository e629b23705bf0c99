'use strict';
// Every function and method of fxrack called with arguments whose reading throws (Proxies with
// throwing traps, a revoked Proxy, throwing getters and conversions), before initializeLog and at
// every log level: the process lives, the caller gets the call's own error (or the trap's), and
// the log level, which decides how much of the arguments is written, changes nothing the call does.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runHostileCalls } = require('../../../testing/node-fixtures/hostile_arguments.js');

// fxrack is loaded here too, to list what it exports: with a HOME of this test's own,
// since loading it makes its folder there.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-hostile-lister-'));
process.env.HOME = home;
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const fxrack = require(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'));

// Not called here: they end the process or start the plug-in host program (or, Playback.start,
// read into their argument first: below).
const notCalled = new Set(['exitProcessNow', 'shutdownAndExit', 'Fxrack.startPluginHost', 'Fxrack.restartPluginHost',
  'Playback.start']);
// Calls that take no arguments, or only an optional one that any value fits: they return.
const ignoreTheirArguments = new Set([
  'removeDeadMansPedalFile', 'clearBlackListedPlugins', 'getPluginList', 'getPluginListWithoutScanning',
  'getBlackListedPlugins', 'handleEvents', 'setExitProcessOnEnvCleanup', 'new Fxrack',
  'Fxrack.reset', 'Fxrack.getNativeInterface', 'Fxrack.hideAllPluginGuis', 'Fxrack.getPluginHostStatus',
  'Fxrack.bringPluginEditorsToFront', 'Fxrack.openLoopcloud', 'Fxrack.getProcessingPerformance',
  'Playback.getInputDevices', 'Playback.getOutputDevices', 'Playback.getDefaultInputDevice',
  'Playback.getDefaultOutputDevice', 'Playback.getCurrentInputDevice', 'Playback.getCurrentOutputDevice',
  'Playback.stop', 'Playback.numFramesNeeded', 'Playback.numFramesReady', 'Playback.getOutputLatencyInSeconds',
  'Playback.getMissedBufferCount',
]);

// Calls whose own first check is not about their arguments' types.
const plainErrors = new Set(['Fxrack.waitProcessAudio', 'Fxrack.waitProcessAudioBatch', 'Fxrack.waitQueuedProcessAudioBatch']);

const methods = (type) => Object.getOwnPropertyNames(type.prototype).filter((name) => name !== 'constructor');
// Each value where a call checks its type first: the call throws its own TypeError.
const checked = [
  ...Object.keys(fxrack).filter((name) => !/^[A-Z]/.test(name))
    .map((name) => ({ name, call: `(fx, h) => fx.${name}(h)` })),
  { name: 'new Fxrack', call: '(fx, h) => new fx.Fxrack(h)' },
  { name: 'new Playback', call: '(fx, h) => new fx.Playback(h)' },
  ...methods(fxrack.Fxrack).map((name) => ({ name: `Fxrack.${name}`, call: `(fx, h, c) => c.rack.${name}(h)` })),
  ...methods(fxrack.Playback).map((name) => ({ name: `Playback.${name}`, call: `(fx, h, c) => c.playback.${name}(h)` })),
].filter(({ name }) => !notCalled.has(name));
// Each value further in, where the call reads into it: what throws there reaches the caller, or the
// call's own check of what it read refuses it, or there was nothing to read.
const readInto = [
  { name: 'startPluginScan folders', call: '(fx, h) => fx.startPluginScan(true, () => {}, h)' },
  { name: 'Playback.start devices', call: '(fx, h, c) => c.playback.start(h)' },
  { name: 'Fxrack.setParameters changes', call: '(fx, h, c) => c.rack.setParameters(0, h)' },
  { name: 'Fxrack.setParameters change', call: '(fx, h, c) => c.rack.setParameters(0, [h])' },
  { name: 'Fxrack.processAudio playhead', call: '(fx, h, c) => c.rack.processAudio(0, new Float32Array(2048), new Float32Array(2048), h)' },
  { name: 'Fxrack.processAudioBatch job', call: '(fx, h, c) => c.rack.processAudioBatch([h])' },
  { name: 'Fxrack.setMultiEffectParameters parameters', call: "(fx, h, c) => c.rack.setMultiEffectParameters(0, 'x', h)" },
];
const calls = [...checked, ...readInto];

// Before initializeLog, at levels AUDIO to INFO (which write the arguments of failing or of all
// calls), and at WARN, which writes none and is the reference.
const levels = ['before initializeLog', 0, 1, 2, 3, 4];

function plan(level) {
  const logged = typeof level === 'number'
    ? `fx.initializeLog(require('node:path').join(process.env.HOME, 'fxrack.log'), ${level}, 10, false, true);` : '';
  const setup = `(fx) => {
    ${logged}
    return { rack: new fx.Fxrack(), playback: new fx.Playback(() => {}, () => {}, () => {}, () => {}) };
  }`;
  return { addon: 'fxrack.node', setup, calls };
}

test('hostile arguments get an error back at every log level, and the process lives', async () => {
  // A display that cannot exist keeps the children off any test's virtual X server.
  const runs = await Promise.all(levels.map((level) => runHostileCalls(plan(level), { env: { DISPLAY: ':65000' } })));
  for (const [index, run] of runs.entries()) {
    assert.deepStrictEqual([run.status, run.signal], [0, null], `${levels[index]}: ${run.stderr.slice(-2000)}`);
  }
  const reference = runs[levels.indexOf(4)].outcomes;
  for (const { name } of checked) {
    for (const [kind, outcome] of Object.entries(reference[name])) {
      const expected = ignoreTheirArguments.has(name) ? 'returned' : plainErrors.has(name) ? 'Error' : 'TypeError';
      assert.strictEqual(outcome.threw ? outcome.name : 'returned', expected, `${name} with ${kind}: ${JSON.stringify(outcome)}`);
    }
  }
  // The log level decides how much of the arguments is written, and nothing else.
  for (const { name } of calls) {
    for (const [index, run] of runs.entries()) {
      assert.deepStrictEqual(run.outcomes[name], reference[name], `${name} at ${levels[index]}`);
    }
  }
});
