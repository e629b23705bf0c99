'use strict';
// File renders whose output cannot be written, through tso_audio_engine.node with reports on: a
// folder that is missing or a target name that is a folder is the user's doing, so the failure names
// the system's code and goes out as no engine error report; nothing is left in the folder.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-output-faults');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=4',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

async function renderInto(target) {
  const events = [];
  const engine = addon.createEngine({}, (text) => events.push(JSON.parse(text)));
  const mix = new MixRecords();
  mix.addAudio('a0', tone, { beats: 8 });
  mix.addMixTrack('m0', 'a0', { endCue: 7 });
  engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
  engine.post(JSON.stringify({ type: 'reports', enabled: true }));
  engine.post(mix.loadProject(1, 1));
  engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
    output: { path: target, format: 'wav' } }));
  const deadline = Date.now() + 30000;
  while (!events.some((event) => event.type === 'renderResult') && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  // The report of the failure follows its result.
  await new Promise((resolve) => setTimeout(resolve, 200));
  engine.close();
  return events;
}

const cases = [
  ['a missing folder', () => path.join(folder.path('missing'), 'mix.wav'),
    (target) => `cannot write the wav file ${target}: Failed to open output file ` +
      `'${path.join(path.dirname(target), '.mix.wav.partial')}': No such file or directory (code: -2)`],
  ['a target that is a folder', () => {
    const target = folder.path('taken.wav');
    fs.mkdirSync(target);
    return target;
  }, (target) => `cannot write the wav file ${target}: cannot move the finished file there: Is a directory ` +
    '(code: -21)'],
];

for (const [name, makeTarget, expectedError] of cases) {
  test(`a render into ${name} fails with the system's code and is no engine error`, async () => {
    const target = makeTarget();
    const events = await renderInto(target);
    const result = events.find((event) => event.type === 'renderResult');
    assert.deepStrictEqual({ status: result.status, error: result.error },
      { status: 'failed', error: expectedError(target) });
    const failures = events.filter((event) => event.type === 'report' && event.kind === 'renderFailed');
    assert.deepStrictEqual(failures, []);
    assert.deepStrictEqual(fs.readdirSync(folder.path('')).filter((file) => file.endsWith('.partial')), []);
  });
}
