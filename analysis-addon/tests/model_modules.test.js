'use strict';
// Model modules on their whole road: tessaro-inference starts the real analysis program, which loads
// tiny generated models from a models folder, and the results and model failures come back through
// the pipe as a user of the add-on sees them.
const test = require('node:test');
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

test('model outputs that fail their checks reject with MODEL_OUTPUT_INVALID', async () => {
  const worker = newWorker(modelsFolder('bad-models', { key: 'key_nan', beatgrid: 'beatgrid_short' }));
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
  } finally {
    worker.shutdown();
  }
});
