'use strict';
// Tag writes that add a cover to hard-linked FLAC, WAV and MP3 files of 100 MB or more, which they
// rewrite in place, moving the audio (hard_linked_rewrites.js): killed at every point and opened
// again, the file decodes to its own audio, whole, through both names.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fixtureFolder } = require('./fixtures');
const { largeFiles, engineOpener, killAtEveryPoint } = require('./hard_linked_rewrites');

const folder = fixtureFolder('hard-linked-tag-writes');
// What the killed writers leave of these files lies in a cache folder of the test's own, on their file
// system, which goes with the fixtures.
process.env.XDG_CACHE_HOME = folder.path('cache');
const files = largeFiles(folder);
const engine = engineOpener();
test.after(() => engine.close());

const tagWriter = `
const [addon, file, coverBytes] = process.argv.slice(1);
const trackdecode = require(addon);
const cover = Buffer.alloc(Number(coverBytes), 0x5a);
process.stdout.write('go\\n');
trackdecode.writeTags(file, { title: 'New', coverArt: { data: cover, mimeType: 'image/jpeg' } })
  .then(() => process.stdout.write('done\\n'), (error) => process.stdout.write(error.message + '\\n'));`;

// A FLAC picture block holds at most 16 MiB; a WAV gets its tag chunk behind the audio, which moves
// as the chunks before it go.
for (const [firstOpen, [format, coverBytes]] of [['flac', 8 << 20], ['wav', 2e6], ['mp3', 8 << 20]].entries()) {
  test(`a cover written to a hard-linked ${format} of 100 MB, killed at every point, leaves its audio whole`, async (t) => {
    const { oldAudio, newAudio } = await killAtEveryPoint(t, {
      folder, original: files[format], writer: tagWriter, extra: [String(coverBytes)], engine, firstOpen,
    });
    assert.strictEqual(newAudio, oldAudio, 'the tags changed the audio');
  });
}
