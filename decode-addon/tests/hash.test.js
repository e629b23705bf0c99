'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const { trackdecode, fixtureFolder } = require('./fixtures');

const folder = fixtureFolder('hash');

test('getAudioHash is the SHA-256 of the decoded float samples', async () => {
  const wav = folder.generate('a.wav', 'sine=duration=1,aformat=channel_layouts=stereo', ['-ar', '44100', '-c:a', 'pcm_s16le']);
  const samples = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', wav, '-f', 'f32le', '-']);
  const expected = crypto.createHash('sha256').update(samples).digest('hex');
  const { hash } = await trackdecode.getAudioHash(wav);
  assert.strictEqual(hash, expected);
  assert.match(hash, /^[0-9a-f]{64}$/);

  // The same sound in another container, with tags, gives the same hash; another rate another one.
  const flac = folder.path('a.flac');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', wav, '-c:a', 'flac', '-metadata', 'title=Other', flac]);
  assert.strictEqual((await trackdecode.getAudioHash(flac)).hash, hash);
  assert.notStrictEqual((await trackdecode.getAudioHash(wav, 48000)).hash, hash);
  assert.strictEqual((await trackdecode.getAudioHash(wav, 'x')).hash, hash);
});

test('getAudioHash takes a path only', async () => {
  assert.throws(() => trackdecode.getAudioHash(), { name: 'TypeError', message: 'Expected a file path as the first argument' });
  assert.throws(() => trackdecode.getAudioHash(1), { name: 'TypeError', message: 'Expected a string file path as the first argument' });
  const missing = folder.path('none.wav');
  await assert.rejects(trackdecode.getAudioHash(missing), { message: `Could not open input file: ${missing}` });
});
