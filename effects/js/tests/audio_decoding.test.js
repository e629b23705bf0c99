'use strict';
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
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
  // Upsampled, the input read is rounded up (11 samples at 44.1 kHz take 6 at 22.05 kHz, which
  // could make 12); a segment never holds more than was asked for.
  for (const [start, length, expected] of [[0, 11, 11], [1001, 1, 1], [100, 4097, 4097], [44050, 1000, 50]]) {
    const [left, right] = await fxrack.decodeAudio(mono22, start, length);
    assert.strictEqual(left.length, expected, `22.05 kHz ${start}+${length}`);
    assert.deepStrictEqual(right, left);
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

test('a FIFO or a folder named like an audio file is refused without waiting for a writer', { timeout: 10000 }, async () => {
  const fifo = path.join(folder, 'pipe.wav');
  execFileSync('mkfifo', [fifo]);
  const directory = path.join(folder, 'folder.wav');
  fs.mkdirSync(directory);
  for (const special of [fifo, directory]) {
    assert.deepStrictEqual(await fxrack.getAudioFileInfo(special), { supported: false, reason: 'Unsupported codec or invalid audio file.' });
    await assert.rejects(fxrack.decodeFullAudio(special), { message: 'Failed to decode audiofile' });
    await assert.rejects(fxrack.decodeAudio(special, 0, 100), { message: 'Failed to decode audiofile' });
  }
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

// A FLAC file with its STREAMINFO total claiming `total` samples and, when asked, without the
// padding block that ffmpeg writes (so that a short file is only a few hundred bytes).
function flacClaiming(name, source, total, { dropPadding = false } = {}) {
  const bytes = fs.readFileSync(source);
  assert.strictEqual(bytes.toString('latin1', 0, 4), 'fLaC');
  const blocks = [];
  let offset = 4;
  for (let last = false; !last;) {
    last = (bytes[offset] & 0x80) !== 0;
    const size = bytes.readUIntBE(offset + 1, 3);
    blocks.push(Buffer.from(bytes.subarray(offset, offset + 4 + size)));
    offset += 4 + size;
  }
  const kept = blocks.filter((block) => !(dropPadding && (block[0] & 0x7f) === 1));
  kept.forEach((block, i) => { block[0] = (block[0] & 0x7f) | (i === kept.length - 1 ? 0x80 : 0); });
  // The total is the low 36 bits of the eight bytes after the block sizes and frame sizes.
  const info = kept[0];
  info[4 + 13] = (info[4 + 13] & 0xf0) | Number(BigInt(total) >> 32n);
  info.writeUInt32BE(Number(BigInt(total) & 0xffffffffn), 4 + 14);
  const file = path.join(folder, name);
  fs.writeFileSync(file, Buffer.concat([bytes.subarray(0, 4), ...kept, bytes.subarray(offset)]));
  return file;
}

// A mono 8-bit WAV of `frames` frames at `rate` Hz.
function wavAtRate(name, rate, frames) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + frames, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write('data', 36);
  header.writeUInt32LE(frames, 40);
  const file = path.join(folder, name);
  fs.writeFileSync(file, Buffer.concat([header, Buffer.alloc(frames, 0x90)]));
  return file;
}

test('a decode longer than three hours is refused; segments of the file still decode', async () => {
  // One second of noise does not compress: its bytes could hold the claimed length.
  const noise = path.join(folder, 'noise.flac');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'anoisesrc=d=1:r=44100', '-ac', '2', '-c:a', 'flac', noise]);
  const huge = flacClaiming('huge.flac', noise, 2n ** 36n - 1n);
  // At 1 Hz each input frame makes 44100 output samples.
  const slow = wavAtRate('slow.wav', 1, 20000);
  for (const file of [huge, slow]) {
    await assert.rejects(fxrack.decodeFullAudio(file), { message: 'Failed to decode audiofile' }, file);
    const bytes = fs.readFileSync(file);
    await assert.rejects(fxrack.decodeFullAudioBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)),
      { message: 'Failed to decode audiofile' }, file);
  }
  const [left, right] = await fxrack.decodeAudio(huge, 22050, 44100);
  assert.strictEqual(left.length, 44100);
  assert.ok(left.slice(0, 22050).some((value) => value !== 0) && right.length === 44100);
  assert.strictEqual((await fxrack.decodeAudio(slow, 0, 44100 * 3))[0].length, 44100 * 3);
  assert.strictEqual((await fxrack.decodeFullAudio(wavAtRate('slow-short.wav', 1, 10)))[0].length, 441000);
});

test('a compressed header that claims more audio than its bytes can hold is cut to what they can', async () => {
  const silence = path.join(folder, 'silence.flac');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono', '-t', '0.01', '-c:a', 'flac', silence]);
  const lying = flacClaiming('lying.flac', silence, 2n ** 36n - 1n, { dropPadding: true });
  const size = fs.statSync(lying).size;
  assert.ok(size < 1000, String(size));
  const [left] = await fxrack.decodeFullAudio(lying);
  assert.ok(left.length >= 441 && left.length <= size * 8192, String(left.length));
  // The information still tells what the header claims (JUCE keeps 32 bits of it).
  assert.ok((await fxrack.getAudioFileInfo(lying)).totalNumSamples >= 2 ** 32 - 1);
});

// An AIFF file: its COMM chunk as given (channels, frames, bits at 44100 Hz), then `data` bytes,
// then `after` chunks ([id, claimed length, body]).
function aiffBytes(channels, frames, bits, data, after = []) {
  const comm = Buffer.alloc(8 + 18);
  comm.write('COMM', 0);
  comm.writeUInt32BE(18, 4);
  comm.writeUInt16BE(channels, 8);
  comm.writeUInt32BE(frames, 10);
  comm.writeUInt16BE(bits, 14);
  // 44100 as an 80-bit extended float.
  Buffer.from([0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0]).copy(comm, 16);
  const ssnd = Buffer.alloc(16);
  ssnd.write('SSND', 0);
  ssnd.writeUInt32BE(8 + data.length, 4);
  const chunks = after.map(([id, length, chunkBody]) => {
    const header = Buffer.alloc(8);
    header.write(id, 0, 'latin1');
    header.writeUInt32BE(length, 4);
    return Buffer.concat([header, chunkBody]);
  });
  const body = Buffer.concat([Buffer.from('AIFF'), comm, ssnd, data, ...chunks]);
  const form = Buffer.alloc(8);
  form.write('FORM', 0);
  form.writeUInt32BE(body.length, 4);
  const bytes = Buffer.concat([form, body]);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

test('headers whose frames the readers cannot step through are refused, not read', async () => {
  // JUCE's readers divide by a frame of no bytes and never advance over one larger than their
  // read block; a length of all ones reads as -1.
  const refused = [
    ['no bits per sample', aiffBytes(10, 100, 0, Buffer.alloc(64))],
    ['3000 channels of 16 bits', aiffBytes(3000, 2, 16, Buffer.alloc(12000))],
    ['one 4-bit channel', aiffBytes(1, 100, 4, Buffer.alloc(64))],
  ];
  for (const [name, bytes] of refused) {
    await assert.rejects(fxrack.decodeFullAudioBuffer(bytes), { message: 'Failed to decode audiofile' }, name);
  }
  const [left, right] = await fxrack.decodeFullAudioBuffer(aiffBytes(2, 0xffffffff, 16, Buffer.alloc(64)));
  assert.deepStrictEqual([left.length, right.length], [0, 0]);
  assert.strictEqual((await fxrack.decodeFullAudioBuffer(aiffBytes(256, 4, 16, Buffer.alloc(2048))))[0].length, 4);
});

// A 16-bit mono WAV at 44100 Hz: its fmt and data chunks, with `extra` chunks ([id, claimed
// length, body]) before or after the data.
function wavWithChunks(frames, { before = [], after = [] } = {}) {
  const chunk = ([id, length, body]) => {
    const header = Buffer.alloc(8);
    header.write(id, 0, 'latin1');
    header.writeUInt32LE(length, 4);
    return Buffer.concat([header, body]);
  };
  const format = Buffer.alloc(16);
  format.writeUInt16LE(1, 0);
  format.writeUInt16LE(1, 2);
  format.writeUInt32LE(44100, 4);
  format.writeUInt32LE(88200, 8);
  format.writeUInt16LE(2, 12);
  format.writeUInt16LE(16, 14);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i += 1) data.writeInt16LE(Math.round(8000 * Math.sin(i / 10)), i * 2);
  const body = Buffer.concat([Buffer.from('WAVE'), chunk(['fmt ', 16, format]), ...before.map(chunk),
    chunk(['data', data.length, data]), ...after.map(chunk)]);
  const riff = Buffer.alloc(8);
  riff.write('RIFF', 0);
  riff.writeUInt32LE(body.length, 4);
  return Buffer.concat([riff, body]);
}

test('a metadata chunk that claims gigabytes is not read; the audio before it still is', async () => {
  // JUCE's reader would allocate the claimed size of such a chunk while reading the header.
  const lying = wavWithChunks(1000, { after: [['bext', 0xf0000000, Buffer.alloc(20)]] });
  const plain = wavWithChunks(1000);
  const file = path.join(folder, 'lying-bext.wav');
  fs.writeFileSync(file, lying);
  const info = await fxrack.getAudioFileInfo(file);
  assert.deepStrictEqual([info.supported, info.totalNumSamples, info.sampleRate], [true, 1000, 44100]);
  const expected = await fxrack.decodeFullAudioBuffer(plain.buffer.slice(plain.byteOffset, plain.byteOffset + plain.length));
  assert.deepStrictEqual(await fxrack.decodeFullAudio(file), expected);
  assert.deepStrictEqual(await fxrack.decodeFullAudioBuffer(lying.buffer.slice(lying.byteOffset, lying.byteOffset + lying.length)), expected);
  // Before the audio, such a chunk leaves no audio to read.
  const first = path.join(folder, 'lying-smpl-first.wav');
  fs.writeFileSync(first, wavWithChunks(1000, { before: [['smpl', 0xfffffff0, Buffer.alloc(40)]] }));
  assert.strictEqual((await fxrack.getAudioFileInfo(first)).totalNumSamples, 0);
  assert.deepStrictEqual((await fxrack.decodeFullAudio(first)).map((channel) => channel.length), [0, 0]);
  // The same for an AIFF instrument chunk.
  const samples = Buffer.alloc(400);
  for (let i = 0; i < 200; i += 1) samples.writeInt16BE(Math.round(8000 * Math.sin(i / 10)), i * 2);
  const plainAiff = await fxrack.decodeFullAudioBuffer(aiffBytes(1, 200, 16, samples));
  assert.strictEqual(plainAiff[0].length, 200);
  assert.deepStrictEqual(
    await fxrack.decodeFullAudioBuffer(aiffBytes(1, 200, 16, samples, [['INST', 0xf0000000, Buffer.alloc(20)]])),
    plainAiff);
  // Chunks that fit are read as they were.
  const fitting = path.join(folder, 'fitting-bext.wav');
  fs.writeFileSync(fitting, wavWithChunks(1000, { before: [['bext', 20, Buffer.alloc(20)]], after: [['cue ', 4, Buffer.alloc(4)]] }));
  assert.deepStrictEqual(await fxrack.decodeFullAudio(fitting), expected);
});
