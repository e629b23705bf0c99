'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffmpegSamples, arrayBufferOf, maxDifference, interleave } = require('./fixtures');

const folder = fixtureFolder('decode');
const stereo = 'sine=frequency=440:duration=1.5,aformat=channel_layouts=stereo';

test('decodeAudioData gives the samples the ffmpeg CLI decodes', async () => {
  for (const [file, args] of [['a.mp3', ['-c:a', 'libmp3lame']], ['a.flac', ['-c:a', 'flac']], ['a.m4a', ['-c:a', 'aac']],
    ['a.ogg', ['-c:a', 'libvorbis']], ['a.wav', ['-c:a', 'pcm_s16le']]]) {
    const input = folder.generate(file, stereo, ['-ar', '44100', ...args]);
    const result = await trackdecode.decodeAudioData(input);
    assert.strictEqual(result.sampleRate, 44100, file);
    assert.strictEqual(result.channels, 2, file);
    assert.strictEqual(result.data.length, 2, file);
    assert.ok(result.data[0] instanceof ArrayBuffer);
    const expected = ffmpegSamples(input);
    const actual = interleave(result.data);
    assert.strictEqual(actual.length, expected.length, file);
    assert.ok(maxDifference(actual, expected) < 1e-6, file);
  }
});

test('decodeAudioData resamples 48 kHz to the requested rate', async () => {
  const input = folder.generate('b.flac', 'sine=duration=1:sample_rate=48000,aformat=channel_layouts=stereo', ['-c:a', 'flac']);
  const result = await trackdecode.decodeAudioData(input, 44100);
  assert.strictEqual(result.data[0].byteLength, result.data[1].byteLength);
  assert.ok(Math.abs(result.data[0].byteLength / 4 - 44100) <= 2);
  const fromBytes = await trackdecode.decodeAudioData(arrayBufferOf(input), 44100);
  assert.deepStrictEqual(new Float32Array(fromBytes.data[0]), new Float32Array(result.data[0]));
});

test('decodeAudioData checks its arguments and reports opening failures', async () => {
  assert.throws(() => trackdecode.decodeAudioData(), { name: 'TypeError', message: 'Expected an ArrayBuffer or a string as the first argument' });
  assert.throws(() => trackdecode.decodeAudioData(42), TypeError);
  const missing = folder.path('missing.mp3');
  await assert.rejects(trackdecode.decodeAudioData(missing), { message: `Could not open input file: ${missing}` });
  await assert.rejects(trackdecode.decodeAudioData(new ArrayBuffer(0)), { message: 'Could not open input' });
  const real = folder.generate('zero.wav', 'sine=duration=0.2', ['-c:a', 'pcm_s16le']);
  assert.throws(() => trackdecode.decodeAudioData(real, 0), { name: 'RangeError', message: 'sampleRate out of range (8000..384000)' });
});

test('decodeAudioData copies an ArrayBuffer at once and ignores a non-number rate', async () => {
  const input = folder.generate('c.wav', 'sine=duration=0.5:sample_rate=48000', ['-c:a', 'pcm_s16le']);
  const bytes = arrayBufferOf(input);
  const pending = trackdecode.decodeAudioData(bytes, '48000');
  new Uint8Array(bytes).fill(0);
  const result = await pending;
  assert.strictEqual(result.sampleRate, 44100);
  assert.strictEqual(result.channels, 1);
});

test('Sun AU files decode by path, as bytes and behind bytes that are not audio', async () => {
  const input = folder.generate('a.snd', stereo, ['-ar', '44100', '-f', 'au']);
  const expected = ffmpegSamples(input);
  const padded = new Uint8Array(5000 + fs.statSync(input).size);
  padded.set(fs.readFileSync(input), 5000);
  for (const [label, source] of [['path', input], ['bytes', arrayBufferOf(input)], ['padded bytes', padded.buffer]]) {
    const result = await trackdecode.decodeAudioData(source);
    assert.strictEqual(result.channels, 2, label);
    const actual = interleave(result.data);
    assert.strictEqual(actual.length, expected.length, label);
    assert.ok(maxDifference(actual, expected) < 1e-6, label);
  }
});

test('calls on different files run side by side and each settles with its own result', async () => {
  const mono = folder.generate('m.mp3', 'sine=duration=1', ['-ac', '1', '-c:a', 'libmp3lame']);
  const surround = folder.generate('s.flac', 'sine=duration=0.5,aformat=channel_layouts=5.1', ['-c:a', 'flac']);
  const [a, b] = await Promise.all([trackdecode.decodeAudioData(mono), trackdecode.decodeAudioData(surround)]);
  assert.strictEqual(a.channels, 1);
  assert.strictEqual(b.channels, 6);
});

test('playlists and protocol names never make the decoder read anything else', async () => {
  const real = folder.generate('real.mp3', 'sine=duration=1', ['-c:a', 'libmp3lame']);
  const playlist = folder.path('playlist.mp3');
  fs.writeFileSync(playlist, `#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n${real}\n#EXT-X-ENDLIST\n`);
  await assert.rejects(trackdecode.decodeAudioData(playlist), { message: `Could not open input file: ${playlist}` });
  await assert.rejects(trackdecode.getAudioDuration(arrayBufferOf(playlist)), { message: 'Could not open input' });
  const concat = `concat:${real}|${real}`;
  await assert.rejects(trackdecode.decodeAudioData(concat), { message: `Could not open input file: ${concat}` });
});
