'use strict';
// Model modules on their whole road: tessaro-inference starts the real analysis program, which loads
// tiny generated models from a models folder, and the results and model failures come back through
// the pipe as a user of the add-on sees them.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const outDir = process.env.TSO_OUT_DIR;
const testModels = path.join(process.env.TSO_TEST_DIR, '..', 'test-models');
const inference = require(path.join(outDir, 'tessaro-inference.node'));

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-inference-models-'));
process.env.TSO_LOG_FILE = path.join(folder, 'worker.log');
process.env.TSO_SENTRY_DSN = '';
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

// A models folder holding each test model under the name its module looks for.
function modelsFolder(name, models) {
  const dir = path.join(folder, name);
  fs.mkdirSync(dir);
  for (const [module, model] of Object.entries(models)) {
    fs.copyFileSync(path.join(testModels, `${model}.onnx`), path.join(dir, `${module}.onnx`));
  }
  return dir;
}

let sessions = 0;
function newWorker(modelsDir) {
  return new inference.Worker({
    workerBinary: path.join(outDir, inference.workerBinaryName),
    sessionId: `m${process.pid}-${sessions++}`,
    modelsDir,
  });
}

// Mono 44100 Hz samples with a decaying 1 kHz click at each multiple of 60 / bpm from `first` on.
function clickTrack(bpm, seconds, first) {
  const rate = 44100;
  const samples = new Float32Array(Math.round(seconds * rate));
  const clicks = [];
  for (let t = first; t < seconds - 0.5; t += 60 / bpm) {
    clicks.push(t);
    const start = Math.round(t * rate);
    for (let n = 0; n < 441; n++) samples[start + n] += 0.8 * Math.sin(2 * Math.PI * 1000 * n / rate) * Math.exp(-n / (0.002 * rate));
  }
  return { samples, rate, clicks };
}

test('key and beat grid results through the program', async () => {
  const worker = newWorker(modelsFolder('models', { key: 'key_per_frame', beatgrid: 'beatgrid_flux' }));
  try {
    const { samples, rate, clicks } = clickTrack(120, 8, 0.5);
    const progress = [];
    const result = await worker.analyze({ samples, sampleRate: rate }, ['key', 'beatgrid'], {
      onProgress: (module, percent) => progress.push([module, percent]),
    });
    assert.deepStrictEqual(Object.keys(result).sort(), ['beatgrid', 'key']);
    const key = JSON.parse(result.key);
    assert.strictEqual(key.key, 'A minor');
    assert.strictEqual(key.keyIndex, 22);
    assert.strictEqual(key.camelot, '8A');

    const grid = JSON.parse(result.beatgrid);
    assert.deepStrictEqual(Object.keys(grid), ['bpm', 'firstBeat', 'beats', 'tier']);
    assert.ok(Math.abs(grid.bpm - 120) < 0.5, `bpm ${grid.bpm}`);
    assert.strictEqual(grid.tier, 'pure-linear');
    for (const click of clicks) {
      assert.ok(grid.beats.some((beat) => Math.abs(beat - click) < 0.02), `no beat at the click at ${click} s: ${grid.beats}`);
    }
    assert.strictEqual(grid.firstBeat, grid.beats[0]);
    for (let i = 0; i < 100 && !progress.some(([name, percent]) => name === 'job' && percent === 100); i++) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const beatgrid = progress.filter(([name]) => name === 'beatgrid').map(([, percent]) => percent);
    assert.strictEqual(beatgrid[0], 0);
    assert.strictEqual(beatgrid.at(-1), 100);
    assert.deepStrictEqual(beatgrid, [...beatgrid].sort((a, b) => a - b));
  } finally {
    worker.shutdown();
  }
});

// Mono 44100 Hz samples: a 1 kHz tone from `from` to `to` seconds in silence.
function toneInSilence(seconds, from, to) {
  const rate = 44100;
  const samples = new Float32Array(Math.round(seconds * rate));
  for (let n = Math.round(from * rate); n < Math.round(to * rate); n++) samples[n] = 0.5 * Math.sin(2 * Math.PI * 1000 * n / rate);
  return { samples, rate };
}

test('vocals and phrases results through the program', async () => {
  const worker = newWorker(modelsFolder('features-models', { vocals: 'vocals', phrases: 'phrases' }));
  try {
    const { samples, rate } = toneInSilence(6, 2, 4);
    const result = await worker.analyze({ samples, sampleRate: rate }, ['vocals', 'phrases']);
    assert.deepStrictEqual(Object.keys(result).sort(), ['phrases', 'vocals']);

    // The vocals module sees the samples at 44100 Hz and finds the tone as the one vocal stretch.
    const vocals = JSON.parse(result.vocals);
    assert.deepStrictEqual(Object.keys(vocals), ['duration', 'fps', 'threshold', 'vocalFraction', 'segments',
      'curveEncoding', 'curve', 'melShared', 'timings']);
    assert.strictEqual(vocals.duration, 6);
    assert.strictEqual(vocals.fps, 25);
    assert.strictEqual(vocals.segments.length, 1, result.vocals);
    assert.ok(Math.abs(vocals.segments[0].start - 2) < 0.05 && Math.abs(vocals.segments[0].end - 4) < 0.05, result.vocals);
    assert.ok(Math.abs(vocals.vocalFraction - 1 / 3) < 0.02, result.vocals);
    assert.strictEqual(Buffer.from(vocals.curve, 'base64').length, Math.ceil(601 / 4));
    assert.strictEqual(vocals.melShared, false);

    // The phrases module's segments cover the track from 0 to its duration, labelled by the model.
    const phrases = JSON.parse(result.phrases);
    assert.ok(phrases.segments.length >= 1, result.phrases);
    assert.strictEqual(phrases.segments[0].start, 0);
    assert.strictEqual(phrases.segments.at(-1).end, 6);
    for (let i = 1; i < phrases.segments.length; i++) assert.strictEqual(phrases.segments[i].start, phrases.segments[i - 1].end);
    assert.ok(phrases.segments.every(({ label }) => label === 'verse'), result.phrases);
    assert.deepStrictEqual(Object.keys(phrases.timings), ['mono', 'stft', 'filterbank', 'sslm', 'infer', 'post', 'total']);
  } finally {
    worker.shutdown();
  }
});

test('model outputs that fail their checks reject with MODEL_OUTPUT_INVALID', async () => {
  const worker = newWorker(modelsFolder('bad-models', { key: 'key_nan', beatgrid: 'beatgrid_short', phrases: 'phrases_k7' }));
  try {
    const { samples, rate } = clickTrack(120, 3, 0.25);
    await assert.rejects(worker.analyze({ samples, sampleRate: rate }, ['beatgrid']), {
      code: 'MODEL_OUTPUT_INVALID',
      module: 'beatgrid',
      message: 'MODEL_OUTPUT_INVALID: beatgrid: beat activations hold 300 values, expected 301',
    });
    await assert.rejects(worker.analyze({ samples, sampleRate: rate }, ['key']), {
      code: 'MODEL_OUTPUT_INVALID',
      module: 'key',
      message: 'MODEL_OUTPUT_INVALID: key: key model outputs are not finite',
    });
    await assert.rejects(worker.analyze({ samples, sampleRate: rate }, ['phrases']), {
      code: 'MODEL_OUTPUT_INVALID',
      module: 'phrases',
      message: 'MODEL_OUTPUT_INVALID: phrases: phrases labels have 7 classes, expected 8',
    });
  } finally {
    worker.shutdown();
  }
});
