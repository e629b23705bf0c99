'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { trackdecode, fixtureFolder, ffprobe, ffmpegSamples, maxDifference } = require('./fixtures');

const folder = fixtureFolder('encoder');

// The temporary files beside a target: "<name>.<process id>-<number>.partial".
function temporariesOf(file) {
  const name = path.basename(file);
  return fs.readdirSync(path.dirname(file)).filter((entry) => entry.startsWith(`${name}.`) && /\.\d+-\d+\.partial$/.test(entry));
}

function sine(length, frequency, rate, phase = 0) {
  return Float32Array.from({ length }, (_, i) => 0.5 * Math.sin((2 * Math.PI * frequency * (i + phase)) / rate));
}

async function encode(file, options, blocks, blockSize = 4410, rate = 44100) {
  const { encoderId } = await trackdecode.startEncoder(file, options);
  for (let block = 0; block < blocks; block++) {
    const left = sine(blockSize, 440, rate, block * blockSize);
    const right = sine(blockSize, 660, rate, block * blockSize);
    await trackdecode.processEncoder(encoderId, left, right);
  }
  await trackdecode.flushEncoder(encoderId);
  return { encoderId, closed: await trackdecode.closeEncoder(encoderId) };
}

test('ids start at 1 and a path ending in .mp3 without options gets a WAV file', async () => {
  const file = folder.path('plain.mp3');
  const started = await trackdecode.startEncoder(file);
  assert.deepStrictEqual(started, { message: 'Encoder buffer started successfully', encoderId: 1 });
  // Until the encoder is closed the file exists only under its temporary name.
  assert.ok(!fs.existsSync(file));
  assert.strictEqual(temporariesOf(file).length, 1);
  const left = sine(1000, 440, 44100);
  assert.deepStrictEqual(await trackdecode.processEncoder(1, left, left), { message: 'Audio data encoded successfully', encoderId: 1 });
  assert.deepStrictEqual(await trackdecode.flushEncoder(1), { message: 'Encoder buffer flushed successfully', encoderId: 1 });
  assert.deepStrictEqual(await trackdecode.closeEncoder(1), { message: 'Encoder buffer closed successfully', path: file, data: null });
  assert.deepStrictEqual(temporariesOf(file), []);
  const { streams: [stream] } = ffprobe(file, 'stream=codec_name,sample_rate,channels');
  assert.deepStrictEqual(stream, { codec_name: 'pcm_s16le', sample_rate: '44100', channels: 2 });
  await assert.rejects(trackdecode.closeEncoder(1), { message: 'Encoder not found when trying to Close.' });
});

test('every format encodes what it is given', async () => {
  const cases = [
    ['a.wav', { format: 'wav', bitDepth: 32 }, 'pcm_f32le', 1e-7],
    ['b.wav', { format: 'wav', bitDepth: 24 }, 'pcm_s24le', 1e-6],
    ['c.wav', { format: 'wav', bitDepth: 20 }, 'pcm_s16le', 1e-4],
    ['a.flac', { format: 'flac', bitDepth: 24 }, 'flac', 1e-6],
    ['b.flac', { format: 'flac' }, 'flac', 1e-4],
    ['a.mp3', { format: 'mp3', bitrate: 192 }, 'mp3', null],
    ['a.aac', { format: 'aac' }, 'aac', null],
    ['a.ogg', { format: 'ogg', quality: 12 }, 'vorbis', null],
  ];
  for (const [name, options, codec, tolerance] of cases) {
    const file = folder.path(name);
    await encode(file, options, 10);
    const { streams: [stream] } = ffprobe(file, 'stream=codec_name,channels,sample_rate');
    assert.strictEqual(stream.codec_name, codec, name);
    assert.strictEqual(stream.channels, 2, name);
    const decoded = ffmpegSamples(file);
    if (tolerance !== null) {
      const expected = new Float32Array(44100 * 2);
      const left = sine(44100, 440, 44100);
      const right = sine(44100, 660, 44100);
      for (let i = 0; i < 44100; i++) { expected[2 * i] = left[i]; expected[2 * i + 1] = right[i]; }
      assert.strictEqual(decoded.length, expected.length, name);
      assert.ok(maxDifference(decoded, expected) <= tolerance, name);
    } else {
      // Lossy formats: about one second of audio at the given level.
      assert.ok(Math.abs(decoded.length / 2 / 44100 - 1) < 0.1, `${name} ${decoded.length}`);
      let energy = 0;
      for (const value of decoded) energy += value * value;
      assert.ok(Math.abs(Math.sqrt(energy / decoded.length) - 0.5 / Math.SQRT2) < 0.05, name);
    }
  }
});

test('extractAndDelete hands back the bytes and leaves no file', async () => {
  const file = folder.path('extract.flac');
  const { closed } = await encode(file, { format: 'flac', extractAndDelete: true }, 3);
  assert.ok(Buffer.isBuffer(closed.data));
  assert.strictEqual(closed.data.subarray(0, 4).toString('latin1'), 'fLaC');
  assert.ok(!fs.existsSync(file));
  assert.deepStrictEqual(temporariesOf(file), []);
});

test('a number as second argument is the sample rate; mono takes the left channel', async () => {
  const file = folder.path('rate.wav');
  const { encoderId } = await trackdecode.startEncoder(file, 48000);
  await trackdecode.processEncoder(encoderId, sine(480, 100, 48000), new Float32Array(480));
  await trackdecode.closeEncoder(encoderId);
  assert.strictEqual(ffprobe(file, 'stream=sample_rate').streams[0].sample_rate, '48000');

  const mono = folder.path('mono.wav');
  const { encoderId: monoId } = await trackdecode.startEncoder(mono, { channels: 1 });
  await trackdecode.processEncoder(monoId, sine(441, 100, 44100), new Float32Array(441).fill(1));
  await trackdecode.closeEncoder(monoId);
  const decoded = ffmpegSamples(mono);
  assert.strictEqual(decoded.length, 441);
  assert.ok(maxDifference(decoded, sine(441, 100, 44100)) < 1e-4);
});

test('encoding after a flush is refused', async () => {
  const file = folder.path('flushed.mp3');
  const { encoderId } = await trackdecode.startEncoder(file, { format: 'mp3' });
  await trackdecode.processEncoder(encoderId, sine(1000, 440, 44100), sine(1000, 440, 44100));
  await trackdecode.flushEncoder(encoderId);
  await assert.rejects(trackdecode.processEncoder(encoderId, sine(1000, 440, 44100), sine(1000, 440, 44100)),
    { message: 'Encoder was flushed; no more audio can be encoded' });
  assert.deepStrictEqual(await trackdecode.flushEncoder(encoderId), { message: 'Encoder buffer flushed successfully', encoderId });
  await trackdecode.closeEncoder(encoderId);
  assert.strictEqual(ffprobe(file, 'stream=codec_name').streams[0].codec_name, 'mp3');
});

test('a failed start, a failed write and an unknown id reject', async () => {
  const missing = path.join(folder.path('no-such-folder'), 'x.wav');
  await assert.rejects(trackdecode.startEncoder(missing),
    (error) => error.message.startsWith(`Failed to start encoder buffer. Format: 3, Path: ${missing}, SampleRate: 44100, Channels: 2, BitDepth: 16, Bitrate: 0. Last error: Failed to open output file '${missing}': `)
      && /\(code: -\d+\)$/.test(error.message));
  await assert.rejects(trackdecode.processEncoder(9999, new Float32Array(2), new Float32Array(2)), { message: 'Encoder not found during Encode.' });
  await assert.rejects(trackdecode.flushEncoder(9999), { message: 'Encoder not found when trying to Flush.' });

  // Under a file-size limit of 1 KiB the writes fail: the promises reject and no file is left.
  const limited = folder.path('limited.wav');
  const script = `
    const t = require(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'))});
    (async () => {
      const { encoderId } = await t.startEncoder(${JSON.stringify(limited)});
      const block = new Float32Array(44100).fill(0.25);
      let failure = null;
      try { for (let i = 0; i < 4; i++) await t.processEncoder(encoderId, block, block); await t.closeEncoder(encoderId); }
      catch (error) { failure = error.message; }
      console.log(JSON.stringify({ failure }));
    })();`;
  const run = spawnSync('bash', ['-c', 'ulimit -f 1; trap "" XFSZ; exec node -e "$0"', script], { encoding: 'utf8' });
  const { failure } = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.match(failure, /^Error (writing packet|writing trailer|writing output file): /);
  assert.ok(!fs.existsSync(limited));
});

test('encoder functions check their arguments', () => {
  assert.throws(() => trackdecode.startEncoder(), { name: 'TypeError', message: 'Expected a string as the first argument (output path)' });
  assert.throws(() => trackdecode.startEncoder('x.wav', { channels: 3 }), { name: 'RangeError', message: 'Channels must be 1 or 2' });
  assert.throws(() => trackdecode.processEncoder(1, new Float32Array(1)), { name: 'TypeError', message: 'Expected at least 3 arguments (encoderId, left channel, right channel)' });
  assert.throws(() => trackdecode.processEncoder('1', new Float32Array(1), new Float32Array(1)), { name: 'TypeError', message: 'Expected a number as the first argument (encoderId)' });
  assert.throws(() => trackdecode.processEncoder(1, new Int16Array(1), new Float32Array(1)), { name: 'TypeError', message: 'Expected Float32Arrays for left and right channels' });
  assert.throws(() => trackdecode.processEncoder(1, [0.5], new Float32Array(1)), { name: 'TypeError', message: 'Expected Float32Arrays for left and right channels' });
  assert.throws(() => trackdecode.processEncoder(1, new Float32Array(2), new Float32Array(1)), { name: 'TypeError', message: 'Left and right channel lengths must match' });
  assert.throws(() => trackdecode.processEncoder(1, new Float32Array(0), new Float32Array(0)), { name: 'TypeError', message: 'Audio channels cannot be empty' });
  assert.throws(() => trackdecode.flushEncoder(), { name: 'TypeError', message: 'Expected a number as the first argument (encoderId)' });
  assert.throws(() => trackdecode.closeEncoder('2'), { name: 'TypeError', message: 'Expected a number as the first argument (encoderId)' });
});
