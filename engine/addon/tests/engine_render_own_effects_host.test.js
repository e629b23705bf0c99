'use strict';
// An export with plug-ins off does not borrow the live effects host: it makes a host of its own, with
// the effects library's queue, job and lane threads. That host goes with the export, before its
// result: an application that renders and then waits keeps no more of the library's threads than
// the live host's. Threads are counted by name from /proc/self/task.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-render-own-effects-host');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });

const assets = folder.path('assets');
fs.mkdirSync(path.join(assets, 'presets', 'Empty'), { recursive: true });
const mix = new MixRecords();
mix.addAudio('a0', folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=10',
  ['-ac', '2', '-c:a', 'pcm_s16le']), { beats: 20 });
mix.addMixTrack('m0', 'a0');

// The effects library's threads of this process, by name.
function libraryThreads() {
  const counts = {};
  for (const task of fs.readdirSync('/proc/self/task')) {
    let name;
    try {
      name = fs.readFileSync(`/proc/self/task/${task}/comm`, 'utf8').trim();
    } catch {
      continue;  // the thread ended meanwhile
    }
    if (name.startsWith('tso.fx.')) counts[name] = (counts[name] || 0) + 1;
  }
  return counts;
}

for (const messageThread of ['render', 'caller']) {
  test(`in '${messageThread}' mode an export's own effects host and its threads are gone at its result`, async () => {
    let onEvent = () => {};
    const engine = addon.createEngine({
      messageThread, effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets },
    }, (text) => onEvent(JSON.parse(text)));
    // The threads at each render's result, taken as the application gets the result.
    const render = (id, options) => new Promise((resolve) => {
      onEvent = (event) => {
        if (event.type === 'renderResult' && event.id === id) {
          resolve({ status: event.status, threads: libraryThreads() });
        }
      };
      engine.post(JSON.stringify({ type: 'render', id, mode: 'export', epoch: 1, rev: 1, options }));
    });
    try {
      await new Promise((resolve) => {
        onEvent = (event) => { if (event.type.startsWith('records')) resolve(); };
        engine.post(hello);
        engine.post(mix.loadProject(1, 1));
      });
      // With plug-ins on the export borrows the live host, which stays: its threads are the baseline.
      const borrowed = await render('borrowed', {});
      assert.strictEqual(borrowed.status, 'done');
      assert.ok(borrowed.threads['tso.fx.lane'] > 0, JSON.stringify(borrowed.threads));
      for (const id of ['own-1', 'own-2']) {
        const own = await render(id, { disableVst: true });
        assert.strictEqual(own.status, 'done', id);
        assert.deepStrictEqual(own.threads, borrowed.threads, id);
      }
    } finally {
      engine.close();
    }
  });
}
