'use strict';
// What a tag write costs a file: a tag that fits the room the file has changes only the tag's bytes,
// in place, and a written tag leaves room for later edits; the memory of a write follows the tag, not
// the file.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { trackdecode, fixtureFolder } = require('./fixtures');
const { silentWav } = require('../../testing/node-fixtures/silent_wav.js');

const folder = fixtureFolder('tag-room');

// The bytes of the file outside the ranges that differ from `before`, as [offset, length] runs.
function changedRuns(before, after) {
  const runs = [];
  for (let i = 0; i < Math.max(before.length, after.length); i++) {
    if (before[i] === after[i]) continue;
    const last = runs[runs.length - 1];
    if (last && last[0] + last[1] >= i - 64) last[1] = i + 1 - last[0];
    else runs.push([i, 1]);
  }
  return runs;
}

// Writes the tags in another process; resolves with the result and the blocks the process wrote.
function writeInChild(file, tags) {
  const writer = `
const trackdecode = require(process.argv[1]);
const before = process.resourceUsage().fsWrite;
trackdecode.writeTags(process.argv[2], JSON.parse(process.argv[3])).then((result) => {
  console.log(JSON.stringify({ result, blocks: process.resourceUsage().fsWrite - before }));
}, (error) => console.log(JSON.stringify({ error: error.message })));`;
  const run = spawnSync(process.execPath, ['-e', writer, path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'), file,
    JSON.stringify(tags)], { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

for (const [name, args] of [['room.mp3', ['-c:a', 'libmp3lame']], ['room.flac', ['-c:a', 'flac']],
  ['room.m4a', ['-c:a', 'aac']], ['room.wav', ['-c:a', 'pcm_s16le']]]) {
  test(`after a tag write to ${name}, a longer title and a new album go in place and change only the tag`, async () => {
    const file = folder.generate(name, 'sine=duration=60', [...args, '-metadata', 'title=Old']);
    assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'First title', artist: 'Someone' }), { success: true });
    const before = fs.readFileSync(file);
    const { ino } = fs.statSync(file);
    const edit = { title: 'A later and much longer title than the first', album: 'An album named later on' };
    const { result, blocks } = writeInChild(file, edit);
    assert.deepStrictEqual(result, { success: true });
    // A few pages of the tag, not the file's bytes again.
    assert.ok(blocks * 512 < before.length / 4, `${blocks} blocks written for a file of ${before.length} bytes`);
    const after = fs.readFileSync(file);
    assert.strictEqual(fs.statSync(file).ino, ino, 'the file was replaced');
    assert.strictEqual(after.length, before.length);
    const changed = changedRuns(before, after).reduce((sum, [, length]) => sum + length, 0);
    assert.ok(changed < 4096, `${changed} bytes changed`);
    const tags = await trackdecode.readTags(file);
    assert.deepStrictEqual([tags.title, tags.artist, tags.album], [edit.title, 'Someone', edit.album]);
  });
}

test('a title written into a 1-GB WAV takes less than 100 MB of memory', async () => {
  const audioBytes = 1024 * 1048576;
  const file = silentWav(folder.path('large.wav'), audioBytes);
  const writer = `
const trackdecode = require(process.argv[1]);
const before = process.memoryUsage().rss;
trackdecode.writeTags(process.argv[2], { title: 'Large' }).then((result) => {
  console.log(JSON.stringify({ result, grown: process.resourceUsage().maxRSS * 1024 - before }));
}, (error) => console.log(JSON.stringify({ error: error.message })));`;
  const run = spawnSync(process.execPath, ['-e', writer, path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'), file],
    { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  const { result, grown, error } = JSON.parse(run.stdout);
  assert.deepStrictEqual({ result, error }, { result: { success: true }, error: undefined });
  assert.ok(grown < 100 * 1048576, `${(grown / 1048576).toFixed(0)} MB`);
  const { size } = fs.statSync(file);
  assert.ok(size > 44 + audioBytes, `${size} bytes`);
  assert.strictEqual((await trackdecode.readTags(file)).title, 'Large');
});
