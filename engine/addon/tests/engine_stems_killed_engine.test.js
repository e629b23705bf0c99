'use strict';
// An engine killed (SIGKILL) while the real stem worker tso-stems separates a track through
// tso_audio_engine.node: the worker ends on its own, and once a later engine session has run, no
// shared segment of the killed engine is left in /dev/shm (it is memory, and nobody else frees it).
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { stemModelsFolder } = require('../../../testing/node-fixtures/stem_models.js');
const { runEngineChild, stemSeparationStart } = require('../../../testing/node-fixtures/engine_child.js');

const folder = fixtureFolder('tso-engine-stems-killed');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=180',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const environment = {
  WORKER: path.join(process.env.TSO_OUT_DIR, 'tso-stems'),
  MODELS: stemModelsFolder(folder),
  CACHE: folder.path('cache'),
  SOURCE: tone,
};

// Ended, or a zombie nobody reaps.
function gone(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
}

test('an engine killed mid-separation leaves no shared segment once its worker and a later session have ended', async () => {
  const killed = runEngineChild(`
    ${stemSeparationStart}
    const segments = () => fs.readdirSync('/dev/shm').filter((name) => name.startsWith('Local\\\\tso_s' + process.pid + '_'));
    let engine = null;
    engine = addon.createEngine({ stemCache: process.env.CACHE,
      stems: { helper: process.env.WORKER, models: process.env.MODELS } }, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') engine.post(JSON.stringify({ type: 'stemsSeparate', audioKey: 'a0' }));
      if (event.type !== 'stemsProgress' || !(event.progress > 0)) return;
      process.stdout.write(JSON.stringify({ workers: workers(), segments: segments() }));
      process.kill(process.pid, 'SIGKILL');
    });
    engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
    engine.post(mix.loadProject(1, 1));`, environment, 240000);
  assert.strictEqual(killed.signal, 'SIGKILL', `the engine was not killed mid-separation; stderr: ${killed.stderr}`);
  const { workers, segments } = JSON.parse(killed.stdout);
  assert.strictEqual(workers.length, 1, killed.stdout);
  assert.strictEqual(segments.length, 1, killed.stdout);
  const deadline = Date.now() + 10000;
  while (!gone(workers[0]) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.ok(gone(workers[0]), 'the worker outlived its engine by 10 s');

  // A later session: an engine with stems, started and closed.
  const later = runEngineChild(`
    const addon = require(process.env.ADDON);
    const engine = addon.createEngine({ stemCache: process.env.CACHE,
      stems: { helper: process.env.WORKER, models: process.env.MODELS } }, () => {});
    engine.close();`, environment);
  assert.strictEqual(later.status, 0, later.stderr);
  const left = segments.filter((name) => fs.existsSync(path.join('/dev/shm', name)));
  assert.deepStrictEqual(left, []);
});
