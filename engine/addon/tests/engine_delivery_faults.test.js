'use strict';
// What reaches the application's callbacks when something goes wrong, through tso_audio_engine.node
// under Node's default flags: an exception thrown in onMessage or onTelemetry is the application's
// own uncaught exception, and an engine in a worker thread that is terminated mid-render or mid-play
// takes nothing down with it. Each case runs in a child process, whose end is what is looked at.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { runEngineChild } = require('../../../testing/node-fixtures/engine_child.js');

const folder = fixtureFolder('tso-engine-delivery-faults');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=60',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

// The child's prelude: the add-on, a loaded one-track project and `post`.
const prelude = `
  const addon = require(process.env.ADDON);
  const { MixRecords } = require(process.env.MIX_RECORDS);
  const mix = new MixRecords();
  mix.addAudio('a0', process.env.SOURCE, { beats: 120 });
  mix.addMixTrack('m0', 'a0');
  const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
`;

const runChild = (source) => runEngineChild(prelude + source, { SOURCE: tone }, 120000);

// A child whose onMessage (or onTelemetry, during a play) throws `fault` once; with `handled` it
// listens for uncaught exceptions, prints what it caught and closes the engine on a later event.
function throwingChild(where, handled) {
  return runChild(`
    const fault = new Error('the application fault');
    let thrown = false;
    let engine = null;
    const throwOnce = () => {
      if (thrown) return false;
      thrown = true;
      throw fault;
    };
    if (${handled}) {
      process.on('uncaughtException', (error) => {
        process.stdout.write(JSON.stringify({ same: error === fault }) + '\\n');
      });
    }
    engine = addon.createEngine({}, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') {
        engine.post(JSON.stringify({ type: 'subscribeTelemetry', id: 1 }));
        engine.post(JSON.stringify({ type: 'play' }));
      }
      if ('${where}' === 'onMessage' && event.type === 'ready') throwOnce();
      if (thrown && event.type === 'stateChanged' && event.state === 'playing') {
        process.stdout.write(JSON.stringify({ later: event.type }) + '\\n');
        engine.close();
      }
    }, () => {
      if ('${where}' === 'onTelemetry') throwOnce();
    });
    engine.post(hello);
    engine.post(mix.loadProject(1, 1));`);
}

for (const where of ['onMessage', 'onTelemetry']) {
  test(`an exception thrown in ${where} is the application's uncaught exception`, () => {
    const child = throwingChild(where, false);
    assert.strictEqual(child.signal, null, child.stderr);
    assert.strictEqual(child.status, 1, child.stderr);
    assert.match(child.stderr, /Error: the application fault/);
    assert.doesNotMatch(child.stderr, /DEP0168/);
  });

  test(`an uncaught-exception listener gets the very error thrown in ${where}, and later events still come`, () => {
    const child = throwingChild(where, true);
    assert.strictEqual(child.signal, null, child.stderr);
    assert.strictEqual(child.status, 0, child.stderr);
    const lines = child.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.deepStrictEqual(lines.filter((line) => 'same' in line), [{ same: true }]);
    assert.ok(lines.some((line) => line.later), child.stdout);
  });
}

// Every delivery of a worker's engine (events, telemetry) may find its environment going away.
test('worker threads that host an engine, terminated mid-render or mid-play, leave the process running', () => {
  const child = runChild(`
    const { Worker } = require('node:worker_threads');
    const body = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.addon);
      const { MixRecords } = require(workerData.mixRecords);
      const mix = new MixRecords();
      mix.addAudio('a0', workerData.source, { beats: 120 });
      mix.addMixTrack('m0', 'a0');
      let engine = null;
      let told = false;
      const tell = () => { if (!told) { told = true; parentPort.postMessage('busy'); } };
      engine = addon.createEngine({}, (text) => {
        const event = JSON.parse(text);
        if (event.type === 'recordsApplied') {
          engine.post(JSON.stringify(workerData.play ? { type: 'play' }
            : { type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1 }));
        }
        if (event.type === 'renderBlock') tell();
      }, () => tell());
      engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
      engine.post(JSON.stringify({ type: 'subscribeTelemetry', id: 1 }));
      engine.post(mix.loadProject(1, 1));\`;
    (async () => {
      for (let run = 0; run < 24; run += 1) {
        const worker = new Worker(body, { eval: true, workerData: { addon: process.env.ADDON,
          mixRecords: process.env.MIX_RECORDS, source: process.env.SOURCE, play: run % 2 === 1 } });
        await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
        await worker.terminate();
      }
      process.stdout.write('all terminated');
    })();`);
  assert.strictEqual(child.signal, null, child.stderr);
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout, 'all terminated');
});
