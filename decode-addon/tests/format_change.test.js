'use strict';
// A stream whose sample format changes mid-way: two WavPack streams written one after the other, the
// first with integer and the second with float samples (the demuxer reads them as one stream, the
// decoder turns from s32p to fltp). Every reader whose converter is made for the stream's format
// refuses it with one text instead of misreading the second part; the waveform preview, whose
// converter follows each frame, reads both parts.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffprobe } = require('./fixtures');

const folder = fixtureFolder('format-change');
const wavpack = (file, format, frequency) => folder.generate(file, `sine=frequency=${frequency}:duration=2:sample_rate=44100`,
  ['-ac', '2', '-c:a', 'wavpack', '-sample_fmt', format, '-map_metadata', '-1', '-fflags', '+bitexact', '-flags', '+bitexact']);
const integer = wavpack('integer.wv', 's32p', 440);
const float = wavpack('float.wv', 'fltp', 660);
const joined = (file, first, second) => folder.write(file, Buffer.concat([fs.readFileSync(first), fs.readFileSync(second)]));
const files = {
  'integer, then float': { file: joined('integer-float.wv', integer, float), text: 's32p, then fltp' },
  'float, then integer': { file: joined('float-integer.wv', float, integer), text: 'fltp, then s32p' },
};

const readers = {
  decodeAudioData: (file) => trackdecode.decodeAudioData(file, 44100),
  getAudioHash: (file) => trackdecode.getAudioHash(file, 44100),
  getAudioFingerprint: (file) => trackdecode.getAudioFingerprint(file),
  getAudioInformation: (file) => trackdecode.getAudioInformation(file, 48000),
  decodeChunkAudioData: (file) => trackdecode.decodeChunkAudioData(file, 0, 100, 48000),
  decodeChunkByPts: (file) => trackdecode.decodeChunkByPts(file, 0, 1000000, 48000),
  decodePacketAudioData: (file) => trackdecode.decodePacketAudioData(file, 0, 1000000),
};

test('the fixture changes its sample format mid-stream, and each part alone decodes', async () => {
  const { frames } = ffprobe(files['integer, then float'].file, 'frame=sample_fmt');
  assert.deepStrictEqual([...new Set(frames.map((frame) => frame.sample_fmt))], ['s32p', 'fltp']);
  for (const part of [integer, float]) {
    for (const [name, read] of Object.entries(readers)) await assert.doesNotReject(read(part), name);
  }
});

test('readers made for the stream\'s sample format refuse a change of it with one text', async () => {
  for (const [order, { file, text }] of Object.entries(files)) {
    for (const [name, read] of Object.entries(readers)) {
      await assert.rejects(read(file), { message: `The audio's sample format changes within the stream (${text})` },
        `${name}, ${order}`);
    }
  }
});

test('the waveform preview follows the change and reads both parts', async () => {
  const whole = await trackdecode.getWaveformPreview(files['integer, then float'].file, 400);
  const first = await trackdecode.getWaveformPreview(integer, 200);
  const second = await trackdecode.getWaveformPreview(float, 200);
  const peaks = (result) => Object.values(result.peaks);
  const expected = [...peaks(first), ...peaks(second)];
  assert.strictEqual(peaks(whole).length, expected.length);
  const worst = Math.max(...peaks(whole).map((peak, i) => Math.abs(peak - expected[i])));
  assert.ok(worst < 0.01, `the joined file's peaks differ from its parts' by ${worst}`);
});
