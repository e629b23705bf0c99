'use strict';
// The DAT, EXT and 2EX documents of a track from its audio and the grid, cues and data the
// application holds: as objects, Buffers and files.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));
const { fixtureFolder, tonePcm } = require('./audio_fixtures.js');

const folder = fixtureFolder('rekordbox-generation');
const pcm = { data: tonePcm(44100, 1), sampleRate: 44100 };
const kHeaderExtra = Buffer.from([0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0]);
const fourccs = (doc) => doc.sections.map((section) => section.fourcc);
const section = (doc, fourcc) => doc.sections.find((s) => s.fourcc === fourcc);
const be32 = (...values) => Buffer.concat(values.map((v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v >>> 0); return b; }));
const beats = [
  { beatNumber: 1, time: 100, tempo: 12000, micros: 250 },
  { beatNumber: 2, time: 600, tempo: 12000 },
  { beatNumber: 3, time: 1100, tempo: 12000 },
];

test('a track without options gets the sections, headers and paths rekordbox writes', () => {
  const wav = folder.generate('tone.wav', 'sine=duration=1', ['-ac', '2']);
  const result = rekordbox.generateAnlzDocs(wav);
  assert.deepStrictEqual(Object.keys(result), ['dat', 'ext', 'ex2', 'grid', 'audio']);
  assert.deepStrictEqual(fourccs(result.dat), ['PPTH', 'PVBR', 'PWAV', 'PWV2', 'PCOB', 'PCOB']);
  assert.deepStrictEqual(fourccs(result.ext), ['PPTH', 'PWV3', 'PCOB', 'PCOB', 'PCO2', 'PCO2', 'PWV5', 'PWV4']);
  assert.deepStrictEqual(fourccs(result.ex2), ['PPTH', 'PWV7', 'PWV6', 'PWVC']);
  for (const doc of [result.dat, result.ext, result.ex2]) {
    assert.strictEqual(doc.lenHeader, 28);
    assert.deepStrictEqual(doc.headerExtra, kHeaderExtra);
    assert.strictEqual(doc.sections[0].path, wav);
  }
  assert.deepStrictEqual(section(result.dat, 'PVBR').index, new Array(401).fill(0));
  assert.strictEqual(result.grid.beats, 0);
  assert.deepStrictEqual(result.audio, { warnings: [] });

  const waveforms = rekordbox.waveformsFromAudio(wav);
  const n = waveforms.pwv3.length;
  assert.strictEqual(n, 150);
  const expected = [
    [result.dat, 'PWAV', 20, be32(waveforms.pwav.length, 65536), waveforms.pwav],
    [result.dat, 'PWV2', 20, be32(waveforms.pwv2.length, 65536), waveforms.pwv2],
    [result.ext, 'PWV3', 24, be32(1, n, 0x960000), waveforms.pwv3],
    [result.ext, 'PWV5', 24, be32(2, n, 0x960305), waveforms.pwv5],
    [result.ext, 'PWV4', 24, Buffer.from('00000006000004b000000000', 'hex'), waveforms.pwv4],
    [result.ex2, 'PWV7', 24, be32(3, n, 0x960000), waveforms.pwv7],
    [result.ex2, 'PWV6', 20, Buffer.from('00000003000004b0', 'hex'), waveforms.pwv6],
  ];
  for (const [doc, fourcc, lenHeader, headerRaw, data] of expected) {
    const s = section(doc, fourcc);
    assert.deepStrictEqual([s.type, s.lenHeader], ['generic', lenHeader], fourcc);
    assert.deepStrictEqual(s.headerRaw, headerRaw, fourcc);
    assert.deepStrictEqual(s.data, data, fourcc);
  }
  const norm = section(result.ex2, 'PWVC');
  assert.deepStrictEqual([norm.lenHeader, norm.unknown, norm.low, norm.mid, norm.high], [14, 0, ...waveforms.norm]);

  // The Buffers are the documents serialised, and read back to the same documents.
  const buffers = rekordbox.generateAnlzBuffers(wav);
  for (const key of ['dat', 'ext', 'ex2']) {
    assert.ok(Buffer.isBuffer(buffers[key]), key);
    assert.deepStrictEqual(buffers[key], rekordbox.writeAnlz(result[key]), key);
    assert.deepStrictEqual(rekordbox.readAnlz(buffers[key]), result[key], key);
  }
});

test('options that are not an object count as none', () => {
  const none = rekordbox.generateAnlzBuffers('track.mp3', { pcm });
  for (const opts of [null, 5, 'x', undefined]) {
    assert.throws(() => rekordbox.generateAnlzDocs(folder.path('missing.mp3'), opts),
      { message: `generateAnlzDocs: could not decode audio: ${folder.path('missing.mp3')}` });
  }
  const viaFunction = Object.assign(() => {}, { pcm });
  assert.deepStrictEqual(rekordbox.generateAnlzBuffers('track.mp3', viaFunction), none);
  const inherited = Object.create({ pcm });
  assert.deepStrictEqual(rekordbox.generateAnlzBuffers('track.mp3', inherited), none);
});

test('the grid, offset, path, VBR index, phrases and vocal data go into their sections', () => {
  const result = rekordbox.generateAnlzDocs('/Music/track.mp3', {
    pcm, beatGrid: beats, tempoMode: 'given', gridOffsetMs: -5, path: '/Contents/track.mp3', phrases: [], mood: '3', bank: 2,
    vocal: Buffer.from([1, 2, 3]),
  });
  assert.deepStrictEqual(fourccs(result.dat), ['PPTH', 'PVBR', 'PQTZ', 'PWAV', 'PWV2', 'PCOB', 'PCOB']);
  assert.deepStrictEqual(fourccs(result.ext), ['PPTH', 'PWV3', 'PCOB', 'PCOB', 'PCO2', 'PCO2', 'PQT2', 'PWV5', 'PWV4', 'PSSI']);
  assert.deepStrictEqual(fourccs(result.ex2), ['PPTH', 'PWV7', 'PWV6', 'PWVC', 'PVDI']);
  for (const doc of [result.dat, result.ext, result.ex2]) assert.strictEqual(doc.sections[0].path, '/Contents/track.mp3');
  const grid = section(result.dat, 'PQTZ');
  assert.deepStrictEqual([grid.lenHeader, grid.unknown1, grid.unknown2], [24, 0, 589819]);
  assert.deepStrictEqual(grid.beats, beats.map(({ beatNumber, tempo, time }) => ({ beatNumber, tempo, time })));
  const ext = section(result.ext, 'PQT2');
  assert.deepStrictEqual([ext.lenHeader, ext.unknown1], [56, 16777218]);
  assert.deepStrictEqual(ext.refBeats, [{ beatNumber: 1, tempo: 12000, time: 100 }, { beatNumber: 3, tempo: 12000, time: 1100 }]);
  assert.deepStrictEqual(ext.beats.map((b) => b.micros), [250, 0, 0]);
  assert.strictEqual(result.grid.beats, 3);
  const song = section(result.ext, 'PSSI');
  assert.deepStrictEqual([song.lenHeader, song.masked, song.mood, song.bank, song.endBeat, song.entries], [32, true, 1, 2, 0, []]);
  const vocal = section(result.ex2, 'PVDI');
  assert.deepStrictEqual([vocal.lenHeader, vocal.frameSize, vocal.sampleRate, vocal.version], [24, 1024, 22050, 1]);
  assert.deepStrictEqual(vocal.data, Buffer.from([1, 2, 3]));

  // One beat is both reference beats; an empty grid adds no sections and warns in the report.
  const single = rekordbox.generateAnlzDocs('t.mp3', { pcm, beatGrid: [beats[0]] });
  assert.deepStrictEqual(section(single.ext, 'PQT2').refBeats, [beats[0], beats[0]].map(({ beatNumber, tempo, time }) => ({ beatNumber, tempo, time })));
  const empty = rekordbox.generateAnlzDocs('t.mp3', { pcm, beatGrid: [], gridOffsetMs: 20, path: 5, phrases: {}, vocal: [1, 2] });
  assert.deepStrictEqual(fourccs(empty.dat), ['PPTH', 'PVBR', 'PWAV', 'PWV2', 'PCOB', 'PCOB']);
  assert.ok(empty.grid.warnings.some((w) => w.code === 'emptyGrid'));
  assert.deepStrictEqual(empty.audio.warnings, []);
  assert.strictEqual(empty.ext.sections.length, 8);
  assert.strictEqual(empty.ex2.sections.length, 4);
  assert.strictEqual(empty.dat.sections[0].path, 't.mp3');

  const vbrCases = [
    [[1, 2, 3], [1, 2, 3]], [[1, 'x', 3], [1, 0, 3]], [[], []], [[-1], [4294967295]], [[2 ** 32 + 7, 1.9], [7, 1]],
    [Array.from({ length: 500 }, (_, i) => i), Array.from({ length: 500 }, (_, i) => i)],
    ['1,2', new Array(401).fill(0)], [new Array(3), [0, 0, 0]],
  ];
  for (const [vbrIndex, expected] of vbrCases) {
    const doc = rekordbox.generateAnlzDocs('t.mp3', { pcm, vbrIndex }).dat;
    assert.deepStrictEqual(section(doc, 'PVBR').index, expected, JSON.stringify(vbrIndex));
  }
});

test('bad options are reported in the order they are read, without the prefix', () => {
  const cases = [
    [{ gridOffsetMs: null, beatGrid: 5 }, TypeError, 'gridOffsetMs must be a number'],
    [{ gridOffsetMs: 1.5 }, TypeError, 'gridOffsetMs must be an integer number of milliseconds'],
    [{ gridOffsetMs: 32768 }, RangeError, 'gridOffsetMs must be within -32768..32767 ms'],
    [{ pcm: null }, TypeError, 'pcm must be an object { data: Buffer, sampleRate: number }'],
    [{ pcm: { data: [1, 2, 3, 4], sampleRate: 44100 } }, TypeError, 'pcm.data must be a Buffer of interleaved int16 stereo samples'],
    [{ pcm: { data: Buffer.alloc(6), sampleRate: 44100 } }, RangeError, 'pcm.data must hold whole, non-empty int16 stereo frames (4 bytes each)'],
    [{ pcm: { data: Buffer.alloc(0), sampleRate: 44100 } }, RangeError, 'pcm.data must hold whole, non-empty int16 stereo frames (4 bytes each)'],
    ...[44100.5, 3999, undefined, '44100'].map((sampleRate) => [{ pcm: { data: Buffer.alloc(8), sampleRate } }, RangeError,
      'pcm.sampleRate must be a whole number from 4000 to 768000 Hz']),
    [{ pcm, vbrIndex: new Array(2 ** 32 - 1) }, RangeError, 'vbrIndex: at most 1073741819 entries'],
    [{ pcm, phrases: new Array(65536) }, RangeError, 'section.entries: at most 65535 entries'],
    [{ pcm, hotCues: new Array(65536) }, RangeError, 'hotCues: at most 65535 entries'],
  ];
  for (const [opts, type, message] of cases) {
    for (const fn of [rekordbox.generateAnlzDocs, rekordbox.generateAnlzBuffers]) {
      assert.throws(() => fn(folder.path('missing.mp3'), opts), (error) => error.constructor === type && error.message === message,
        message);
    }
  }
  // A bad grid is reported before the cues and the analysis.
  assert.throws(() => rekordbox.generateAnlzDocs('t.mp3', { beatGrid: [{ beatNumber: 1, time: -1, tempo: 12000 }], cues: 5, pcm: null }),
    /^Error: invalid beatGrid: /);
  const usage = { name: 'TypeError', message: 'expected (audioPath: string, [opts])' };
  for (const args of [[], [5], [Buffer.from('x')]]) {
    assert.throws(() => rekordbox.generateAnlzDocs(...args), usage);
    assert.throws(() => rekordbox.generateAnlzBuffers(...args), usage);
  }
  const filesUsage = { name: 'TypeError', message: 'expected (audioPath: string, paths: object, [opts])' };
  for (const args of [[], ['t.mp3'], ['t.mp3', 'x.DAT'], ['t.mp3', null], [5, {}]]) {
    assert.throws(() => rekordbox.generateAnlzFiles(...args), filesUsage);
  }
});

test('pcm data that the sample rate\'s getter detaches or replaces is refused as the data it has become', () => {
  const frames = { name: 'RangeError', message: 'pcm.data must hold whole, non-empty int16 stereo frames (4 bytes each)' };
  // Each makes a pcm option afresh: the getters change what it holds.
  const cases = {
    'transferred away': () => {
      const data = tonePcm(44100, 1);
      return { data, get sampleRate() { structuredClone(data.buffer, { transfer: [data.buffer] }); return 44100; } };
    },
    'emptied': () => {
      let reads = 0;
      return { get data() { return reads++ === 0 ? Buffer.alloc(8) : Buffer.alloc(0); }, sampleRate: 44100 };
    },
    'cut to half a frame': () => {
      let reads = 0;
      return { get data() { return reads++ === 0 ? Buffer.alloc(8) : Buffer.alloc(6); }, sampleRate: 44100 };
    },
  };
  const paths = { datPath: folder.path('refused.DAT'), extPath: folder.path('refused.EXT'), ex2Path: folder.path('refused.2EX') };
  for (const [name, make] of Object.entries(cases)) {
    assert.throws(() => rekordbox.generateAnlzDocs('t.mp3', { pcm: make() }), frames, name);
    assert.throws(() => rekordbox.generateAnlzBuffers('t.mp3', { pcm: make() }), frames, name);
    assert.throws(() => rekordbox.generateAnlzFiles('t.mp3', paths, { pcm: make() }), frames, name);
    for (const file of Object.values(paths)) assert.ok(!fs.existsSync(file), `${name}: ${file} written`);
  }
});

test('generateAnlzFiles writes the named files, or none of them when one cannot be written', () => {
  const target = (name) => folder.path(`files-${name}`);
  const buffers = rekordbox.generateAnlzBuffers('track.mp3', { pcm });
  const docs = rekordbox.generateAnlzFiles('track.mp3', {}, { pcm });
  assert.deepStrictEqual(docs, rekordbox.generateAnlzDocs('track.mp3', { pcm }));

  rekordbox.generateAnlzFiles('track.mp3', { datPath: target('only.DAT'), extPath: 7, ex2Path: null }, { pcm });
  assert.deepStrictEqual(fs.readFileSync(target('only.DAT')), buffers.dat);
  assert.ok(!fs.existsSync(target('7')));

  const paths = { datPath: target('A.DAT'), extPath: target('A.EXT'), ex2Path: target('A.2EX') };
  rekordbox.generateAnlzFiles('track.mp3', paths, { pcm });
  assert.deepStrictEqual(fs.readFileSync(paths.datPath), buffers.dat);
  assert.deepStrictEqual(fs.readFileSync(paths.extPath), buffers.ext);
  assert.deepStrictEqual(fs.readFileSync(paths.ex2Path), buffers.ex2);

  // The EXT cannot be written: the earlier set stays whole and no temporary file is left.
  const before = fs.readdirSync(folder.path('')).sort();
  const broken = { ...paths, extPath: folder.path('no-folder/A.EXT') };
  const louder = { data: tonePcm(44100, 2), sampleRate: 44100 };
  assert.throws(() => rekordbox.generateAnlzFiles('other.mp3', broken, { pcm: louder }),
    (error) => error.constructor === Error && error.message === `cannot write ${broken.extPath}`);
  assert.deepStrictEqual(fs.readFileSync(paths.datPath), buffers.dat);
  assert.deepStrictEqual(fs.readFileSync(paths.ex2Path), buffers.ex2);
  assert.deepStrictEqual(fs.readdirSync(folder.path('')).sort(), before);

  // Analysis failures write nothing.
  assert.throws(() => rekordbox.generateAnlzFiles(folder.path('missing.mp3'), { datPath: target('B.DAT') }),
    { message: `generateAnlzFiles: could not decode audio: ${folder.path('missing.mp3')}` });
  assert.ok(!fs.existsSync(target('B.DAT')));
});

test('worker threads generating onto the same files at once each finish with whole files', async () => {
  const { Worker } = require('node:worker_threads');
  const mp3 = folder.generate('shared.mp3', 'sine=frequency=600:duration=1', ['-ac', '2', '-b:a', '128k']);
  const flac = folder.generate('shared96.flac', 'sine=frequency=600:duration=1:sample_rate=96000', ['-c:a', 'flac']);
  const targets = { datPath: folder.path('shared.DAT'), extPath: folder.path('shared.EXT'), ex2Path: folder.path('shared.2EX') };
  const optionsOf = (writer) => ({ path: `/Contents/writer-${writer}.mp3` });
  const audioOf = (writer) => (writer % 2 === 0 ? mp3 : flac);
  const expected = [0, 1, 2, 3].map((writer) => rekordbox.generateAnlzBuffers(audioOf(writer), optionsOf(writer)));
  const script = `const { parentPort, workerData } = require('node:worker_threads');
    const { rekordbox } = require(workerData.addon);
    for (let i = 0; i < 3; i++) rekordbox.generateAnlzFiles(workerData.audio, workerData.targets, workerData.options);
    parentPort.postMessage(rekordbox.generateAnlzBuffers(workerData.audio, workerData.options));`;
  const addon = path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node');
  const results = await Promise.all([0, 1, 2, 3].map((writer) => new Promise((resolve, reject) => {
    const worker = new Worker(script, { eval: true, workerData: { addon, audio: audioOf(writer), targets, options: optionsOf(writer) } });
    worker.once('message', resolve);
    worker.once('error', reject);
  })));
  for (const [writer, result] of results.entries()) {
    for (const key of ['dat', 'ext', 'ex2']) assert.ok(Buffer.from(result[key]).equals(expected[writer][key]), `${writer} ${key}`);
  }
  for (const [key, file] of [['dat', targets.datPath], ['ext', targets.extPath], ['ex2', targets.ex2Path]]) {
    const bytes = fs.readFileSync(file);
    assert.ok(expected.some((set) => set[key].equals(bytes)), key);
  }
  assert.deepStrictEqual(fs.readdirSync(folder.path('')).filter((name) => name.startsWith('shared')).sort(),
    ['shared.2EX', 'shared.DAT', 'shared.EXT', 'shared.mp3', 'shared96.flac']);
});
