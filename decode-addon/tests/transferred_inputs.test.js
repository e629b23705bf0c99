'use strict';
// Arguments a caller transfers away while the call waits for the pool: each call answers for the data
// it was passed, whatever comes to live in the memory that was the argument's; an argument detached
// before the call is taken as an empty one. Run in a child process with one thread in the pool.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fixtureFolder, ffmpegSamples, maxDifference } = require('./fixtures');

const folder = fixtureFolder('transferred-inputs');
const wavArguments = ['-bitexact', '-map_metadata', '-1', '-c:a', 'pcm_s16le'];
// Ten seconds of stereo at 44.1 kHz, and a file of the same size whose facts differ: 88.2 kHz mono.
const file = folder.generate('file.wav', 'sine=frequency=440:sample_rate=44100:duration=10', ['-ac', '2', ...wavArguments]);
const other = folder.generate('other.wav', 'sine=frequency=1000:sample_rate=88200:duration=10', ['-ac', '1', ...wavArguments]);

function runCalls() {
  const output = execFileSync(process.execPath, ['--expose-gc', path.join(__dirname, 'transferred_input_calls.js'),
    path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'), file, other, folder.path('')],
  { env: { ...process.env, UV_THREADPOOL_SIZE: '1' }, encoding: 'utf8', maxBuffer: 1 << 26, timeout: 50000 });
  // The resampler prints its timing lines on standard output; the answers are the last line.
  return JSON.parse(output.trim().split('\n').pop());
}

const run = runCalls();
const byName = Object.fromEntries(run.calls.map((call) => [call.name, call]));

test('a call answers for the bytes passed when the buffer is transferred away before its work runs', async (t) => {
  for (const call of run.calls) {
    await t.test(call.name, () => {
      assert.ok(call.reference.value !== undefined, `${call.name} of an untouched copy: ${JSON.stringify(call.reference)}`);
      assert.deepStrictEqual(call.answer, call.reference);
    });
  }
  await t.test('getAudioInformation names the facts of the file passed', () => {
    const { sampleRate, channels } = byName.getAudioInformation.answer.value;
    assert.deepStrictEqual({ sampleRate, channels }, { sampleRate: 44100, channels: 2 });
  });
});

test('the encoder writes the samples passed when their buffers are transferred away', () => {
  const samples = ffmpegSamples(run.encoded);
  const reference = ffmpegSamples(run.reference);
  assert.strictEqual(samples.length, 2 * run.frames);
  assert.strictEqual(maxDifference(samples, reference), 0);
  let largest = 0;
  for (let i = 0; i < run.frames; i++) {
    largest = Math.max(largest, Math.abs(samples[2 * i] - 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100)),
      Math.abs(samples[2 * i + 1] - 0.25 * Math.cos((2 * Math.PI * 660 * i) / 44100)));
  }
  assert.ok(largest < 1 / 16384, `largest difference from the samples passed: ${largest}`);
});

test('an argument detached before the call is taken as an empty one', async (t) => {
  for (const call of run.calls.filter((made) => made.empty)) {
    await t.test(call.name, () => assert.deepStrictEqual(call.detached, call.empty));
  }
});

// The call the other tests rely on: the pool is held while the calls are made.
test('a call made while the pool is held waits for it', () => {
  const script = `
const fs = require('node:fs');
const trackdecode = require(process.argv[1]);
const [fifo, file] = process.argv.slice(2);
let settled = false;
fs.open(fifo, 'r', (error, fd) => fs.closeSync(fd));
trackdecode.getAudioDuration(file).then(() => { settled = true; });
setTimeout(() => {
  const wasSettled = settled;
  fs.closeSync(fs.openSync(fifo, 'w'));
  setTimeout(() => process.stdout.write(JSON.stringify([wasSettled, settled])), 500);
}, 500);`;
  const fifo = folder.path('probe-gate');
  execFileSync('mkfifo', [fifo]);
  const output = execFileSync(process.execPath, ['-e', script, path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'), fifo, file],
    { env: { ...process.env, UV_THREADPOOL_SIZE: '1' }, encoding: 'utf8', timeout: 20000 });
  assert.deepStrictEqual(JSON.parse(output), [false, true]);
});
