'use strict';
// Output rates outside 8000..384000 Hz are refused at once: a decode at 1e8 Hz used 4.8 GB and one
// at 1e9 Hz ended in std::bad_alloc.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { trackdecode, fixtureFolder } = require('./fixtures');

const folder = fixtureFolder('sample-rates');
const track = folder.generate('short.mp3', 'sine=frequency=440:duration=0.5', ['-c:a', 'libmp3lame']);

const decoders = {
  decodeAudioData: (rate) => trackdecode.decodeAudioData(track, rate),
  convertToWav: (rate) => trackdecode.convertToWav(track, rate),
  getFullAudioPreview: (rate) => trackdecode.getFullAudioPreview(track, rate),
};

test('decoders refuse output rates outside 8000..384000 Hz with a RangeError', () => {
  for (const [name, decode] of Object.entries(decoders)) {
    for (const rate of [1e9, 1e8, 384001, 7999, 0, -44100]) {
      assert.throws(() => decode(rate), { name: 'RangeError', message: 'sampleRate out of range (8000..384000)' }, `${name} ${rate}`);
    }
  }
});

test('decoders take the rates at both ends of the range', async () => {
  for (const rate of [8000, 384000]) {
    const decoded = await trackdecode.decodeAudioData(track, rate);
    assert.strictEqual(decoded.sampleRate, rate);
    assert.ok(Math.abs(decoded.data[0].byteLength / 4 / rate - 0.5) < 0.1, `${rate}: ${decoded.data[0].byteLength}`);
    const wav = Buffer.from(await trackdecode.convertToWav(track, rate));
    assert.strictEqual(wav.readUInt32LE(24), rate);
    assert.strictEqual((await trackdecode.getFullAudioPreview(track, rate)).sampleRate, rate);
  }
});
