'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { trackdecode, fixtureFolder, ffmpegSamples, arrayBufferOf } = require('./fixtures');

const folder = fixtureFolder('conversion');
const addonPath = path.join(process.env.TSO_OUT_DIR, 'trackdecode.node');

function wavHeader(buffer) {
  const view = new DataView(buffer);
  const text = (offset) => String.fromCharCode(...new Uint8Array(buffer, offset, 4));
  return { riff: text(0), riffSize: view.getUint32(4, true), wave: text(8), fmt: text(12), format: view.getUint16(20, true),
    channels: view.getUint16(22, true), sampleRate: view.getUint32(24, true), byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true), bits: view.getUint16(34, true), data: text(36), dataSize: view.getUint32(40, true) };
}

test('convertToWav makes a 16-bit stereo WAV file of the source', async () => {
  const input = folder.generate('m.mp3', 'sine=duration=1', ['-ac', '1', '-ar', '44100', '-c:a', 'libmp3lame']);
  const wav = await trackdecode.convertToWav(input);
  assert.ok(wav instanceof ArrayBuffer);
  const header = wavHeader(wav);
  const frames = (wav.byteLength - 44) / 4;
  assert.deepStrictEqual(header, { riff: 'RIFF', riffSize: 4 * frames + 36, wave: 'WAVE', fmt: 'fmt ', format: 1, channels: 2,
    sampleRate: 44100, byteRate: 176400, blockAlign: 4, bits: 16, data: 'data', dataSize: 4 * frames });
  const samples = new Int16Array(wav, 44);
  const expected = ffmpegSamples(input, ['-ac', '1']);
  assert.strictEqual(frames, expected.length);
  for (let i = 0; i < frames; i++) {
    assert.strictEqual(samples[2 * i], samples[2 * i + 1]);
    assert.ok(Math.abs(samples[2 * i] / 32768 - expected[i]) <= 1 / 32768 + 1e-6);
  }
  const at48k = wavHeader(await trackdecode.convertToWav(arrayBufferOf(input), 48000));
  assert.strictEqual(at48k.sampleRate, 48000);
  assert.strictEqual(at48k.byteRate, 192000);
  assert.strictEqual(wavHeader(await trackdecode.convertToWav(input, '48000')).sampleRate, 44100);
});

test('convertToWav keeps the first two channels of a 5.1 source', async () => {
  const input = folder.generate('s.flac', 'aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6:s=44100:d=0.2:c=5.1', ['-c:a', 'flac']);
  const samples = new Int16Array((await trackdecode.convertToWav(input)).slice(44));
  assert.ok(Math.abs(samples[100] / 32768 - 0.1) < 1e-3);
  assert.ok(Math.abs(samples[101] / 32768 - 0.2) < 1e-3);
  assert.throws(() => trackdecode.convertToWav(Buffer.from('x')), { name: 'TypeError', message: 'Expected an ArrayBuffer or a string as the first argument' });
  await assert.rejects(trackdecode.convertToWav(new ArrayBuffer(0)), { message: 'Could not open input' });
  assert.throws(() => trackdecode.convertToWav(input, 0), { name: 'RangeError', message: 'sampleRate out of range (8000..384000)' });
});

test('resampleAudio converts rates and channel counts', async () => {
  const tone = Float32Array.from({ length: 44100 }, (_, i) => Math.sin((2 * Math.PI * 1000 * i) / 44100));
  const [left, right] = await trackdecode.resampleAudio([tone, tone], { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 2 });
  assert.ok(left instanceof Float32Array && right instanceof Float32Array);
  assert.ok(Math.abs(left.length - 48000) < 200, String(left.length));
  // The converted tone is the same tone at the new rate (allowing the filter a small shift).
  let best = Infinity;
  for (let shift = -64; shift <= 64; shift++) {
    let error = 0;
    for (let i = 1000; i < 47000; i += 7) error = Math.max(error, Math.abs(left[i + shift] - Math.sin((2 * Math.PI * 1000 * i) / 48000)));
    best = Math.min(best, error);
  }
  assert.ok(best < 0.01, String(best));

  const [a, b] = await trackdecode.resampleAudio([tone], { fromSampleRate: 44100, toSampleRate: 44100, toChannels: 2 });
  assert.deepStrictEqual(a, b);
  const mono = await trackdecode.resampleAudio([tone, tone], { fromSampleRate: 48000, toSampleRate: 44100, toChannels: 1 });
  assert.strictEqual(mono.length, 1);
  const empty = await trackdecode.resampleAudio([new Float32Array(0)], { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 2 });
  assert.deepStrictEqual(empty.map((channel) => channel.length), [0, 0]);
});

test('resampleAudio reports its timing line and refuses bad arguments', async () => {
  const script = `require(${JSON.stringify(addonPath)}).resampleAudio([new Float32Array(44100), new Float32Array(44100)],
    { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 2 }).then(() => {});`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.match(run.stdout, /^\[AudioResampler\] 44100 samples, 44100->48000Hz 2ch->2ch \| init:\d+ms convert:\d+ms total:\d+ms\n$/);

  const options = { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 2 };
  const one = new Float32Array(4);
  assert.throws(() => trackdecode.resampleAudio([one]), { name: 'TypeError', message: 'Expected channels array and options object' });
  assert.throws(() => trackdecode.resampleAudio(one, options), { name: 'TypeError', message: 'First argument must be an array of Float32Arrays' });
  assert.throws(() => trackdecode.resampleAudio([one], 5), { name: 'TypeError', message: 'Second argument must be an options object' });
  assert.throws(() => trackdecode.resampleAudio([one, one, one], options), { name: 'TypeError', message: 'Channels array must contain 1 or 2 Float32Arrays' });
  assert.throws(() => trackdecode.resampleAudio([one], { fromSampleRate: 1, toSampleRate: 2 }), { name: 'TypeError', message: 'Options must include fromSampleRate, toSampleRate, and toChannels' });
  assert.throws(() => trackdecode.resampleAudio([one], { ...options, toChannels: undefined }), { name: 'TypeError', message: 'A number was expected' });
  assert.throws(() => trackdecode.resampleAudio([[1, 2]], options), { name: 'TypeError', message: 'Each channel must be a Float32Array' });
  assert.throws(() => trackdecode.resampleAudio([new Int16Array(4)], options), { name: 'TypeError', message: 'Each channel must be a Float32Array' });
  assert.throws(() => trackdecode.resampleAudio([one, new Float32Array(3)], options), { name: 'TypeError', message: 'Channels must have the same length' });
  await assert.rejects(trackdecode.resampleAudio([one], { ...options, toChannels: 3 }), { message: 'Output channels must be 1 or 2' });
  await assert.rejects(trackdecode.resampleAudio([one], { ...options, fromSampleRate: 0 }), { message: 'Sample rates must be positive' });
});

test('testDecode decodes audio.aac in the current folder and reports a failure as an Error', () => {
  const folderWithAudio = fs.mkdtempSync(path.join(folder.path('.'), 'self-'));
  spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=duration=0.5', '-c:a', 'aac', '-f', 'adts',
    path.join(folderWithAudio, 'audio.aac')]);
  const script = `const t = require(${JSON.stringify(addonPath)});
    try { console.log(JSON.stringify({ result: t.testDecode('ignored') })); }
    catch (error) { console.log(JSON.stringify({ error: error.message, isError: error instanceof Error })); }`;
  const ok = spawnSync(process.execPath, ['-e', script], { cwd: folderWithAudio, encoding: 'utf8' });
  assert.deepStrictEqual(JSON.parse(ok.stdout), { result: true });
  const failing = spawnSync(process.execPath, ['-e', script], { cwd: folder.path('.'), encoding: 'utf8' });
  assert.strictEqual(failing.status, 0);
  assert.deepStrictEqual(JSON.parse(failing.stdout), { error: 'Could not open input file: audio.aac', isError: true });
});
