'use strict';
// Tag writes on a FAT32 stick through FUSE (fusefat), with small and large clusters: a drive that
// keeps no modes (a change of mode gives ENOSYS) and has no fallocate. A write that grows the tag
// lands whole, reads back through trackdecode and mutagen, survives the stick plugged in again, and
// leaves the audio as it was.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffmpegSamples, mutagen } = require('./fixtures');
const { FatImage, whyNoFatImages } = require('../../testing/node-fixtures/fat_images');

const folder = fixtureFolder('fat-tag-writes');
const whyNot = whyNoFatImages();

const titleAndCovers = `
f = mutagen.File(sys.argv[1])
covers = [bytes(p.data).hex()[:64] + ':' + str(len(p.data)) for p in getattr(f, 'pictures', [])]
tags = f.tags
if hasattr(tags, 'getall'):
    covers += [frame.data.hex()[:64] + ':' + str(len(frame.data)) for frame in tags.getall('APIC')]
elif tags is not None and 'covr' in tags:
    covers += [bytes(c).hex()[:64] + ':' + str(len(c)) for c in tags['covr']]
title = mutagen.File(sys.argv[1], easy=True).get('title')
print(json.dumps({'title': title[0] if title else None, 'covers': covers}))`;

const formats = [['song.flac', ['-c:a', 'flac']], ['song.mp3', ['-c:a', 'libmp3lame']],
  ['song.m4a', ['-c:a', 'aac', '-movflags', '+faststart']]];
const originals = Object.fromEntries(formats.map(([name, args]) =>
  [name, folder.generate(name, 'sine=frequency=440:duration=8', [...args, '-metadata', 'title=Old'])]));

// A cover whose bytes tell where they lie, so that one torn or moved reads wrong.
function coverOf(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + seed + (i >> 8)) & 0xff;
  return bytes;
}

const mutagenCover = (cover) => `${cover.subarray(0, 32).toString('hex')}:${cover.length}`;

// The title and cover as trackdecode and mutagen read them back, and the audio as ffmpeg decodes it.
async function assertWritten(file, title, cover, samples, what) {
  const tags = await trackdecode.readTags(file);
  assert.strictEqual(tags.title, title, what);
  assert.ok(tags.coverArt && Buffer.from(tags.coverArt.data).equals(cover), `${what}: trackdecode's cover`);
  assert.deepStrictEqual(mutagen(titleAndCovers, file), { title, covers: [mutagenCover(cover)] }, what);
  assert.ok(Buffer.from(ffmpegSamples(file).buffer).equals(samples), `${what}: other audio`);
}

for (const clusterBytes of [4096, 32768]) {
  test(`covers of 6 KB and 200 KB written to a FLAC, an MP3 and an M4A on a FAT32 stick with ${clusterBytes / 1024}-KiB clusters land whole`,
    { skip: whyNot ?? false }, async () => {
      const stick = new FatImage({ clusterBytes });
      try {
        for (const [name] of formats) {
          for (const coverBytes of [6000, 200000]) {
            const file = stick.copyIn(originals[name], `${coverBytes}-${name}`);
            const samples = Buffer.from(ffmpegSamples(file).buffer);
            const { hash } = await trackdecode.getAudioHash(file);
            const cover = coverOf(coverBytes, coverBytes);
            const what = `${coverBytes}-byte cover into ${name}`;
            assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'Covered', coverArt: { data: cover, mimeType: 'image/jpeg' } }),
              { success: true }, what);
            await assertWritten(file, 'Covered', cover, samples, what);
            assert.strictEqual((await trackdecode.getAudioHash(file)).hash, hash, what);
            stick.remount();
            await assertWritten(file, 'Covered', cover, samples, `${what}, the stick plugged in again`);
          }
        }
        assert.deepStrictEqual(fs.readdirSync(stick.top).filter((name) => !/^\d+-song\.(flac|mp3|m4a)$/.test(name)), [],
          'what the writes left beside the files');
      } finally {
        stick.close();
      }
    });
}

test('three growing writes in a row into each file on a FAT32 stick each read back their own title and cover',
  { skip: whyNot ?? false }, async () => {
    const stick = new FatImage({ clusterBytes: 4096 });
    try {
      for (const [name] of formats) {
        const file = stick.copyIn(originals[name], name);
        const samples = Buffer.from(ffmpegSamples(file).buffer);
        for (const write of [1, 2, 3]) {
          const title = `Write ${write}`;
          const cover = coverOf(write * 70000, write);
          assert.deepStrictEqual(await trackdecode.writeTags(file, { title, coverArt: { data: cover, mimeType: 'image/jpeg' } }),
            { success: true }, `${title} of ${name}`);
          await assertWritten(file, title, cover, samples, `${title} of ${name}`);
        }
      }
    } finally {
      stick.close();
    }
  });
