'use strict';
// How rekordbox's players read an MP3 file: the frame map or the platform decoder, the stream they
// see, the info tag, and whether the analysis follows them.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));
const { fixtureFolder, mpegFrames } = require('./audio_fixtures.js');

const folder = fixtureFolder('rekordbox-mp3-timeline');
const kFollows = '; the waveforms follow the decoded audio instead';

test('arguments that are neither a path nor a Buffer, and paths that cannot be read, throw', () => {
  for (const args of [[], [5], [null], [{}], [[1, 2]]]) {
    assert.throws(() => rekordbox.mp3Timeline(...args),
      { name: 'TypeError', message: 'mp3Timeline: expected (path: string | buffer: Buffer)' });
  }
  for (const missing of [folder.path('missing.mp3'), folder.path('')]) {
    assert.throws(() => rekordbox.mp3Timeline(missing),
      (error) => error.constructor === Error && error.message === `mp3Timeline: cannot read ${missing}`);
  }
});

test('files and bytes that hold no MPEG audio report nothing', () => {
  const wav = folder.generate('tone.wav', 'sine=duration=0.3');
  const flac = folder.generate('tone.flac', 'sine=duration=0.3');
  for (const file of [wav, flac]) {
    assert.strictEqual(rekordbox.mp3Timeline(file), null);
    assert.strictEqual(rekordbox.mp3Timeline(fs.readFileSync(file)), null);
  }
  assert.strictEqual(rekordbox.mp3Timeline(Buffer.alloc(0)), null);
  assert.strictEqual(rekordbox.mp3Timeline(Buffer.alloc(3000)), null);
  // MPEG frames in a file that the container probe does not take as MP3.
  const disguised = folder.write('frames.wav', Buffer.concat([fs.readFileSync(wav), mpegFrames({}, 20)]));
  assert.strictEqual(rekordbox.mp3Timeline(disguised), null);
});

test('an encoded MP3 is read along its frame map, with its tag and gapless trim', () => {
  const tagged = folder.generate('tagged.mp3', 'sine=duration=1', ['-ac', '2', '-b:a', '192k']);
  const report = rekordbox.mp3Timeline(tagged);
  assert.deepStrictEqual(Object.keys(report), ['supported', 'reader', 'version', 'layer', 'sampleRate', 'channelMode',
    'samplesPerFrame', 'leadSamples', 'lengthSamples', 'tag', 'decodeOffsetSamples', 'gaplessTrimSamples', 'warnings']);
  assert.strictEqual(report.supported, true);
  assert.strictEqual(report.reader, 'frameMap');
  assert.deepStrictEqual([report.version, report.layer, report.sampleRate, report.samplesPerFrame], [1, 3, 44100, 1152]);
  assert.deepStrictEqual(Object.keys(report.tag), ['kind', 'encoder', 'encoderDelay', 'encoderPadding']);
  assert.strictEqual(report.tag.kind, 'Info');
  assert.match(report.tag.encoder, /^Lav[fc]/);
  assert.strictEqual(report.gaplessTrimSamples, report.tag.encoderDelay + 529);
  assert.strictEqual(report.lengthSamples % 1152, 0);
  assert.deepStrictEqual(report.warnings, []);
  // The same bytes as a Buffer give the same report.
  assert.deepStrictEqual(rekordbox.mp3Timeline(fs.readFileSync(tagged)), report);

  const untagged = folder.generate('untagged.mp3', 'sine=duration=1', ['-ac', '1', '-b:a', '64k', '-write_xing', '0']);
  const plain = rekordbox.mp3Timeline(untagged);
  assert.strictEqual(plain.tag, null);
  assert.strictEqual(plain.gaplessTrimSamples, 0);
  assert.strictEqual(plain.channelMode, 'mono');
  assert.strictEqual(plain.supported, true);
});

test('streams rekordbox cannot map or that do not line up report why', () => {
  const cases = [
    { name: 'MPEG-2.5 read by the platform decoder', bytes: mpegFrames({ version: 25, bitrateIndex: 8, rateIndex: 2, mode: 3 }, 20),
      supported: true, reader: 'coreAudio', version: 2.5, sampleRate: 8000, channelMode: 'mono', decodeOffset: -529, warnings: [] },
    { name: 'two frames: no map', bytes: mpegFrames({ mode: 2 }, 2),
      supported: true, reader: 'coreAudio', version: 1, sampleRate: 44100, channelMode: 'dual', decodeOffset: -529, warnings: [] },
    { name: 'Layer I mapped as silence', bytes: mpegFrames({ layer: 1, bitrateIndex: 1, rateIndex: 1 }, 300),
      supported: false, reason: 'LAYER1', reader: 'frameMap', version: 1, sampleRate: 48000, channelMode: 'stereo',
      decodeOffset: 0, warnings: ['MP3_SILENT'] },
    { name: 'MPEG-2 Layer II ahead of the map', bytes: Buffer.concat([mpegFrames({ version: 2, layer: 2, bitrateIndex: 8 }, 3), mpegFrames({}, 10)]),
      supported: false, reason: 'MPEG2_LAYER2', reader: 'frameMap', version: 2, sampleRate: 22050, channelMode: 'stereo',
      decodeOffset: 0, warnings: ['MP3_UNSUPPORTED'] },
    { name: 'a gap the decoder skips', bytes: Buffer.concat([mpegFrames({ mode: 1 }, 10), Buffer.alloc(100), mpegFrames({ mode: 1 }, 10)]),
      supported: false, reason: 'DECODE_MISMATCH', reader: 'frameMap', version: 1, sampleRate: 44100, channelMode: 'joint',
      decodeOffset: 0, warnings: ['MP3_DECODE_MISMATCH'] },
  ];
  for (const c of cases) {
    const report = rekordbox.mp3Timeline(c.bytes);
    assert.strictEqual(report.supported, c.supported, c.name);
    assert.strictEqual(Object.hasOwn(report, 'reason'), !c.supported, c.name);
    assert.strictEqual(report.reason, c.reason, c.name);
    assert.strictEqual(Object.keys(report)[1], c.supported ? 'reader' : 'reason', c.name);
    assert.strictEqual(report.reader, c.reader, c.name);
    assert.strictEqual(report.version, c.version, c.name);
    assert.strictEqual(report.sampleRate, c.sampleRate, c.name);
    assert.strictEqual(report.channelMode, c.channelMode, c.name);
    assert.strictEqual(report.decodeOffsetSamples, c.decodeOffset, c.name);
    assert.deepStrictEqual(report.warnings.map((w) => w.code), c.warnings, c.name);
    for (const warning of report.warnings) {
      assert.deepStrictEqual(Object.keys(warning), ['code', 'message'], c.name);
      if (warning.code !== 'MP3_SILENT') assert.ok(warning.message.endsWith(kFollows), c.name);
    }
  }
});
