'use strict';
// The waveform section bodies of a track, from its file or from PCM the application decoded.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));
const { fixtureFolder, ffmpegPcm, tonePcm } = require('./audio_fixtures.js');

const folder = fixtureFolder('rekordbox-waveforms');
const kKeys = ['pwav', 'pwv2', 'pwv3', 'pwv4', 'pwv5', 'pwv6', 'pwv7', 'norm', 'warnings'];
const kBodies = kKeys.slice(0, 7);

function assertShape(set, label) {
  assert.deepStrictEqual(Object.keys(set), kKeys, label);
  for (const key of kBodies) assert.ok(Buffer.isBuffer(set[key]), `${label} ${key}`);
  assert.ok(Array.isArray(set.norm) && set.norm.length === 3, label);
  assert.ok(Array.isArray(set.warnings), label);
}

test('wrong arguments throw before anything is analysed', () => {
  const audioUsage = { name: 'TypeError', message: 'expected (audioPath: string)' };
  for (const args of [[], [5], [Buffer.alloc(4)]]) assert.throws(() => rekordbox.waveformsFromAudio(...args), audioUsage);
  const pcmUsage = { name: 'TypeError', message: 'expected (pcm: Buffer, sampleRate: number, audioPath: string)' };
  const pcm = tonePcm(44100, 0.1);
  for (const args of [[pcm, 44100], ['pcm', 44100, 'x.mp3'], [pcm, '44100', 'x.mp3'], [pcm, 44100, 7], [[1, 2], 44100, 'x']]) {
    assert.throws(() => rekordbox.waveformsFromPcm(...args), pcmUsage);
  }
  const rateError = { name: 'RangeError', message: 'sampleRate must be a whole number from 4000 to 768000 Hz' };
  for (const rate of [3999, 768001, 44100.5, NaN, Infinity, -44100]) {
    assert.throws(() => rekordbox.waveformsFromPcm(pcm, rate, 'x.mp3'), rateError, String(rate));
  }
});

test('PCM for a file that is not MPEG audio, or no file at all, is analysed as it is', () => {
  const wav = folder.generate('tone.wav', 'sine=duration=0.5');
  const pcm = tonePcm(48000, 1);
  const reference = rekordbox.waveformsFromPcm(pcm, 48000, folder.path('missing.mp3'));
  assertShape(reference, 'missing');
  assert.deepStrictEqual(reference.warnings, []);
  assert.strictEqual(reference.pwv3.length, 150);  // 150 detail columns a second
  assert.ok(reference.pwv3.some((byte) => byte !== 0));
  assert.deepStrictEqual(rekordbox.waveformsFromPcm(pcm, 48000, wav), reference);
  assert.deepStrictEqual(rekordbox.waveformsFromPcm(pcm, 48000, folder.path('')), reference);
  // The generation's own PCM option gives the same bodies.
  const generated = rekordbox.generateAnlzDocs('unused.mp3', { pcm: { data: pcm, sampleRate: 48000 } });
  assert.deepStrictEqual(generated.ext.sections[1].data, reference.pwv3);
  assert.deepStrictEqual(generated.ex2.sections[2].data, reference.pwv6);
  // Trailing bytes of a partial frame are ignored.
  assert.deepStrictEqual(rekordbox.waveformsFromPcm(Buffer.concat([pcm, Buffer.from([1, 2, 3])]), 48000, wav), reference);
});

test('the edges of the sample-rate range are taken, and a Buffer of seven bytes is one frame', () => {
  for (const rate of [4000, 768000]) {
    const set = rekordbox.waveformsFromPcm(tonePcm(rate, 0.2), rate, 'none.wav');
    assertShape(set, String(rate));
    // Both lie outside the rates rekordbox's converter takes.
    assert.deepStrictEqual(set.warnings.map((w) => w.code), ['SAMPLE_RATE_UNSUPPORTED']);
    assert.strictEqual(set.pwv3.length, 30, String(rate));
  }
  const single = rekordbox.waveformsFromPcm(Buffer.from([1, 0, 2, 0, 9, 9, 9]), 44100, 'none.wav');
  assertShape(single, 'single');
  assert.deepStrictEqual(single, rekordbox.waveformsFromPcm(Buffer.from([1, 0, 2, 0]), 44100, 'none.wav'));
});

test('an MP3 decoded by the add-on and by the application lines up with its frame map', () => {
  const mp3 = folder.generate('tone.mp3', 'sine=frequency=1000:duration=2', ['-ac', '2', '-b:a', '128k']);
  const fromFile = rekordbox.waveformsFromAudio(mp3);
  assertShape(fromFile, 'file');
  assert.deepStrictEqual(fromFile.warnings, []);
  // The same bodies as the generation writes without a PCM option.
  const buffers = rekordbox.generateAnlzBuffers(mp3);
  for (const key of kBodies) assert.ok(buffers.dat.includes(fromFile[key]) || buffers.ext.includes(fromFile[key]) ||
    buffers.ex2.includes(fromFile[key]), key);

  // Decoded with the encoder delay and padding kept, as the frame map counts them.
  const pcm = ffmpegPcm(mp3, ['-flags2', '+skip_manual']);
  const fromPcm = rekordbox.waveformsFromPcm(pcm, 44100, mp3);
  assertShape(fromPcm, 'pcm');
  assert.deepStrictEqual(fromPcm.warnings, []);
  assert.strictEqual(fromPcm.pwv3.length, fromFile.pwv3.length);
  // Trimmed to the gapless length it no longer matches the map: the waveforms follow the PCM.
  const trimmed = rekordbox.waveformsFromPcm(ffmpegPcm(mp3), 44100, mp3);
  assert.deepStrictEqual(trimmed.warnings.map((w) => w.code), ['MP3_DECODE_MISMATCH']);
  assert.match(trimmed.warnings[0].message, /88200 samples from \d+ frames of 1152/);

  // PCM at another rate than the file's frame map follows the PCM, with the reason.
  const other = rekordbox.waveformsFromPcm(tonePcm(48000, 2), 48000, mp3);
  assert.deepStrictEqual(other.warnings.map((w) => w.code), ['MP3_DECODE_MISMATCH']);
  assert.match(other.warnings[0].message, /decoded at 48000 Hz, the map runs at 44100 Hz/);
});

test('files that cannot be decoded fail with the path', () => {
  const notAudio = folder.write('text.mp3', Buffer.from('not audio at all\n'.repeat(50)));
  for (const file of [folder.path('missing.mp3'), notAudio, folder.path('')]) {
    assert.throws(() => rekordbox.waveformsFromAudio(file),
      (error) => error.constructor === Error && error.message === `waveformsFromAudio: could not decode audio: ${file}`);
  }
});
