'use strict';
// Writers killed part way, as a user's machine kills them (a crash, a forced quit, a power button
// held): a tag write that adds a large cover, and an encoder that replaces a file. Whenever the kill
// comes, the file decodes to its whole audio with the old or the new tags, and what the killed writer
// left beside the file goes with the next write.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffmpegSamples, maxDifference, mutagen } = require('./fixtures');
const { runWriter } = require('./killed_writer');

const folder = fixtureFolder('killed-writes');
const killPoints = 10;

function partialsIn(directory) {
  return fs.readdirSync(directory).filter((name) => name.endsWith('.partial'));
}

const tagWriter = `
const [addon, file, coverBytes] = process.argv.slice(1);
const trackdecode = require(addon);
const cover = Buffer.alloc(Number(coverBytes), 0x5a);
process.stdout.write('go\\n');
trackdecode.writeTags(file, { title: 'New', coverArt: { data: cover, mimeType: 'image/jpeg' } })
  .then(() => process.stdout.write('done\\n'), (error) => process.stdout.write(error.message + '\\n'));`;

const titleAndCovers = `
f = mutagen.File(sys.argv[1])
covers = [len(p.data) for p in getattr(f, 'pictures', [])]
tags = f.tags
if hasattr(tags, 'getall'):
    covers += [len(frame.data) for frame in tags.getall('APIC')]
elif tags is not None and 'covr' in tags:
    covers += [len(c) for c in tags['covr']]
title = mutagen.File(sys.argv[1], easy=True).get('title')
print(json.dumps({'title': title[0] if title else None, 'covers': covers}))`;

// The old tags or the new ones, as mutagen and trackdecode read them.
async function assertOldOrNewTags(file, coverBytes, what) {
  const { title, covers } = mutagen(titleAndCovers, file);
  const isNew = title === 'New';
  assert.ok(isNew || title === 'Old', `${what}: title ${title}`);
  assert.deepStrictEqual(covers, isNew ? [coverBytes] : [], what);
  const tags = await trackdecode.readTags(file);
  assert.strictEqual(tags.title, title, what);
  assert.strictEqual(tags.coverArt ? tags.coverArt.data.length : 0, isNew ? coverBytes : 0, what);
  return isNew;
}

function assertSamples(file, reference, what) {
  const samples = ffmpegSamples(file);
  assert.strictEqual(samples.length, reference.length, `${what}: ${samples.length} samples of ${reference.length}`);
  assert.strictEqual(maxDifference(samples, reference), 0, what);
}

// A FLAC picture block holds at most 16 MiB. The M4A keeps its index ahead of the audio, as most
// downloaded ones do, so that a larger index moves the audio.
const writes = [['track.mp3', ['-c:a', 'libmp3lame'], 40 * 1048576], ['track.flac', ['-c:a', 'flac'], 15 * 1048576],
  ['track.m4a', ['-c:a', 'aac', '-movflags', '+faststart'], 40 * 1048576]];
for (const [name, args, coverBytes] of writes) {
  test(`a tag write that adds a large cover to ${name}, killed at ${killPoints} points, never loses the audio`, async () => {
    const original = folder.generate(`original-${name}`, 'sine=frequency=440:duration=10', [...args, '-metadata', 'title=Old']);
    const reference = ffmpegSamples(original);
    const file = folder.path(name);
    fs.copyFileSync(original, file);
    const { took, output } = await runWriter(tagWriter, file, undefined, [coverBytes]);
    assert.strictEqual(output, 'go\ndone\n');
    assert.ok(await assertOldOrNewTags(file, coverBytes, 'undisturbed'));
    const outcomes = new Set();
    for (let point = 0; point < killPoints; point++) {
      fs.copyFileSync(original, file);
      const delay = (took * point) / killPoints;
      const run = await runWriter(tagWriter, file, delay, [coverBytes]);
      const what = `killed ${delay.toFixed(0)} ms into a write of ${took.toFixed(0)} ms`;
      assertSamples(file, reference, what);
      outcomes.add(await assertOldOrNewTags(file, coverBytes, what) ? 'new' : 'old');
      assert.ok(run.signal === 'SIGKILL' || run.output === 'go\ndone\n', what);
    }
    assert.ok(outcomes.has('old'), 'some kill came before the write was done');
    assert.deepStrictEqual(await trackdecode.writeTags(file, { album: 'After' }), { success: true });
    assert.deepStrictEqual(partialsIn(folder.path('.')), []);
    assertSamples(file, reference, 'after the next write');
  });
}

const titleWriter = `
const [addon, file, title] = process.argv.slice(1);
const trackdecode = require(addon);
process.stdout.write('go\\n');
trackdecode.writeTags(file, { title })
  .then(() => process.stdout.write('done\\n'), (error) => process.stdout.write(error.message + '\\n'));`;

// A cover whose bytes differ from themselves moved by any short distance, so that a cover torn part
// way, or moved within its tag, reads wrong.
const patternedCover = `
def coverOf(size):
    return (bytes(range(251)) * (size // 251 + 1))[:size]
`;

// Gives the file a cover of `bytes` bytes as another tagger does, which lays out the tag its own way,
// with room for more, and an MP3 an ID3v1 tag as well.
const coverAdder = `${patternedCover}
from mutagen.flac import Picture
from mutagen.id3 import APIC
from mutagen.mp4 import MP4Cover
f = mutagen.File(sys.argv[1])
data = coverOf(int(sys.argv[2]))
if sys.argv[1].endswith('.flac'):
    picture = Picture()
    picture.type, picture.mime, picture.data = 3, 'image/jpeg', data
    f.add_picture(picture)
    f.save(padding=lambda info: 65536)
elif sys.argv[1].endswith('.mp3'):
    f.tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='', data=data))
    f.save(v1=2, padding=lambda info: 65536)
else:
    f.tags['covr'] = [MP4Cover(data, MP4Cover.FORMAT_JPEG)]
    f.save(padding=lambda info: 65536)
print(json.dumps(True))`;

// A new title alone, into files that already hold a large cover: the whole tag is rendered anew, so
// that all of it would be overwritten in place.
const newTitle = 'A new title';
for (const [name, args] of writes.map(([file, codec]) => [`covered-${file}`, codec])) {
  test(`a title written to ${name} that holds a 15-MB cover, killed at ${killPoints} points, never loses the audio`, async () => {
    const coverBytes = 15 * 1048576;
    const original = folder.generate(`original-${name}`, 'sine=frequency=440:duration=10', [...args, '-metadata', 'title=Old']);
    mutagen(coverAdder, original, String(coverBytes));
    const cover = Buffer.from(Array.from({ length: coverBytes }, (_, i) => i % 251));
    const reference = ffmpegSamples(original);
    const file = folder.path(name);
    fs.copyFileSync(original, file);
    const { took, output } = await runWriter(titleWriter, file, undefined, [newTitle], true);
    assert.strictEqual(output, 'go\ndone\n');
    assert.ok(took > 0, 'the write wrote the tag');
    const outcomes = new Set();
    for (let point = 0; point < killPoints; point++) {
      fs.copyFileSync(original, file);
      const delay = (took * point) / killPoints;
      const run = await runWriter(titleWriter, file, delay, [newTitle], true);
      const what = `killed ${delay.toFixed(0)} ms into a change of ${took.toFixed(0)} ms`;
      assertSamples(file, reference, what);
      const { title, covers } = mutagen(titleAndCovers, file);
      assert.ok(title === 'Old' || title === newTitle, `${what}: title ${title}`);
      assert.deepStrictEqual(covers, [coverBytes], what);
      const tags = await trackdecode.readTags(file);
      assert.strictEqual(tags.title, title, what);
      assert.ok(Buffer.from(tags.coverArt.data).equals(cover), what);
      outcomes.add(title === newTitle ? 'new' : 'old');
      assert.ok(run.signal === 'SIGKILL' || run.output === 'go\ndone\n', what);
    }
    assert.ok(outcomes.has('old'), 'some kill came before the write was done');
    assert.deepStrictEqual(await trackdecode.writeTags(file, { album: 'After' }), { success: true });
    assert.deepStrictEqual(partialsIn(folder.path('.')), []);
    assertSamples(file, reference, 'after the next write');
  });
}

test(`closeEncoder over an existing WAV, killed at ${killPoints} points, leaves the old or the new audio whole`, async () => {
  const old = folder.generate('old.wav', 'sine=frequency=660:duration=3', ['-ac', '2', '-c:a', 'pcm_s16le']);
  const file = folder.path('replaced.wav');
  const encoder = `
const [addon, file] = process.argv.slice(1);
const trackdecode = require(addon);
(async () => {
  const block = Float32Array.from({ length: 441000 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100));
  const { encoderId } = await trackdecode.startEncoder(file);
  for (let i = 0; i < 12; i++) await trackdecode.processEncoder(encoderId, block, block);
  await trackdecode.flushEncoder(encoderId);
  process.stdout.write('go\\n');
  await trackdecode.closeEncoder(encoderId);
  process.stdout.write('done\\n');
})().catch((error) => process.stdout.write(String(error) + '\\n'));`;
  fs.copyFileSync(old, file);
  const { took, output } = await runWriter(encoder, file);
  assert.strictEqual(output, 'go\ndone\n');
  const encoded = ffmpegSamples(file);
  assert.strictEqual(encoded.length, 2 * 44100 * 120);
  const before = ffmpegSamples(old);
  const outcomes = new Set();
  let leftBehind = 0;
  for (let point = 0; point < killPoints; point++) {
    fs.copyFileSync(old, file);
    const delay = (took * point) / killPoints;
    await runWriter(encoder, file, delay);
    const samples = ffmpegSamples(file);
    const what = `killed ${delay.toFixed(0)} ms into a close of ${took.toFixed(0)} ms`;
    const isNew = samples.length === encoded.length;
    assert.strictEqual(samples.length, isNew ? encoded.length : before.length, `${what}: ${samples.length} samples`);
    assert.strictEqual(maxDifference(samples, isNew ? encoded : before), 0, what);
    outcomes.add(isNew ? 'new' : 'old');
    leftBehind = Math.max(leftBehind, partialsIn(folder.path('.')).length);
  }
  assert.ok(outcomes.has('old'), 'some kill came before the close was done');
  assert.ok(leftBehind >= 1, 'a killed encoder leaves its file behind');
  assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'Kept' }), { success: true });
  assert.deepStrictEqual(partialsIn(folder.path('.')), []);
});
