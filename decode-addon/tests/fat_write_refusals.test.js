'use strict';
// Tag writes that a FAT32 stick (through FUSE, fusefat, as many desktops mount one) refuses: a cover
// onto a stick with too little room left, and any write onto a stick mounted read-only. Each answers
// why, in words the user can act on, and names the file; the track keeps its bytes, nothing is left
// beside it, and the stick stays clean for fsck.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { trackdecode, fixtureFolder } = require('./fixtures');
const { FatImage, whyNoFatImages } = require('../../testing/node-fixtures/fat_images');

const folder = fixtureFolder('fat-write-refusals');
const skip = whyNoFatImages() ?? false;

const track = folder.generate('track.mp3', 'sine=frequency=440:duration=4', ['-c:a', 'libmp3lame', '-metadata', 'title=Old']);
const coverBytes = 400000;
const cover = () => ({ data: Buffer.alloc(coverBytes, 0x5a), mimeType: 'image/jpeg' });

// fsck's verdict on the stick's image, unmounted: null where it is clean.
function fsckFault(stick) {
  stick.unmount();
  const check = spawnSync('fsck.fat', ['-n', stick.image], { encoding: 'utf8' });
  return check.status === 0 ? null : `${check.stdout}${check.stderr}`;
}

// Fills the stick (its file system tells no free room through FUSE) with the file `name`, then frees
// `free` bytes of it.
function fillLeaving(stick, name, free) {
  const filler = fs.openSync(stick.path(name), 'w');
  try {
    let size = 0;
    for (const chunk of [Buffer.alloc(1 << 20), Buffer.alloc(stick.clusterBytes)]) {
      for (;;) {
        try {
          size += fs.writeSync(filler, chunk, 0, chunk.length, size);
        } catch (error) {
          if (error.code !== 'ENOSPC' && error.code !== 'EPERM') throw error;
          break;
        }
      }
    }
    fs.ftruncateSync(filler, size - free);
  } finally {
    fs.closeSync(filler);
  }
}

test('a cover written onto a FAT32 stick with too little room left is refused for want of room, naming the track',
  { skip }, async () => {
    const stick = new FatImage({ clusterBytes: 512 });
    try {
      const file = stick.copyIn(track, 'track.mp3');
      const original = fs.readFileSync(file);
      fillLeaving(stick, 'filler.bin', coverBytes / 4);
      await assert.rejects(trackdecode.writeTags(file, { title: 'Covered', coverArt: cover() }),
        { message: `Failed to save tags: no room left on the drive for ${file}` });
      assert.ok(fs.readFileSync(file).equals(original), 'the track changed');
      assert.deepStrictEqual(fs.readdirSync(stick.top).sort(), ['filler.bin', 'track.mp3'], 'what the write left beside the track');
      // A write that fits still goes through.
      assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'New' }), { success: true });
      assert.strictEqual((await trackdecode.readTags(file)).title, 'New');
      assert.strictEqual(fsckFault(stick), null);
    } finally {
      stick.close();
    }
  });

test('any write onto a FAT32 stick mounted read-only is refused as read-only, naming the track, through its path and a link to it',
  { skip }, async () => {
    const stick = new FatImage({ clusterBytes: 512 });
    try {
      const file = stick.copyIn(track, 'track.mp3');
      const original = fs.readFileSync(file);
      stick.remount({ readOnly: true });
      const link = folder.path('linked-track.mp3');
      fs.rmSync(link, { force: true });
      fs.symlinkSync(file, link);
      const writes = [['a title', { title: 'New' }], ['a tempo', { bpm: 124 }], ['a cover', { coverArt: cover() }]];
      for (const name of [file, link]) {
        for (const [what, tags] of writes) {
          await assert.rejects(trackdecode.writeTags(name, tags),
            { message: `Failed to save tags: the drive or the file is read-only: ${name}` }, `${what} through ${name}`);
        }
      }
      assert.ok(fs.readFileSync(file).equals(original), 'the track changed');
      assert.strictEqual((await trackdecode.readTags(file)).title, 'Old');
      assert.strictEqual(fsckFault(stick), null);
    } finally {
      stick.close();
    }
  });
