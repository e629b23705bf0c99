'use strict';
// A process that ends while an engine renders into a file, through tso_audio_engine.node: by
// process.exit() or by an uncaught exception, in this process or in the export helper, it leaves
// neither the hidden temporary file beside the target nor the target, and ends with its own status.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { runEngineChild } = require('../../../testing/node-fixtures/engine_child.js');

const folder = fixtureFolder('tso-engine-exit-cleanup');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=120',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const fake = path.join(process.env.TSO_TEST_DIR, 'tso-test-export-helper');

// A helper that starts the render and then only waits.
function waitingHelper(dir) {
  const options = JSON.stringify({ script: { echo: false,
    send: [{ json: JSON.stringify({ type: 'renderStarted', id: 'r' }) }] } });
  const program = path.join(dir, 'helper.sh');
  fs.writeFileSync(program, `#!/bin/sh\nexec '${fake}' "$1" "$2" "$3" '${options}'\n`, { mode: 0o755 });
  return program;
}

// In a child process: a WAV render of a two-minute track; at the render's first sign of life the
// child notes whether the temporary file exists and ends the way `end` says.
function renderAndEnd(dir, end, options = {}) {
  return runEngineChild(`
    const fs = require('node:fs');
    const addon = require(process.env.ADDON);
    const { MixRecords } = require(process.env.MIX_RECORDS);
    const mix = new MixRecords();
    mix.addAudio('a0', process.env.SOURCE, { beats: 240 });
    mix.addMixTrack('m0', 'a0');
    let engine = null;
    let ended = false;
    engine = addon.createEngine(JSON.parse(process.env.OPTIONS), (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') {
        engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
          output: { path: process.env.TARGET, format: 'wav' } }));
      }
      if (event.type === 'renderResult') process.stdout.write(text);
      if (ended || !['renderStarted', 'renderProgress'].includes(event.type)) return;
      ended = true;
      process.stdout.write(JSON.stringify({ temporary: fs.existsSync(process.env.PARTIAL) }));
      ${end}
    });
    engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
    engine.post(mix.loadProject(1, 1));`, {
    SOURCE: tone,
    OPTIONS: JSON.stringify(options),
    TARGET: path.join(dir, 'mix.wav'),
    PARTIAL: path.join(dir, '.mix.wav.partial'),
  });
}

const ends = [
  ['process.exit(0) in onMessage', 'process.exit(0);', 0],
  ['an exception thrown in onMessage', 'throw new Error("the application fault");', 1],
  ['an exception thrown in a timer', 'setTimeout(() => { throw new Error("the application fault"); }, 0);', 1],
];

for (const [index, [name, end, status]] of ends.entries()) {
  for (const where of ['in this process', 'in the export helper']) {
    test(`a render ${where} ended by ${name} leaves no temporary file`, () => {
      const dir = folder.path(`${where === 'in this process' ? 'own' : 'helper'}-${index}`);
      fs.mkdirSync(dir);
      let options = {};
      if (where === 'in the export helper') {
        // What the helper had written so far.
        fs.writeFileSync(path.join(dir, '.mix.wav.partial'), 'half');
        options = { exportHelper: waitingHelper(dir) };
      }
      const child = renderAndEnd(dir, end, options);
      assert.strictEqual(child.signal, null, child.stderr);
      assert.strictEqual(child.status, status, child.stderr);
      assert.deepStrictEqual(JSON.parse(child.stdout), { temporary: true }, 'the render had its temporary file');
      assert.deepStrictEqual(fs.readdirSync(dir).filter((file) => file.includes('mix.wav')), []);
    });
  }
}
