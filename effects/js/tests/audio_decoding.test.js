'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fxrack, home } = require('./fxrack_fixture');

const folder = fs.mkdtempSync(path.join(home, 'audio-'));

// A generated file: two sines (one per channel unless mono) of `frames` frames at `rate`.
function makeFile(name, { rate, frames, channels = 2, codec = 'pcm_s16le' }) {
  const file = path.join(folder, name);
  const duration = frames / rate;
  const inputs = [];
  for (let c = 0; c < channels; c += 1) inputs.push('-f', 'lavfi', '-i', `sine=f=${220 * (c + 1)}:r=${rate}:d=${duration}`);
  const merge = channels > 1 ? ['-filter_complex', `amerge=inputs=${channels}`] : [];
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...inputs, ...merge, '-c:a', codec, file]);
  return file;
}

// ffmpeg's decode of a file as interleaved 32-bit floats, split into channels.
function ffmpegDecode(file, channels) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'f32le', '-'], { maxBuffer: 1 << 26 });
  const samples = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  const frames = samples.length / channels;
  return Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (__, i) => samples[i * channels + c]));
}

const stereo44 = makeFile('stereo44.wav', { rate: 44100, frames: 44100 });
const stereo48 = makeFile('stereo48.wav', { rate: 48000, frames: 48000 });
const mono22 = makeFile('mono22.wav', { rate: 22050, frames: 22050, channels: 1 });
const mono44 = makeFile('mono44.flac', { rate: 44100, frames: 1000, channels: 1, codec: 'flac' });
const six44 = makeFile('six44.wav', { rate: 44100, frames: 2000, channels: 6 });
const notAudio = path.join(folder, 'notes.wav');
fs.writeFileSync(notAudio, 'not audio at all');

test('the functions check their arguments before making a promise', () => {
  const typeText = (index, type) => `Wrong argument type received for argument index ${index}, expected type ${type}`;
  const cases = [
    [() => fxrack.getAudioFileInfo(), 'Wrong number of arguments, expected 1'],
    [() => fxrack.getAudioFileInfo(5), typeText(0, 'String (Path)')],
    [() => fxrack.decodeFullAudio(null), typeText(0, 'String (Path)')],
    [() => fxrack.decodeFullAudioBuffer(Buffer.from('x')), typeText(0, 'Buffer (ArrayBuffer)')],
    [() => fxrack.decodeFullAudioBuffer(new Float32Array(4)), typeText(0, 'Buffer (ArrayBuffer)')],
    [() => fxrack.decodeAudio(stereo44, 0), 'Wrong number of arguments, expected 3'],
    [() => fxrack.decodeAudio(stereo44, '0', 1), typeText(1, 'Number (Index)')],
    [() => fxrack.decodeAudio(stereo44, 0, null), typeText(2, 'Number (Length)')],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message }, message);
  for (const [index, length] of [[-1, 10], [0, -5], [2 ** 31, 10]]) {
    assert.throws(() => fxrack.decodeAudio(stereo44, index, length), (error) =>
      error.constructor === Error && error.message === 'sampleIndex and lengthInSamples must be positive');
  }
});

test('getAudioFileInfo describes readable files and says why it cannot read others', async () => {
  assert.deepStrictEqual(await fxrack.getAudioFileInfo(''), { supported: false, reason: 'File does not exist.' });
  assert.deepStrictEqual(await fxrack.getAudioFileInfo(notAudio), { supported: false, reason: 'Unsupported codec or invalid audio file.' });
  assert.deepStrictEqual(await fxrack.getAudioFileInfo(stereo48),
    { supported: true, codec: 'WAV file', numChannels: 2, totalNumSamples: 48000, sampleRate: 48000, bitsPerSample: 16 });
  const flac = await fxrack.getAudioFileInfo(mono44);
  assert.strictEqual(flac.codec, 'FLAC file');
  assert.strictEqual(flac.totalNumSamples, 1000);
});

test('decoded files come back as two channels at 44100 Hz', async () => {
  const [left, right] = await fxrack.decodeFullAudio(stereo44);
  const [refLeft, refRight] = ffmpegDecode(stereo44, 2);
  assert.ok(left instanceof Float32Array && left.buffer.byteLength === 44100 * 4);
  assert.deepStrictEqual(left, refLeft);
  assert.deepStrictEqual(right, refRight);

  const resampled = await fxrack.decodeFullAudio(stereo48);
  assert.deepStrictEqual(resampled.map((channel) => channel.length), [44099, 44099]);
  assert.ok(resampled[0].every(Number.isFinite));
  // The 220 Hz sine keeps its level through the resampling.
  const peak = resampled[0].slice(1000, 40000).reduce((max, value) => Math.max(max, Math.abs(value)), 0);
  const refPeak = ffmpegDecode(stereo48, 2)[0].reduce((max, value) => Math.max(max, Math.abs(value)), 0);
  assert.ok(Math.abs(peak - refPeak) < 0.02, `${peak} vs ${refPeak}`);

  const upsampled = await fxrack.decodeFullAudio(mono22);
  assert.strictEqual(upsampled[0].length, 44100);
  assert.deepStrictEqual(upsampled[0], upsampled[1]);

  const mono = await fxrack.decodeFullAudio(mono44);
  assert.strictEqual(mono[0].length, 1000);
  assert.deepStrictEqual(mono[0], mono[1]);

  const six = await fxrack.decodeFullAudio(six44);
  const refSix = ffmpegDecode(six44, 6);
  assert.deepStrictEqual(six, [refSix[0], refSix[1]]);
});

test('decodeAudio takes a segment and never reads past the end', async () => {
  const [refLeft] = ffmpegDecode(stereo44, 2);
  const segments = [
    [100, 50, 50, 100],
    [44000, 500, 100, 44000],
    [44100, 10, 0],
    [50000, 10, 0],
    [0, 0, 0],
    [2 ** 31 - 1, 2 ** 31 - 1, 0],
  ];
  for (const [start, length, expected, from] of segments) {
    const [left, right] = await fxrack.decodeAudio(stereo44, start, length);
    assert.strictEqual(left.length, expected, `${start}+${length}`);
    assert.strictEqual(right.length, expected);
    if (expected > 0) assert.deepStrictEqual(left, refLeft.slice(from, from + expected));
  }
  // The same limits through the resampling path, where start and length are scaled.
  for (const [start, length, expected] of [[48000, 10, 0], [2 ** 31 - 1, 2 ** 31 - 1, 0], [0, 2 ** 31 - 1, 44099]]) {
    const [left] = await fxrack.decodeAudio(stereo48, start, length);
    assert.strictEqual(left.length, expected, `48 kHz ${start}+${length}`);
  }
});

test('decoding from bytes matches decoding the file, and failures reject', async () => {
  const bytes = fs.readFileSync(stereo48);
  const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
  const pending = fxrack.decodeFullAudioBuffer(copy);
  // The caller may reuse its buffer at once.
  new Uint8Array(copy).fill(0);
  assert.deepStrictEqual(await pending, await fxrack.decodeFullAudio(stereo48));
  const failures = [
    fxrack.decodeFullAudio(path.join(folder, 'missing.wav')),
    fxrack.decodeFullAudio(notAudio),
    fxrack.decodeFullAudioBuffer(new ArrayBuffer(0)),
    fxrack.decodeFullAudioBuffer(new TextEncoder().encode('RIFF....WAVEfmt ').buffer),
  ];
  await Promise.all(failures.map((failure) => assert.rejects(failure, { message: 'Failed to decode audiofile' })));
});

test('many decodes run at once', async () => {
  const results = await Promise.all(Array.from({ length: 12 }, (_, i) => fxrack.decodeFullAudio(i % 2 ? stereo48 : mono22)));
  for (const [i, [left]] of results.entries()) assert.strictEqual(left.length, i % 2 ? 44099 : 44100);
});

test('a header that claims more audio than the file holds gives only what the file holds', async () => {
  // A 16-bit stereo WAV whose data chunk claims about 2 GB but holds 100 frames.
  const format = Buffer.alloc(16);
  format.writeUInt16LE(1, 0);
  format.writeUInt16LE(2, 2);
  format.writeUInt32LE(44100, 4);
  format.writeUInt32LE(44100 * 4, 8);
  format.writeUInt16LE(4, 12);
  format.writeUInt16LE(16, 14);
  const data = Buffer.alloc(400, 1);
  const dataHeader = Buffer.alloc(8);
  dataHeader.write('data', 0);
  dataHeader.writeUInt32LE(0x7ffffff0, 4);
  const body = Buffer.concat([Buffer.from('WAVEfmt '), Buffer.from([16, 0, 0, 0]), format, dataHeader, data]);
  const riff = Buffer.alloc(8);
  riff.write('RIFF', 0);
  riff.writeUInt32LE(body.length, 4);
  const bytes = Buffer.concat([riff, body]);
  const file = path.join(folder, 'claims.wav');
  fs.writeFileSync(file, bytes);
  for (const decoded of [
    await fxrack.decodeFullAudio(file),
    await fxrack.decodeFullAudioBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)),
    await fxrack.decodeAudio(file, 0, 2 ** 31 - 1),
  ]) {
    assert.ok(decoded[0].length <= 100 + 12, String(decoded[0].length));
    assert.ok(decoded[0].length >= 100);
  }
});
