'use strict';
// A WAV read in place by an export while a sync client touches it every 200 ms, so that the looks
// at its changes spend their budget (the render is paced by its acknowledgements), and an editor lowers passages of its audio by 6 dB in place:
// one already mixed and one not yet read (also of a track that the mix is done with halfway
// through), or, later in the render, two passages it has read. The mix would hold audio from before
// and after the edit: the export fails naming the file, as it does without the touches. Touched but not edited, it is done, block for block the undisturbed export.
const test = require('node:test');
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
// 53 MB of 16-bit stereo: the looks at 30 touches, up to 16 MiB each, spend the budget that the
// reads earn (8 MiB and half of what they read).
const original = folder.generate('music.wav',
  'aevalsrc=0.3*sin(2*PI*(220+55*mod(floor(t)\\,12))*t)+0.02*(random(0)-0.5)|' +
  `0.3*sin(2*PI*(330+40*mod(floor(2*t)\\,9))*t)+0.02*(random(1)-0.5):s=44100:d=${trackSeconds}`,
  ['-c:a', 'pcm_s16le']);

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

// Lowers [from, to) seconds of the track by 6 dB in place, as an editor saving into the file does.
function lowerInPlace(file, [from, to]) {
  const data = dataChunk(file);
  const [start, end] = [from, to].map((seconds) => data.offset + seconds * 44100 * 4);
  const bytes = Buffer.alloc(end - start);
  const descriptor = fs.openSync(file, 'r+');
  fs.readSync(descriptor, bytes, 0, bytes.length, start);
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  for (let i = 0; i < samples.length; i += 1) samples[i] >>= 1;
  fs.writeSync(descriptor, bytes, 0, bytes.length, start);
  fs.closeSync(descriptor);
}

// Exports a fresh copy of the track (played whole; with `followed`, followed by another copy that
// nobody changes, so that the export is done with the first one long before its end), streamed
// under a window of acknowledgements that paces the render to `seconds` (so that its reads of the
// file take that long) and, when `touched`, while the first copy's modification time is set every
// 200 ms; once the blocks received reach `editAt` seconds of the mix, its passages are lowered. The
// result, a digest of the blocks and whether the edit came before the result.
async function exportTrack(name,
  { seconds = 0, touched = false, editAt = null, passages = [], followed = false, engineOptions = {} } = {}) {
  const file = folder.path(`${name}.wav`);
  fs.copyFileSync(original, file);
  const files = [file];
  if (followed) {
    files.push(folder.path(`${name}-next.wav`));
    fs.copyFileSync(original, files[1]);
  }
  const mixSeconds = files.length * trackSeconds;
  const session = engineSession(engineOptions);
  let touches = null;
  let acks = null;
  try {
    const mix = new MixRecords();
    const beats = trackSeconds * bpm / 60;
    files.forEach((track, i) => {
      mix.addAudio(`a${i}`, track, { bpm, beats, sampleRate: 44100 });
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
        for (const passage of passages) lowerInPlace(file, passage);
        edited = true;
      }
    }
  } finally {
    clearInterval(touches);
    clearInterval(acks);
    session.engine.close();
  }
}

test('a touched WAV edited in place during its export fails the export naming the file', { timeout: 240000 },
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
    ];
    // The paced exports run side by side.
    const [undisturbed, touched, ...edits] = await Promise.all([
      exportTrack('undisturbed'),
      exportTrack('touched', { seconds: pace, touched: true }),
      ...cases.map(({ editAt, passages, followed, engineOptions }, i) => exportTrack(`edited-${i}`,
        { seconds: followed ? 2 * pace : pace, touched: true, editAt, passages, followed, engineOptions })),
    ]);
    await t.test('touched only: done, block for block the undisturbed export', () => {
      assert.strictEqual(undisturbed.result.status, 'done', undisturbed.result.error);
      assert.strictEqual(touched.result.status, 'done', touched.result.error);
      assert.strictEqual(touched.digest, undisturbed.digest, 'the touches changed the mix');
    });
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
