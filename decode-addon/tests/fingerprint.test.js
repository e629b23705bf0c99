'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, fpcalc, arrayBufferOf } = require('./fixtures');

const folder = fixtureFolder('fingerprint');
// Chords that change, so the fingerprint has something to hold on to.
const music = 'aevalsrc=sin(2*PI*(220+110*floor(t))*t)+0.5*sin(2*PI*(330+55*floor(2*t))*t):s=44100:d=40';

function bitErrors(a, b) {
  let errors = 0;
  const count = Math.min(a.length, b.length);
  for (let i = 0; i < count; i++) {
    let x = (a[i] ^ b[i]) >>> 0;
    while (x) { errors += x & 1; x >>>= 1; }
  }
  return errors / (32 * count);
}

test('getAudioFingerprint matches fpcalc', async () => {
  const input = folder.generate('music.flac', music, ['-c:a', 'flac']);
  const reference = fpcalc(input);
  const result = await trackdecode.getAudioFingerprint(input);
  assert.deepStrictEqual(Object.keys(result), ['fingerprint', 'duration', 'fingerprintHash', 'algorithm', 'rawFingerprint']);
  assert.strictEqual(result.algorithm, 1);
  assert.ok(result.rawFingerprint instanceof Uint32Array);
  assert.ok(Math.abs(result.rawFingerprint.length - reference.fingerprint.length) <= 2);
  // fpcalc resamples with its own filter settings, so the bits differ a little; another recording
  // differs in about half of them.
  const referenceBits = Uint32Array.from(reference.fingerprint, (v) => v >>> 0);
  assert.ok(bitErrors(result.rawFingerprint, referenceBits) < 0.15);
  const other = folder.generate('other.flac', 'aevalsrc=sin(2*PI*(500+90*floor(3*t))*t):s=44100:d=40', ['-c:a', 'flac']);
  assert.ok(bitErrors((await trackdecode.getAudioFingerprint(other)).rawFingerprint, referenceBits) > 0.3);
  assert.ok(Math.abs(result.duration - 40) < 0.1);
  assert.ok(result.fingerprintHash >= 0 && result.fingerprintHash <= 0xFFFFFFFF);
  assert.strictEqual(typeof result.fingerprint, 'string');

  const fromBuffer = await trackdecode.getAudioFingerprint(fs.readFileSync(input));
  const fromArrayBuffer = await trackdecode.getAudioFingerprint(arrayBufferOf(input));
  assert.strictEqual(fromBuffer.fingerprint, result.fingerprint);
  assert.strictEqual(fromArrayBuffer.fingerprint, result.fingerprint);
});

test('maxDuration limits what is fingerprinted, not the duration', async () => {
  const input = folder.generate('music.mp3', music, ['-c:a', 'libmp3lame']);
  const short = await trackdecode.getAudioFingerprint(input, { maxDuration: 10.7 });
  const reference = fpcalc(input, 10);
  assert.ok(Math.abs(short.rawFingerprint.length - reference.fingerprint.length) <= 2);
  assert.ok(Math.abs(short.duration - 40) < 0.2);
  const whole = await trackdecode.getAudioFingerprint(input, { maxDuration: 0 });
  const ignored = await trackdecode.getAudioFingerprint(input, { maxDuration: '10' });
  assert.ok(whole.rawFingerprint.length > short.rawFingerprint.length * 3);
  assert.strictEqual(ignored.fingerprint, whole.fingerprint);
});

test('getAudioFingerprint checks its input', async () => {
  assert.throws(() => trackdecode.getAudioFingerprint(), { name: 'TypeError', message: 'Expected an ArrayBuffer or file path as the first argument' });
  assert.throws(() => trackdecode.getAudioFingerprint(3), { name: 'TypeError', message: 'Expected an ArrayBuffer, Buffer, or string file path as the first argument' });
  await assert.rejects(trackdecode.getAudioFingerprint(Buffer.alloc(0)), { message: 'Could not open input' });
});
