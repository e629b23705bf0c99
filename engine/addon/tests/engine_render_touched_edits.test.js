'use strict';
// A source read by an export while a sync client touches its file every 200 ms, so that the looks
// at its changes spend their budget (the render is paced by its acknowledgements), and an editor
// lowers passages of its audio by 6 dB in place: one already mixed and one not yet read (also of a
// track that the mix is done with halfway through), or, later in the render, two passages it has
// read. The sources: a WAV read in place, a WAV at 48 kHz converted a window at a time, and a FLAC
// decoded as a stream on the export's decoder threads. The mix would hold audio from before and
// after the edit: the export fails naming the file, as it does without the touches. Touched but
// not edited, it is done, block for block the undisturbed export.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-touched-edits');
const trackSeconds = 300;
const bpm = 120;
// Seconds that the touched exports' reads of the file take: about 30 touches, each a look.
const pace = 6;

// 53 MB of 16-bit stereo (58 MB at 48 kHz): the looks at 30 touches, up to 16 MiB each, spend the
// budget that the reads earn (8 MiB and half of what they read).
const wav = folder.generate('music.wav',
  'aevalsrc=0.3*sin(2*PI*(220+55*mod(floor(t)\\,12))*t)+0.02*(random(0)-0.5)|' +
  `0.3*sin(2*PI*(330+40*mod(floor(2*t)\\,9))*t)+0.02*(random(1)-0.5):s=44100:d=${trackSeconds}`,
  ['-c:a', 'pcm_s16le']);
const wav48 = folder.generate('music-48000.wav', `amovie=${wav},aresample=48000`, ['-c:a', 'pcm_s16le']);

// Where the samples lie: the data chunk's body.
function dataChunk(file) {
  const bytes = fs.readFileSync(file);
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString('latin1', at, at + 4) === 'data') return { offset: at + 8, length: size };
    at += 8 + size + (size % 2);
  }
  throw new Error(`no data chunk in ${file}`);
}

// Lowers [from, to) seconds of a 16-bit stereo WAV at `rate` by 6 dB in place, as an editor saving
// into the file does.
function lowerWavInPlace(file, rate, [from, to]) {
  const data = dataChunk(file);
  const [start, end] = [from, to].map((seconds) => data.offset + seconds * rate * 4);
  const bytes = Buffer.alloc(end - start);
  const descriptor = fs.openSync(file, 'r+');
  fs.readSync(descriptor, bytes, 0, bytes.length, start);
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  for (let i = 0; i < samples.length; i += 1) samples[i] >>= 1;
  fs.writeSync(descriptor, bytes, 0, bytes.length, start);
  fs.closeSync(descriptor);
}

function crcTable(polynomial, bits) {
  const top = 1 << (bits - 1);
  const mask = (1 << bits) - 1;
  return Array.from({ length: 256 }, (_, byte) => {
    let crc = byte << (bits - 8);
    for (let i = 0; i < 8; i += 1) crc = (crc & top ? (crc << 1) ^ polynomial : crc << 1) & mask;
    return crc;
  });
}
const crc8Table = crcTable(0x07, 8);
const crc16Table = crcTable(0x8005, 16);
const crc8 = (bytes) => bytes.reduce((crc, byte) => crc8Table[crc ^ byte], 0);
function crc16(bytes) {
  let crc = 0;
  for (let i = 0; i < bytes.length; i += 1) crc = ((crc << 8) & 0xffff) ^ crc16Table[(crc >> 8) ^ bytes[i]];
  return crc;
}

// A FLAC of 16-bit stereo at 44.1 kHz whose subframes are verbatim (as an encoder writes audio it
// cannot compress), so that an editor can lower its samples in place, frame by frame, keeping every
// byte where it lies. Each frame: its offset, its first sample, its length, its header's size.
const flacBlock = 4096;
function verbatimFlac(wav, name) {
  const data = dataChunk(wav);
  const pcm = fs.readFileSync(wav).subarray(data.offset, data.offset + data.length);
  const total = pcm.length / 4;
  const info = Buffer.alloc(42);
  info.write('fLaC', 0, 'latin1');
  info.writeUInt32BE(0x80000000 + 34, 4);  // the last metadata block: STREAMINFO, 34 bytes
  info.writeUInt16BE(flacBlock, 8);
  info.writeUInt16BE(flacBlock, 10);
  // Frame sizes unknown; 44100 Hz, 2 channels, 16 bits, the count of samples; no MD5.
  info.writeUInt32BE(44100 * 2 ** 12 + (1 << 9) + (15 << 4) + Math.floor(total / 2 ** 32), 18);
  info.writeUInt32BE(total % 2 ** 32, 22);
  const parts = [info];
  const frames = [];
  let offset = info.length;
  for (let number = 0, first = 0; first < total; number += 1, first += flacBlock) {
    const length = Math.min(flacBlock, total - first);
    // Fixed block size, 4096 or given below; 44.1 kHz; two channels, independent; 16 bits.
    const header = [0xff, 0xf8, ((length === flacBlock ? 0xc : 0x7) << 4) | 0x9, 0x18];
    // The frame's number, UTF-8 coded.
    if (number < 0x80) header.push(number);
    else if (number < 0x800) header.push(0xc0 | (number >> 6), 0x80 | (number & 0x3f));
    else header.push(0xe0 | (number >> 12), 0x80 | ((number >> 6) & 0x3f), 0x80 | (number & 0x3f));
    if (length !== flacBlock) header.push((length - 1) >> 8, (length - 1) & 0xff);
    header.push(crc8(header));
    const frame = Buffer.alloc(header.length + 2 * (1 + 2 * length) + 2);
    Buffer.from(header).copy(frame);
    for (let channel = 0; channel < 2; channel += 1) {
      const at = header.length + channel * (1 + 2 * length);
      frame[at] = 0x02;  // a verbatim subframe
      // Each sample big-endian.
      for (let i = 0, from = 4 * first + 2 * channel; i < length; i += 1, from += 4) {
        frame[at + 1 + 2 * i] = pcm[from + 1];
        frame[at + 2 + 2 * i] = pcm[from];
      }
    }
    frame.writeUInt16BE(crc16(frame.subarray(0, frame.length - 2)), frame.length - 2);
    parts.push(frame);
    frames.push({ offset, first, length, header: header.length });
    offset += frame.length;
  }
  return { file: folder.write(name, Buffer.concat(parts)), frames };
}

// Lowers the samples of [from, to) seconds of such a FLAC by 6 dB in place, each frame's checksum
// made anew.
function lowerFlacInPlace(file, frames, [from, to]) {
  const [start, end] = [from * 44100, to * 44100];
  const descriptor = fs.openSync(file, 'r+');
  for (const { offset, first, length, header } of frames) {
    if (first + length <= start || first >= end) continue;
    const frame = Buffer.alloc(header + 2 * (1 + 2 * length) + 2);
    fs.readSync(descriptor, frame, 0, frame.length, offset);
    for (let channel = 0; channel < 2; channel += 1) {
      const at = header + channel * (1 + 2 * length) + 1;
      for (let i = Math.max(0, start - first); i < Math.min(length, end - first); i += 1) {
        frame.writeInt16BE(frame.readInt16BE(at + 2 * i) >> 1, at + 2 * i);
      }
    }
    frame.writeUInt16BE(crc16(frame.subarray(0, frame.length - 2)), frame.length - 2);
    fs.writeSync(descriptor, frame, 0, frame.length, offset);
  }
  fs.closeSync(descriptor);
}

const flac = verbatimFlac(wav, 'music.flac');
const sources = {
  wav: { original: wav, extension: 'wav', rate: 44100, lower: (file, passage) => lowerWavInPlace(file, 44100, passage) },
  'wav at 48 kHz': { original: wav48, extension: 'wav', rate: 48000,
    lower: (file, passage) => lowerWavInPlace(file, 48000, passage) },
  flac: { original: flac.file, extension: 'flac', rate: 44100,
    lower: (file, passage) => lowerFlacInPlace(file, flac.frames, passage) },
};

// Exports a fresh copy of the source's track (played whole; with `followed`, followed by another
// copy that nobody changes, so that the export is done with the first one long before its end),
// streamed under a window of acknowledgements that paces the render to `seconds` (so that its
// reads of the file take that long) and, when `touched`, while the first copy's modification time
// is set every 200 ms; once the blocks received reach `editAt` seconds of the mix, its passages are
// lowered. The result, a digest of the blocks and whether the edit came before the result.
async function exportTrack(name, source,
  { seconds = 0, touched = false, editAt = null, passages = [], followed = false, engineOptions = {} } = {}) {
  const file = folder.path(`${name}.${source.extension}`);
  fs.copyFileSync(source.original, file);
  const files = [file];
  if (followed) {
    files.push(folder.path(`${name}-next.${source.extension}`));
    fs.copyFileSync(source.original, files[1]);
  }
  const mixSeconds = files.length * trackSeconds;
  const session = engineSession(engineOptions);
  let touches = null;
  let acks = null;
  try {
    const mix = new MixRecords();
    const beats = trackSeconds * bpm / 60;
    files.forEach((track, i) => {
      mix.addAudio(`a${i}`, track, { bpm, beats, sampleRate: source.rate });
      mix.addMixTrack(`m${i}`, `a${i}`, { endCue: beats - 2 });
    });
    await loadMix(session, mix);
    const started = Date.now();
    session.post({ type: 'render', id: name, mode: 'export', epoch: 1, rev: 1, window: 8 });
    if (touched) {
      touches = setInterval(() => {
        const now = new Date();
        fs.utimesSync(file, now, now);
      }, 200);
    }
    // Each block is acknowledged once the pace reaches its mix time.
    const waiting = [];
    acks = setInterval(() => {
      const reached = ((Date.now() - started) / (seconds * 1000)) * mixSeconds * 44100;
      while (waiting.length > 0 && waiting[0].frame <= reached) {
        session.post({ type: 'renderAck', id: name, seq: waiting.shift().seq });
      }
    }, 10);
    const hash = crypto.createHash('sha256');
    let frames = 0;
    let edited = false;
    for (;;) {
      const { event, payload } = await session.next((e) => e.id === name &&
        (e.type === 'renderBlock' || e.type === 'renderResult'));
      if (event.type === 'renderResult') return { file, result: event, digest: hash.digest('hex'), edited };
      hash.update(Buffer.from(payload));
      waiting.push({ seq: event.seq, frame: frames });
      frames += event.frames;
      if (editAt !== null && !edited && frames >= editAt * 44100) {
        for (const passage of passages) source.lower(file, passage);
        edited = true;
      }
    }
  } finally {
    clearInterval(touches);
    clearInterval(acks);
    session.engine.close();
  }
}

test('a touched source edited in place during its export fails the export naming the file', { timeout: 240000 },
  async (t) => {
    const cases = [
      // At 80% of the mix: 30 s-45 s was mixed, 270 s-285 s not yet read.
      { name: 'a passage mixed and one unread', editAt: 240, passages: [[30, 45], [270, 285]] },
      // At 90% of the mix, both passages read.
      { name: 'two passages read', editAt: 270, passages: [[30, 45], [90, 105]] },
      // As the first, in a mix that goes on with another track for as long again.
      { name: 'a passage mixed and one unread of a track that ends halfway through the mix', editAt: 240,
        passages: [[30, 45], [270, 285]], followed: true },
      // As the first, with the export on the calling thread.
      { name: 'a passage mixed and one unread, in caller mode', editAt: 240, passages: [[30, 45], [270, 285]],
        engineOptions: { messageThread: 'caller' } },
      // The same two of the other sources. The FLAC's stream is decoded up to about 30 s ahead of
      // the mix: its first edits come earlier, so that 270 s-285 s is unread.
      ...['wav at 48 kHz', 'flac'].flatMap((kind) => [
        { name: `a passage mixed and one unread, of a ${kind}`, kind, editAt: kind === 'flac' ? 200 : 240,
          passages: [[30, 45], [270, 285]] },
        { name: `two passages read, of a ${kind}`, kind, editAt: 270, passages: [[30, 45], [90, 105]] },
      ]),
      // The stream's file checked as the mix is done with it.
      { name: 'a passage mixed and one unread of a flac that ends halfway through the mix', kind: 'flac', editAt: 200,
        passages: [[30, 45], [270, 285]], followed: true },
    ];
    // The paced exports run side by side.
    const kinds = Object.keys(sources);
    const exports = await Promise.all([
      ...kinds.flatMap((kind, k) => [
        exportTrack(`undisturbed-${k}`, sources[kind]),
        exportTrack(`touched-${k}`, sources[kind], { seconds: pace, touched: true }),
      ]),
      ...cases.map(({ kind = 'wav', editAt, passages, followed, engineOptions }, i) => exportTrack(`edited-${i}`,
        sources[kind], { seconds: followed ? 2 * pace : pace, touched: true, editAt, passages, followed, engineOptions })),
    ]);
    for (const [k, kind] of kinds.entries()) {
      await t.test(`touched only, a ${kind}: done, block for block the undisturbed export`, () => {
        const [undisturbed, touched] = exports.slice(2 * k, 2 * k + 2);
        assert.strictEqual(undisturbed.result.status, 'done', undisturbed.result.error);
        assert.strictEqual(touched.result.status, 'done', touched.result.error);
        assert.strictEqual(touched.digest, undisturbed.digest, 'the touches changed the mix');
      });
    }
    const edits = exports.slice(2 * kinds.length);
    for (const [i, { name }] of cases.entries()) {
      await t.test(name, () => {
        const { file, result, edited } = edits[i];
        assert.ok(edited, 'edited while the export ran');
        assert.strictEqual(result.status, 'failed', 'the mix took audio from before and after the edit');
        assert.ok(result.error.includes(file), result.error);
        assert.ok(result.error.includes('changed on disk'), result.error);
        t.diagnostic(result.error);
      });
    }
  });
