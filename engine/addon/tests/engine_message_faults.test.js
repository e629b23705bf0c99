'use strict';
// Careless or hostile messages through tso_audio_engine.node: huge unterminated literals, numbers
// beyond the protocol's range, an output path holding a NUL character, decodes at rates no decoder
// takes, and an override of the control named "". Each gets a clear answer and loses nothing.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const fake = path.join(process.env.TSO_TEST_DIR, 'tso-test-export-helper');
const folder = fixtureFolder('tso-engine-message-faults');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=10',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

function session(options = {}) {
  const events = [];
  const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)));
  const until = async (predicate) => {
    const deadline = Date.now() + 30000;
    while (!events.some(predicate) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
    const found = events.find(predicate);
    assert.ok(found, `events so far: ${JSON.stringify(events.map((event) => event.type))}`);
    return found;
  };
  engine.post(hello);
  return { engine, events, until, post: (text) => engine.post(typeof text === 'string' ? text : JSON.stringify(text)) };
}

const errors = (events) => events.filter((event) => event.type === 'error').map((event) => event.message);

test('an unterminated literal of 32 MB gets one short "badMessage"', async () => {
  const s = session();
  s.post(`{"type":"seek","beat":"${'x'.repeat(32 << 20)}`);
  s.post(`{"type":"seek","beat":${'7'.repeat(32 << 20)}.`);
  s.post({ type: 'memory', id: 'fence' });
  await s.until((event) => event.id === 'fence');
  s.engine.close();
  const answers = s.events.filter((event) => event.type === 'error');
  assert.deepStrictEqual(answers.map((event) => event.code), ['badMessage', 'badMessage']);
  assert.match(answers[0].message, /^message: not JSON \(.*missing closing quote; last read: '"x{99}\.\.\.'\)$/);
  assert.match(answers[1].message, /^message: not JSON \(.*expected digit after '\.'; last read: '7{100}\.\.\.'\)$/);
});

test('numbers beyond the protocol are refused in words', async () => {
  const s = session();
  s.post('{"type":"seek","beat":1e400}');
  s.post('{"type":"renderAck","id":"r","seq":9223372036854775808}');
  s.post({ type: 'memory', id: 'fence' });
  await s.until((event) => event.id === 'fence');
  s.engine.close();
  assert.deepStrictEqual(errors(s.events), [
    "message: not JSON ([json.exception.out_of_range.406] number overflow parsing '1e400')",
    'renderAck.seq: not an integer',
  ]);
});

// A helper that fails every render in its own words.
function failingHelper() {
  const options = JSON.stringify({ script: { echo: false, send: [
    { json: JSON.stringify({ type: 'renderResult', id: 'r', status: 'failed', error: 'the helper could not' }) }] } });
  const program = folder.path('failing-helper.sh');
  fs.writeFileSync(program, `#!/bin/sh\nexec '${fake}' "$1" "$2" "$3" '${options}'\n`, { mode: 0o755 });
  return program;
}

for (const [where, options, error] of [
  ['in this process', {}, (dir) => `cannot write the wav file ${dir}/a\\0b.wav: the path holds a NUL character`],
  ['in the export helper', { exportHelper: failingHelper() }, () => 'the helper could not'],
]) {
  test(`a render ${where} into a path that holds a NUL character fails in words and writes nothing`, async () => {
    const dir = folder.path(`nul-${where.replaceAll(' ', '-')}`);
    fs.mkdirSync(dir);
    const s = session(options);
    const mix = new MixRecords();
    mix.addAudio('a0', tone, { beats: 8 });
    mix.addMixTrack('m0', 'a0', { endCue: 7 });
    s.post(mix.loadProject(1, 1));
    s.post({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1, output: { path: `${dir}/a\u0000b.wav`,
      format: 'wav' } });
    const result = await s.until((event) => event.type === 'renderResult');
    s.engine.close();
    assert.deepStrictEqual(result, { type: 'renderResult', id: 'r', status: 'failed', error: error(dir) });
    assert.deepStrictEqual(fs.readdirSync(dir), []);
  });
}

test('a decode at a rate outside 8000..384000 fails; at the ends of the range it decodes', async () => {
  const s = session();
  for (const rate of [1, 2, 7999, 384001, 8000, 384000]) {
    s.post({ type: 'decode', id: `d${rate}`, path: tone, sampleRate: rate });
  }
  const results = {};
  for (const rate of [1, 2, 7999, 384001, 8000, 384000]) {
    results[rate] = await s.until((event) => event.type === 'decodeResult' && event.id === `d${rate}`);
  }
  s.engine.close();
  for (const rate of [1, 2, 7999, 384001]) {
    assert.deepStrictEqual(results[rate], { type: 'decodeResult', id: `d${rate}`, status: 'failed',
      error: 'sampleRate out of range (8000..384000)' });
  }
  // Ten seconds at the rate asked for, as ffprobe counts the input.
  const seconds = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of',
    'csv=p=0', tone]).toString());
  for (const rate of [8000, 384000]) {
    assert.strictEqual(results[rate].status, 'done');
    const started = s.events.find((event) => event.type === 'decodeStarted' && event.id === `d${rate}`);
    assert.strictEqual(started.sampleRate, rate);
    assert.ok(Math.abs(started.frames - seconds * rate) <= rate / 100, `${started.frames} frames at ${rate} Hz`);
  }
});

test('an override or release of the control named "" is refused as no control', async () => {
  const s = session();
  s.post({ type: 'override', lane: 0, control: '', value: 0.5 });
  s.post({ type: 'releaseOverride', lane: 0, control: '' });
  s.post({ type: 'override', lane: 0, control: 'flanger-time', value: 0.5 });
  s.post({ type: 'memory', id: 'fence' });
  await s.until((event) => event.id === 'fence');
  s.engine.close();
  assert.deepStrictEqual(s.events.filter((event) => event.type === 'error').map((event) => [event.request,
    event.message]), [['override', 'unknown control ""'], ['releaseOverride', 'unknown control ""']]);
});
