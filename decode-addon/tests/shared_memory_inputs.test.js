'use strict';
// The byte inputs of readTags, writeTags and getAudioFingerprint given as Buffers and typed arrays
// over a SharedArrayBuffer: each answers as for a plain Buffer of the same bytes, as a DataView over
// the same memory always did.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { trackdecode, fixtureFolder } = require('./fixtures');

const folder = fixtureFolder('shared-memory-inputs');

function encode(name, seconds, metadata = []) {
  const file = folder.path(name);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=523:duration=${seconds}`,
    '-c:a', 'libmp3lame', '-id3v2_version', '3', ...metadata, file]);
  return fs.readFileSync(file);
}

// The bytes in shared memory, 8 bytes in, so that a view with an offset is one too.
function sharedViews(bytes) {
  const shared = new SharedArrayBuffer(bytes.length + 16);
  new Uint8Array(shared).set(bytes, 8);
  return [
    ['a Buffer', Buffer.from(shared, 8, bytes.length)],
    ['a Uint8Array', new Uint8Array(shared, 8, bytes.length)],
    ['a Uint8Array from subarray', new Uint8Array(shared).subarray(8, 8 + bytes.length)],
    ...(bytes.length % 2 === 0 ? [['an Int16Array', new Int16Array(shared, 8, bytes.length / 2)]] : []),
    ['a DataView', new DataView(shared, 8, bytes.length)],
  ];
}

const tagged = encode('tagged.mp3', 1, ['-metadata', 'title=Shared Night', '-metadata', 'artist=Ümlaut', '-metadata', 'TBPM=126']);
const long = encode('long.mp3', 8);

test('readTags, writeTags and getAudioFingerprint take views over shared memory as plain Buffers', async () => {
  const tagsRead = await trackdecode.readTags(Buffer.from(tagged));
  assert.strictEqual(tagsRead.title, 'Shared Night');
  const change = { title: 'Written', bpm: 128 };
  const written = await trackdecode.writeTags(Buffer.from(tagged), change);
  assert.ok(written.buffer.length > 0);
  const fingerprint = await trackdecode.getAudioFingerprint(Buffer.from(long));
  for (const [kind, view] of sharedViews(tagged)) {
    assert.deepStrictEqual(await trackdecode.readTags(view), tagsRead, `readTags of ${kind}`);
    assert.deepStrictEqual(await trackdecode.writeTags(view, change), written, `writeTags of ${kind}`);
  }
  for (const [kind, view] of sharedViews(long)) {
    assert.deepStrictEqual(await trackdecode.getAudioFingerprint(view), fingerprint, `getAudioFingerprint of ${kind}`);
  }
});

test('cover art and GEOB data over shared memory are written as plain Buffers of the same bytes', async () => {
  const png = fs.readFileSync((() => {
    const file = folder.path('cover.png');
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=blue:size=8x8', '-frames:v', '1', file]);
    return file;
  })());
  const geob = Buffer.from('{"cues":[1,2,3]}');
  const tags = (coverData, geobData) => ({
    coverArt: { data: coverData, mimeType: 'image/png', type: 3, description: 'front' },
    geob: [{ data: geobData, mimeType: 'application/octet-stream', name: 'cues', description: 'Cues' }],
  });
  const expected = await trackdecode.writeTags(Buffer.from(tagged), tags(Buffer.from(png), Buffer.from(geob)));
  const coverViews = sharedViews(png);
  const geobViews = sharedViews(geob);
  for (let i = 0; i < coverViews.length; ++i) {
    const [kind, cover] = coverViews[i];
    const data = geobViews[Math.min(i, geobViews.length - 1)][1];
    assert.deepStrictEqual(await trackdecode.writeTags(Buffer.from(tagged), tags(cover, data)), expected, kind);
  }
  const readBack = await trackdecode.readTags(expected.buffer);
  assert.deepStrictEqual(Buffer.from(readBack.coverArt.data), png);
});
