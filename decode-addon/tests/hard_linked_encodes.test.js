'use strict';
// Encoders closed over hard-linked FLAC, WAV and MP3 files of 100 MB or more, whose audio they
// rewrite in place (hard_linked_rewrites.js): killed at every point of the close and opened again,
// the file decodes to its old audio or the encoder's, whole, through both names.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fixtureFolder } = require('./fixtures');
const { largeFiles, engineOpener, killAtEveryPoint } = require('./hard_linked_rewrites');

const folder = fixtureFolder('hard-linked-encodes');
// What the killed writers leave of these files lies in a cache folder of the test's own, on their file
// system, which goes with the fixtures.
process.env.XDG_CACHE_HOME = folder.path('cache');
const files = largeFiles(folder);
const engine = engineOpener();
test.after(() => engine.close());

// Noise of its own in each channel, the same in every run, for the seconds given.
const encoder = `
const [addon, file, format, seconds] = process.argv.slice(1);
const trackdecode = require(addon);
(async () => {
  const seeds = [0x9e3779b9, 0x85ebca6b];
  const block = 44100;
  const { encoderId } = await trackdecode.startEncoder(file, { format, bitDepth: format === 'flac' ? 24 : 16 });
  for (let second = 0; second < Number(seconds); second++) {
    const channels = seeds.map((seed, c) => {
      const samples = new Float32Array(block);
      let state = seeds[c];
      for (let i = 0; i < block; i++) {
        state ^= state << 13; state ^= state >>> 17; state ^= state << 5;
        samples[i] = ((state >>> 0) / 4294967296 - 0.5) * 0.8;
      }
      seeds[c] = state;
      return samples;
    });
    await trackdecode.processEncoder(encoderId, channels[0], channels[1]);
  }
  await trackdecode.flushEncoder(encoderId);
  process.stdout.write('go\\n');
  await trackdecode.closeEncoder(encoderId);
  process.stdout.write('done\\n');
})().catch((error) => process.stdout.write(String(error) + '\\n'));`;

// As much new audio as each format encodes quickly: the WAV is as large as the file it replaces.
for (const [firstOpen, [format, seconds]] of [['flac', 150], ['wav', 600], ['mp3', 60]].entries()) {
  test(`closeEncoder over a hard-linked ${format} of 100 MB, killed at every point, leaves the old or the new audio whole`, async (t) => {
    const { oldAudio, newAudio } = await killAtEveryPoint(t, {
      folder, original: files[format], writer: encoder, extra: [format, String(seconds)], engine, firstOpen,
    });
    assert.notStrictEqual(newAudio, oldAudio, 'the encoder wrote the old audio');
  });
}
