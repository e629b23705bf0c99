'use strict';
// Decode and waveform jobs of stream URLs through tso_audio_engine.node, with the application
// answering the engine's stream requests from a file: a job waits for its track to download, as an
// export's source inputs do, through the sign-in too; a track that cannot come fails with its
// availability, and a cancel ends the wait.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { engineSession } = require('../../../testing/node-fixtures/engine_session.js');
const { answerWithBytes } = require('../../../testing/node-fixtures/stream_answers.js');

const folder = fixtureFolder('tso-engine-stream-jobs');

// The CLI's float decode of the file, one Float32Array per channel.
function cliPlanes(file) {
  const bytes = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', file, '-f', 'f32le', '-ac', '2', '-ar',
    '44100', '-'], { maxBuffer: 1 << 28 });
  const interleaved = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  return [0, 1].map((c) => interleaved.filter((_, i) => i % 2 === c));
}

test('jobs of stream URLs wait for their download, fail with the availability, and end on a cancel',
  async (t) => {
    const flac = folder.generate('streamed.flac',
      'sine=frequency=440:sample_rate=44100:duration=7,aformat=channel_layouts=stereo');
    const file = fs.readFileSync(flac);
    const opened = [];
    // The sign-in is answered late, so that the first jobs start while it runs. Track 79 does not
    // exist, and track 80 is asked for but never arrives.
    const session = engineSession({}, (request, engine) => {
      if (request.op === 'login') {
        setTimeout(() => engine.streamingAnswer({ answer: 'signedIn', signedIn: true, maximumDecks: 4 }), 500);
      }
      if (request.op === 'open') opened.push(request.track);
      if (request.op === 'open' && request.track === 79) {
        engine.streamingAnswer({ answer: 'load', track: 79, status: 10, total: 0, downloaded: 0,
          message: 'no such track' });
      } else if (request.track !== 80) {
        answerWithBytes(request, engine, file);
      }
    });
    t.after(() => session.engine.close());
    session.post({ type: 'streamingSession', provider: 'beatport', environment: 'production',
      folder: folder.path('client'), signedIn: true, generation: 1 });
    session.post({ type: 'decode', id: 'decode', path: 'tso-stream://beatport/77', sampleRate: 44100 });
    session.post({ type: 'waveform', id: 'peaks', path: 'tso-stream://beatport/78', peaks: { count: 100 } });
    session.post({ type: 'decode', id: 'missing', path: 'tso-stream://beatport/79', sampleRate: 44100 });
    session.post({ type: 'decode', id: 'never', path: 'tso-stream://beatport/80', sampleRate: 44100 });
    const of = (id) => session.events.filter(({ event }) => event.id === id);

    const decoded = await session.next((e) => e.type === 'decodeResult' && e.id === 'decode');
    assert.deepStrictEqual(decoded.event, { type: 'decodeResult', id: 'decode', status: 'done' });
    const expected = cliPlanes(flac);
    const frames = expected[0].length;
    assert.deepStrictEqual(of('decode')[0].event,
      { type: 'decodeStarted', id: 'decode', sampleRate: 44100, channels: 2, frames });
    const blocks = of('decode').filter(({ event }) => event.type === 'decodeBlock');
    assert.strictEqual(blocks.length, Math.ceil(frames / 262144));
    blocks.forEach(({ event, payload }) => {
      const floats = new Float32Array(payload);
      for (let c = 0; c < 2; c += 1) {
        assert.deepStrictEqual(floats.subarray(c * event.frames, (c + 1) * event.frames),
          expected[c].subarray(event.frame, event.frame + event.frames), `block ${event.seq} channel ${c}`);
      }
    });

    const { event: peaks } = await session.next((e) => e.type === 'waveformResult' && e.id === 'peaks');
    assert.strictEqual(peaks.status, 'done', peaks.error);
    assert.strictEqual(peaks.peaks.count, 100);
    assert.ok(Math.abs(peaks.peaks.duration - 7) < 0.05, `${peaks.peaks.duration} s`);

    const { event: missing } = await session.next((e) => e.type === 'decodeResult' && e.id === 'missing');
    assert.strictEqual(missing.status, 'failed');
    assert.match(missing.error, /^streaming track unavailable: unknownTrack/);

    // Track 80 was asked for and is still awaited; a cancel ends its job.
    for (const deadline = Date.now() + 20000; !opened.includes(80) && Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.ok(opened.includes(80), `opened ${opened}`);
    assert.deepStrictEqual(of('never'), []);
    session.post({ type: 'cancel', id: 'never' });
    const { event: never } = await session.next((e) => e.type === 'decodeResult' && e.id === 'never', 10);
    assert.deepStrictEqual(never, { type: 'decodeResult', id: 'never', status: 'cancelled' });
    assert.deepStrictEqual(session.events.filter(({ event }) => event.type === 'error').map(({ event }) => event), []);
  });
