'use strict';
// Writes to one file at the same time, as an application that tags and encodes in parallel makes
// them: every call lands, the file stays whole and no writer sees another's temporary file.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { trackdecode, fixtureFolder, ffprobe } = require('./fixtures');

const folder = fixtureFolder('concurrent-writes');

function temporariesIn(directory) {
  return fs.readdirSync(directory).filter((name) => name.endsWith('.partial'));
}

test('writeTags calls on one file at the same time all land and keep the audio', async () => {
  const original = folder.generate('source.mp3', 'sine=frequency=440:duration=10', ['-c:a', 'libmp3lame', '-id3v2_version', '3']);
  const size = fs.statSync(original).size;
  // Each call sets a field of its own, so that a write that lost another's shows.
  const fields = { title: 'T', artist: 'A', album: 'B', genre: 'G', comment: 'C', label: 'L', isrc: 'GBAAA2400001', key: '8A' };
  for (let round = 0; round < 6; round++) {
    const file = folder.path(`round${round}.mp3`);
    fs.copyFileSync(original, file);
    const results = await Promise.allSettled(Object.entries(fields).map(([field, value]) => trackdecode.writeTags(file, { [field]: value })));
    assert.deepStrictEqual(results.map((result) => result.status === 'fulfilled' ? result.value : result.reason.message),
      Object.keys(fields).map(() => ({ success: true })), `round ${round}`);
    const tags = await trackdecode.readTags(file);
    for (const [field, value] of Object.entries(fields)) assert.strictEqual(tags[field], value, `round ${round}: ${field}`);
    assert.ok(fs.statSync(file).size >= size, `round ${round}: ${fs.statSync(file).size} bytes of ${size}`);
    const { streams: [stream] } = ffprobe(file, 'stream=duration');
    assert.ok(Math.abs(Number(stream.duration) - 10) < 0.1, `round ${round}: ${stream.duration} s`);
    assert.deepStrictEqual(temporariesIn(folder.path('.')), []);
  }
});

test('writeTags calls through two names of one file at the same time all land in that one file', async () => {
  const file = folder.generate('linked.mp3', 'sine=frequency=440:duration=5', ['-c:a', 'libmp3lame', '-id3v2_version', '3']);
  const other = folder.path('linked-other-name.mp3');
  fs.linkSync(file, other);
  const fields = { title: 'T', artist: 'A', album: 'B', genre: 'G', comment: 'C', label: 'L', isrc: 'GBAAA2400001', key: '8A' };
  const results = await Promise.all(Object.entries(fields).map(([field, value], i) => trackdecode.writeTags(i % 2 ? other : file, { [field]: value })));
  assert.deepStrictEqual(results, Object.keys(fields).map(() => ({ success: true })));
  assert.strictEqual(fs.statSync(file).ino, fs.statSync(other).ino);
  for (const name of [file, other]) {
    const tags = await trackdecode.readTags(name);
    for (const [field, value] of Object.entries(fields)) assert.strictEqual(tags[field], value, `${name}: ${field}`);
  }
});

test('two encoders of one path each write a file of their own, and the last one closed wins', async () => {
  const file = folder.path('shared.wav');
  const block = (frequency) => Float32Array.from({ length: 4410 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * frequency * i) / 44100));
  const encoders = [];
  for (const blocks of [10, 20]) encoders.push({ blocks, id: (await trackdecode.startEncoder(file)).encoderId });
  for (let i = 0; i < 20; i++) {
    await Promise.all(encoders.filter(({ blocks }) => i < blocks).map(({ id }) => trackdecode.processEncoder(id, block(440), block(660))));
  }
  const [shorter, longer] = encoders;
  await trackdecode.flushEncoder(shorter.id);
  await trackdecode.flushEncoder(longer.id);
  assert.strictEqual((await trackdecode.closeEncoder(longer.id)).path, file);
  const { streams: [first] } = ffprobe(file, 'stream=duration');
  assert.strictEqual(Number(first.duration), 2);
  assert.strictEqual((await trackdecode.closeEncoder(shorter.id)).path, file);
  const { streams: [last] } = ffprobe(file, 'stream=duration');
  assert.strictEqual(Number(last.duration), 1);
  assert.deepStrictEqual(temporariesIn(path.dirname(file)), []);
});
