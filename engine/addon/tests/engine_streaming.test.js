'use strict';
// Streaming through the application: the engine's stream requests reach onStreamRequest as plain
// objects, streamingAnswer hands the application's answers to the engine, and the streaming
// session's sign-in changes come back as events.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { answerWithBytes } = require('../../../testing/node-fixtures/stream_answers.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-engine-streaming-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

async function until(predicate, what) {
  const deadline = Date.now() + 20000;
  while (!predicate() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.ok(predicate(), what);
}

// An engine whose stream requests are answered by `answer` (request, engine).
function streamingEngine(answer, options = {}) {
  const events = [];
  const requests = [];
  let engine = null;
  engine = addon.createEngine(options, (text, buffer) => events.push({ event: JSON.parse(text), buffer }),
    undefined, (request) => {
      requests.push(request);
      answer(request, engine);
    });
  return { engine, events, requests };
}

test('sign-in through onStreamRequest: request objects, the signedIn answer and streamingState events',
  async (t) => {
    const s = streamingEngine((request, engine) => {
      if (request.op === 'login') engine.streamingAnswer({ answer: 'signedIn', signedIn: 1, maximumDecks: 4.9 });
    });
    t.after(() => s.engine.close());
    s.engine.post(hello);
    const session = { type: 'streamingSession', provider: 'beatport', environment: 'production',
      folder: path.join(folder, 'client'), signedIn: true, generation: 1 };
    s.engine.post(JSON.stringify(session));
    // The same settings again change nothing and are not answered.
    s.engine.post(JSON.stringify(session));
    await until(() => s.events.some((e) => e.event.type === 'streamingState' && e.event.state === 'signedIn'),
      JSON.stringify(s.events.map((e) => e.event)));
    const states = s.events.filter((e) => e.event.type === 'streamingState').map((e) => e.event);
    assert.deepStrictEqual(states.at(-1), { type: 'streamingState', provider: 'beatport', state: 'signedIn',
      maximumDecks: 4, sdkVersion: 'app client' });
    assert.deepStrictEqual(s.events.filter((e) => e.event.type === 'error'), []);
    const login = s.requests.find((r) => r.op === 'login');
    assert.deepStrictEqual(Object.keys(login), ['op', 'track']);
    // Signing out through the application's event answer.
    s.engine.streamingAnswer({ answer: 'event', event: 1, message: 'signed out elsewhere' });
    await until(() => s.events.filter((e) => e.event.type === 'streamingState').length > states.length,
      JSON.stringify(s.events.map((e) => e.event)));
  });

// The CLI's float decode of the file, one Float32Array per channel.
function cliPlanes(file, channels) {
  const bytes = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', file, '-f', 'f32le', '-ac', String(channels),
    '-ar', '44100', '-'], { maxBuffer: 1 << 28 });
  const interleaved = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  const planes = [];
  for (let c = 0; c < channels; c += 1) {
    const plane = new Float32Array(interleaved.length / channels);
    for (let f = 0; f < plane.length; f += 1) plane[f] = interleaved[f * channels + c];
    planes.push(plane);
  }
  return planes;
}

// The streamed track decoded through the engine, compared block by block with the CLI's decode.
async function assertDecodeEqualsCli(s, url, flac) {
  s.engine.post(JSON.stringify({ type: 'decode', id: 'streamed', path: url, sampleRate: 44100 }));
  const own = () => s.events.filter((e) => e.event.id === 'streamed');
  await until(() => own().some((e) => e.event.type === 'decodeResult'), JSON.stringify(own().map((e) => e.event)));
  const expected = cliPlanes(flac, 2);
  const frames = expected[0].length;
  const events = own();
  assert.deepStrictEqual(events[0].event, { type: 'decodeStarted', id: 'streamed', sampleRate: 44100, channels: 2,
    frames });
  const blocks = events.slice(1, -1);
  assert.strictEqual(blocks.length, Math.ceil(frames / 262144));
  blocks.forEach((block, n) => {
    const first = n * 262144;
    const count = Math.min(262144, frames - first);
    const floats = new Float32Array(block.buffer);
    for (let c = 0; c < 2; c += 1) {
      assert.deepStrictEqual(floats.subarray(c * count, (c + 1) * count), expected[c].subarray(first, first + count),
        `block ${n} channel ${c}`);
    }
  });
  assert.deepStrictEqual(events.at(-1).event, { type: 'decodeResult', id: 'streamed', status: 'done' });
}

// A signed-in engine whose project holds track 7 of the service, streamed from `file`: each read is
// answered with the bytes `answerOf` makes of the part asked for. Resolves once the track is ready.
async function streamedTrackEngine(t, file, client, answerOf) {
  const s = streamingEngine((request, engine) => {
    if (request.op === 'login') engine.streamingAnswer({ answer: 'signedIn', signedIn: true, maximumDecks: 4 });
    if (request.op === 'open' && request.track === 7) {
      engine.streamingAnswer({ answer: 'load', track: 7, status: 0, total: file.length, downloaded: file.length });
    }
    if (request.op === 'read') {
      const part = file.subarray(request.offset, request.offset + request.count);
      engine.streamingAnswer({ answer: 'bytes', id: request.id, result: part.length, bytes: answerOf(part),
        eof: request.offset + part.length >= file.length });
    }
  });
  t.after(() => s.engine.close());
  s.engine.post(hello);
  s.engine.post(JSON.stringify({ type: 'streamingSession', provider: 'beatport', environment: 'production',
    folder: path.join(folder, client), signedIn: true, generation: 1 }));
  const mix = new MixRecords();
  mix.addAudio('a0', 'tso-stream://beatport/7', { beats: 47, sampleRate: 44100 });
  mix.addMixTrack('m0', 'a0');
  s.engine.post(mix.loadProject(1, 1));
  // The loaded project's track is asked for and downloaded.
  await until(() => s.events.some((e) => e.event.type === 'streamingTrack' && e.event.status === 'ready'),
    JSON.stringify(s.events.map((e) => e.event)));
  return s;
}

function sineFlac(name) {
  const flac = path.join(folder, name);
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    'sine=frequency=440:sample_rate=44100,aformat=channel_layouts=stereo', '-t', '23.6', flac]);
  return flac;
}

test('a streamed FLAC answered from JavaScript in "bytes" answers: a decode equal to the ffmpeg CLI, and the '
  + 'positions of its play in milliseconds', async (t) => {
  const flac = sineFlac('streamed.flac');
  // The file's bytes inside a larger buffer: an answer that took the whole buffer, not the view's
  // bytes, would not decode.
  const bytesOfFile = fs.readFileSync(flac);
  assert.ok(bytesOfFile.length > 280000 && bytesOfFile.length < 320000, `${bytesOfFile.length} bytes`);
  const pool = new Uint8Array(bytesOfFile.length + 64).fill(0xff);
  pool.set(bytesOfFile, 32);
  const file = pool.subarray(32, 32 + bytesOfFile.length);
  let reads = 0;
  const s = await streamedTrackEngine(t, file, 'streamed-client', (part) => {
    // The first answer is a view into the larger buffer, later ones a buffer of their own.
    const bytes = reads === 0 ? part : part.buffer.slice(part.byteOffset, part.byteOffset + part.length);
    reads += 1;
    return bytes;
  });
  const url = 'tso-stream://beatport/7';
  await assertDecodeEqualsCli(s, url, flac);
  assert.ok(reads > 0);

  // While the play is heard, the track's positions (half a second a beat) go to the application.
  const positions = () => s.requests.filter((r) => r.op === 'position');
  s.engine.post(JSON.stringify({ type: 'play', beat: 8 }));
  await until(() => positions().length >= 10, JSON.stringify(s.events.map((e) => e.event)));
  s.engine.post(JSON.stringify({ type: 'pause' }));
  await until(() => s.events.some((e) => e.event.type === 'stateChanged' && e.event.state === 'stopped'),
    JSON.stringify(s.events.map((e) => e.event)));
  const heard = positions();
  assert.deepStrictEqual(Object.keys(heard[0]), ['op', 'track', 'milliseconds']);
  for (const [i, request] of heard.entries()) {
    assert.strictEqual(request.track, 7);
    assert.ok(Number.isInteger(request.milliseconds) && request.milliseconds >= 4000 && request.milliseconds < 23600,
      JSON.stringify(request));
    assert.ok(i === 0 || request.milliseconds >= heard[i - 1].milliseconds, JSON.stringify(heard));
  }
  // A stopped play has no positions.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const stopped = positions().length;
  await new Promise((resolve) => setTimeout(resolve, 700));
  assert.strictEqual(positions().length, stopped);
});

test('"bytes" answers in typed arrays over shared memory: a decode equal to the ffmpeg CLI', async (t) => {
  const flac = sineFlac('shared.flac');
  const file = fs.readFileSync(flac);
  let reads = 0;
  const s = await streamedTrackEngine(t, file, 'shared-client', (part) => {
    reads += 1;
    // Off the shared buffer's start, as a view into a larger block of shared memory often is.
    const shared = new Uint8Array(new SharedArrayBuffer(part.length + 16), 5, part.length);
    shared.set(part);
    return shared;
  });
  await assertDecodeEqualsCli(s, 'tso-stream://beatport/7', flac);
  assert.ok(reads > 0);
});

test('a play at second 3600 of a streamed hour-long track sends its positions from 3600000 milliseconds on',
  async (t) => {
    // An hour of silence is small as FLAC; the audio cache decodes only the chunks the play reads.
    const flac = path.join(folder, 'hour.flac');
    execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=stereo',
      '-t', '3605', flac]);
    const file = fs.readFileSync(flac);
    const s = streamingEngine((request, engine) => {
      if (request.op === 'login') engine.streamingAnswer({ answer: 'signedIn', signedIn: true, maximumDecks: 4 });
      answerWithBytes(request, engine, file);
    });
    t.after(() => s.engine.close());
    s.engine.post(hello);
    s.engine.post(JSON.stringify({ type: 'streamingSession', provider: 'beatport', environment: 'production',
      folder: path.join(folder, 'hour-client'), signedIn: true, generation: 1 }));
    // The grid's beat 0 lies at 3590 s: mix beat 20 plays second 3600.
    const mix = new MixRecords();
    mix.addAudio('a0', 'tso-stream://beatport/8', { beats: 24, firstBeatTime: 3590, sampleRate: 44100 });
    mix.addMixTrack('m0', 'a0');
    s.engine.post(mix.loadProject(1, 1));
    await until(() => s.events.some((e) => e.event.type === 'streamingTrack' && e.event.status === 'ready'),
      JSON.stringify(s.events.map((e) => e.event)));
    s.engine.post(JSON.stringify({ type: 'play', beat: 20 }));
    const positions = () => s.requests.filter((r) => r.op === 'position');
    await until(() => positions().length >= 5, JSON.stringify(s.events.map((e) => e.event)));
    s.engine.post(JSON.stringify({ type: 'pause' }));
    // Each position is that of a heard block's beat: 2048 frames (0.0464 s) a block from 3600 s.
    const blockMs = (2048 / 44100) * 1000;
    const heard = positions();
    for (const [i, request] of heard.entries()) {
      assert.strictEqual(request.track, 8);
      const blocks = (request.milliseconds - 3600000) / blockMs;
      assert.ok(blocks >= 0.97 && Math.abs(blocks - Math.round(blocks)) * blockMs <= 1, JSON.stringify(heard));
      assert.ok(i === 0 || request.milliseconds >= heard[i - 1].milliseconds, JSON.stringify(heard));
    }
    // The first within the play's first two seconds, however late the sources' thread looks.
    assert.ok(heard[0].milliseconds < 3602000, JSON.stringify(heard));
  });

test('streamingAnswer: argument and kind errors, values that give nothing', () => {
  const s = streamingEngine(() => {});
  const cases = [
    [{ answer: 'Bytes' }, 'streamingAnswer: unknown type Bytes'],
    [{}, 'streamingAnswer: unknown type undefined'],
    [{ answer: 7 }, 'streamingAnswer: unknown type 7'],
  ];
  for (const [answer, message] of cases) {
    assert.throws(() => s.engine.streamingAnswer(answer), (error) => {
      assert.ok(error instanceof TypeError);
      assert.strictEqual(error.message, message);
      return true;
    });
  }
  assert.throws(() => s.engine.streamingAnswer(5), { name: 'TypeError', message: 'streamingAnswer(answer)' });
  assert.throws(() => s.engine.streamingAnswer({ get answer() { throw new Error('getter failed'); } }),
    { message: 'getter failed' });
  // Answers nobody waits for change nothing and throw nothing, whatever their bytes.
  const detached = new ArrayBuffer(8);
  structuredClone(detached, { transfer: [detached] });
  for (const bytes of [detached, new DataView(new ArrayBuffer(4)), 'text', new Float64Array(3), null]) {
    assert.strictEqual(s.engine.streamingAnswer({ answer: 'bytes', id: 99, result: 0, bytes }), undefined);
  }
  for (const answer of [{ answer: 'load', track: 1, status: '2' }, { answer: 'preview', track: 2, size: 5 },
    { answer: 'event', event: 1, message: 'signed out' }, { answer: 'signedIn', signedIn: false }]) {
    assert.strictEqual(s.engine.streamingAnswer(answer), undefined);
  }
  s.engine.close();

  const plain = addon.createEngine({}, () => {});
  assert.strictEqual(plain.streamingAnswer({ answer: 'Bytes' }), undefined);
  plain.close();
});

// The answer's getters are the caller's code: one that closes the engine during the call makes the
// call throw before the bridge, which the close takes away, is answered. Each property of each kind
// is the closing one in turn.
test('streamingAnswer whose getter closes the engine is refused with "the engine is closed"', () => {
  const kinds = {
    signedIn: { signedIn: true, maximumDecks: 2, message: 'hello' },
    event: { event: 1, message: 'signed out' },
    load: { track: 1, status: 2, total: 10, downloaded: 5, message: '' },
    preview: { track: 2, size: 5, message: '' },
    bytes: { bytes: new Uint8Array([1, 2, 3]), eof: true, result: 3, id: 1 },
  };
  for (const [kind, fields] of Object.entries(kinds)) {
    for (const closing of ['answer', ...Object.keys(fields)]) {
      const s = streamingEngine(() => {});
      const answer = {};
      for (const [name, value] of Object.entries({ answer: kind, ...fields })) {
        Object.defineProperty(answer, name, {
          enumerable: true,
          get() {
            if (name === closing) s.engine.close();
            return value;
          },
        });
      }
      assert.throws(() => s.engine.streamingAnswer(answer), { name: 'Error', message: 'the engine is closed' },
        `${kind} closed by ${closing}`);
      assert.throws(() => s.engine.post(hello), { message: 'the engine is closed' });
      assert.strictEqual(s.engine.streamingAnswer({ answer: kind, ...fields }), undefined);
    }
  }
});

test('streamingSession without streaming, and a streaming library that does not load', async () => {
  const events = [];
  const plain = addon.createEngine({}, (text) => events.push(JSON.parse(text)));
  plain.post(hello);
  plain.post(JSON.stringify({ type: 'streamingSession', provider: 'beatport', environment: 'staging', folder: '/d',
    signedIn: false, generation: 0 }));
  await until(() => events.length >= 2, JSON.stringify(events));
  assert.deepStrictEqual(events[1], { type: 'error', code: 'unsupported',
    message: 'this engine has no streaming library', request: 'streamingSession' });
  plain.close();

  const library = path.join(folder, 'libnothing.so');
  fs.writeFileSync(library, 'not a library');
  for (const reports of [true, false]) {
    const seen = [];
    const engine = addon.createEngine({ streamingLibrary: library, reports }, (text) => seen.push(JSON.parse(text)));
    engine.post(hello);
    engine.post(JSON.stringify({ type: 'streamingSession', provider: 'beatport', environment: 'production',
      folder: '/d', signedIn: true, generation: 0 }));
    await until(() => seen.some((e) => e.type === 'error'), JSON.stringify(seen));
    const report = seen.find((e) => e.type === 'report');
    if (reports) {
      assert.strictEqual(report.kind, 'streaming');
      assert.strictEqual(report.level, 'error');
      assert.match(report.message, /^the streaming library did not load: /);
      assert.ok(!report.message.includes('libnothing'), report.message);
    } else {
      assert.strictEqual(report, undefined);
    }
    engine.close();
  }
});
