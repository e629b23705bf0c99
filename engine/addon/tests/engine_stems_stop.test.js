'use strict';
// close() while the real stem worker tso-stems separates a track through tso_audio_engine.node, the
// worker stopped (SIGSTOP) where it stands: the engine's stop gives it its grace and kills it, and
// close() returns in seconds instead of waiting out the worker's stall limits. In a child process,
// so that a close that hangs cannot hold the test.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { stemModelsFolder } = require('../../../testing/node-fixtures/stem_models.js');
const { runEngineChild, stemSeparationStart } = require('../../../testing/node-fixtures/engine_child.js');

const folder = fixtureFolder('tso-engine-stems-stop');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=180',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

test('close while the stem worker is stopped mid-separation returns within its grace and ends it', () => {
  const child = runEngineChild(`
    ${stemSeparationStart}
    let engine = null;
    let stopped = 0;
    engine = addon.createEngine({ stemCache: process.env.CACHE,
      stems: { helper: process.env.WORKER, models: process.env.MODELS } }, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') engine.post(JSON.stringify({ type: 'stemsSeparate', audioKey: 'a0' }));
      if (event.type !== 'stemsProgress' || !(event.progress > 0) || stopped) return;
      [stopped] = workers();
      process.kill(stopped, 'SIGSTOP');
      const start = process.hrtime.bigint();
      engine.close();
      const closeMs = Number(process.hrtime.bigint() - start) / 1e6;
      process.stdout.write(JSON.stringify({ closeMs, stopped }));
    });
    engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
    engine.post(mix.loadProject(1, 1));`, {
    WORKER: path.join(process.env.TSO_OUT_DIR, 'tso-stems'),
    MODELS: stemModelsFolder(folder),
    CACHE: folder.path('cache'),
    SOURCE: tone,
  }, 240000);
  assert.strictEqual(child.signal, null, `the engine hung; stderr: ${child.stderr}`);
  assert.strictEqual(child.status, 0, child.stderr);
  const { closeMs, stopped } = JSON.parse(child.stdout);
  assert.ok(stopped > 0, child.stdout);
  // The worker's grace of 2 s and the kill within the engine's stop; the bound only tells that from
  // the minute of the worker's stall limit.
  assert.ok(closeMs < 10000, `close took ${closeMs} ms`);
  assert.strictEqual(fs.existsSync(`/proc/${stopped}`), false, 'the stopped worker was left behind');
});
