'use strict';
// An export asked for right after a live play was stopped: posted once the application was told
// "stopped", or posted straight after the stop, in both thread modes, with and without the effects
// library. The stop has been asked for and told, so the export runs: it ends "done" and its file
// holds the whole mix.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { engineKinds } = require('../../../testing/node-fixtures/engine_session.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-export-after-stop');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const rate = 44100;
const tone = (name, hz) => folder.generate(name, `sine=frequency=${hz}:sample_rate=${rate}:duration=4`,
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const tones = [tone('a.wav', 440), tone('b.wav', 660)];

// Two tracks of eight beats, the second starting where the first ends.
function twoTracks() {
  const mix = new MixRecords();
  tones.forEach((file, i) => mix.addAudio(`a${i}`, file, { beats: 8 }));
  mix.addMixTrack('m0', 'a0', { endCue: 7 });
  mix.addMixTrack('m1', 'a1', { startCue: 0, endCue: 7 });
  return mix;
}

// The decoded samples of a WAV file (interleaved stereo floats).
function decode(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2', '-'],
    { maxBuffer: 1 << 28 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// Plays the mix on the null device until it is heard, stops it and posts an export: when "stopped"
// arrives (`order` 'after stopped') or straight after the stop ('back to back'). The render's result
// and the file's samples. `order` 'no play' exports at once.
function playStopExport(options, order, name) {
  const output = folder.path(`${name}.wav`);
  const render = JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
    output: { path: output, format: 'wav', bitDepth: 32 } });
  return new Promise((resolve, reject) => {
    let stopped = false;
    const timer = setTimeout(() => {
      engine.close();
      reject(new Error(`${name}: no render result`));
    }, 60000);
    const engine = addon.createEngine({ device: { null: true }, ...options }, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') engine.post(order === 'no play' ? render : JSON.stringify({ type: 'play' }));
      if (event.type === 'playHeard' && !stopped) {
        stopped = true;
        engine.post(JSON.stringify({ type: 'stop' }));
        if (order === 'back to back') engine.post(render);
      }
      if (event.type === 'stateChanged' && event.state === 'stopped' && order === 'after stopped') engine.post(render);
      if (event.type === 'error' && event.id === 'r') {
        clearTimeout(timer);
        setImmediate(() => engine.close());
        reject(new Error(`${name}: ${text}`));
      }
      if (event.type === 'renderResult') {
        clearTimeout(timer);
        setImmediate(() => engine.close());
        resolve({ result: event, samples: event.status === 'done' ? decode(output) : null });
      }
    });
    engine.post(hello);
    engine.post(twoTracks().loadProject(1, 1));
  });
}

const kinds = engineKinds(folder.path(''));
const orders = ['after stopped', 'back to back'];
// Each case a few times: a stop still on its way is a race the export lost in most tries.
const tries = 3;

test('an export asked for right after a stop runs, in both orders, thread modes and with or without effects',
  { timeout: 240000 }, async () => {
    const cases = kinds.flatMap((kind) => orders.flatMap((order) =>
      Array.from({ length: tries }, (unused, attempt) => ({ ...kind, order, attempt }))));
    const references = new Map();
    for (const kind of kinds) {
      const { result, samples } = await playStopExport(kind.options, 'no play', `reference-${references.size}`);
      assert.strictEqual(result.status, 'done', JSON.stringify(result));
      assert.ok(samples.length > 2 * 6 * rate, `${samples.length / 2} frames`);
      references.set(kind.name, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
    }
    const failures = [];
    // Four engines at a time: the plays run in real time.
    for (let i = 0; i < cases.length; i += 4) {
      const batch = cases.slice(i, i + 4);
      const runs = await Promise.allSettled(batch.map((c, j) =>
        playStopExport(c.options, c.order, `mix-${i + j}`)));
      runs.forEach((run, j) => {
        const { name, order, attempt } = batch[j];
        const label = `${name}, ${order}, try ${attempt + 1}`;
        if (run.status === 'rejected') {
          failures.push(`${label}: ${run.reason.message}`);
          return;
        }
        const { result, samples } = run.value;
        if (result.status !== 'done') {
          failures.push(`${label}: ${result.status} ${result.error}`);
          return;
        }
        // The file holds the frames the export wrote, sample for sample the mix that an export of
        // the same engine kind made without any play wrote.
        if (samples.length !== 2 * result.report.writtenFrames) {
          failures.push(`${label}: ${samples.length / 2} frames in the file, ${result.report.writtenFrames} written`);
        } else if (Buffer.compare(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength),
          references.get(name)) !== 0) {
          failures.push(`${label}: the file differs from the export made without a play`);
        }
      });
    }
    assert.deepStrictEqual(failures, []);
  });
