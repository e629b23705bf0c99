'use strict';
// The engine's decode and waveform jobs on files the ffmpeg CLI makes: planar blocks equal to the
// CLI's own decode, the waveform payload's parts by byte offset, busy ids, cancels and failures.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-engine-jobs-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

function ffmpeg(...args) {
  return execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { maxBuffer: 1 << 28 });
}

// A generated file; `source` is a lavfi graph.
function generated(name, source, seconds, extra = []) {
  const file = path.join(folder, name);
  ffmpeg('-f', 'lavfi', '-i', source, '-t', String(seconds), ...extra, file);
  return file;
}

// The CLI's float decode of the file at the rate, as one Float32Array per channel.
function cliPlanes(file, rate, channels) {
  const bytes = ffmpeg('-i', file, '-f', 'f32le', '-ac', String(channels), '-ar', String(rate), '-');
  const interleaved = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  const frames = interleaved.length / channels;
  const planes = [];
  for (let c = 0; c < channels; c += 1) {
    const plane = new Float32Array(frames);
    for (let f = 0; f < frames; f += 1) plane[f] = interleaved[f * channels + c];
    planes.push(plane);
  }
  return planes;
}

function session() {
  const events = [];
  const waiters = [];
  const engine = addon.createEngine({}, (text, buffer) => {
    events.push({ event: JSON.parse(text), buffer });
    for (const waiter of waiters.splice(0)) waiter();
  });
  engine.post(hello);
  // Waits until the predicate holds over the events (20 s at most).
  const until = async (predicate) => {
    const deadline = Date.now() + 20000;
    while (!predicate(events) && Date.now() < deadline) {
      await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
    }
    assert.ok(predicate(events), `events so far: ${JSON.stringify(events.map((e) => e.event))}`);
    return events;
  };
  const ofId = (id) => events.filter((e) => e.event.id === id);
  const final = (type, id) => until((list) => list.some((e) => e.event.type === type && e.event.id === id));
  return { engine, events, until, ofId, final };
}

test('ready lists the decode and waveform capabilities', async () => {
  const s = session();
  const [ready] = await s.until((list) => list.length >= 1);
  assert.ok(ready.event.capabilities.includes('waveform'));
  assert.ok(ready.event.capabilities.includes('decode'));
  s.engine.close();
});

test('decode: blocks of 262144 frames equal the ffmpeg CLI decode, channel after channel', async () => {
  const cases = [
    { name: 'mono.flac', source: 'sine=frequency=440:sample_rate=48000', seconds: 12.5, rate: 48000, channels: 1,
      extra: [] },
    { name: 'stereo.wav', source: 'aevalsrc=sin(2*PI*300*t)|0.5*sin(2*PI*500*t):s=44100', seconds: 7, rate: 44100,
      channels: 2, extra: ['-c:a', 'pcm_s16le'] },
  ];
  const s = session();
  for (const entry of cases) {
    const file = generated(entry.name, entry.source, entry.seconds, entry.extra);
    s.engine.post(JSON.stringify({ type: 'decode', id: entry.name, path: file, sampleRate: entry.rate }));
  }
  for (const entry of cases) {
    await s.final('decodeResult', entry.name);
    const expected = cliPlanes(path.join(folder, entry.name), entry.rate, entry.channels);
    const frames = expected[0].length;
    const own = s.ofId(entry.name);
    assert.deepStrictEqual(own[0].event, { type: 'decodeStarted', id: entry.name, sampleRate: entry.rate,
      channels: entry.channels, frames });
    assert.strictEqual(own[0].buffer, undefined);
    const blocks = own.slice(1, -1);
    assert.strictEqual(blocks.length, Math.ceil(frames / 262144));
    blocks.forEach((block, n) => {
      const first = n * 262144;
      const count = Math.min(262144, frames - first);
      assert.deepStrictEqual(block.event, { type: 'decodeBlock', id: entry.name, seq: n, frame: first, frames: count });
      const floats = new Float32Array(block.buffer);
      assert.strictEqual(floats.length, count * entry.channels);
      for (let c = 0; c < entry.channels; c += 1) {
        const got = floats.subarray(c * count, (c + 1) * count);
        assert.deepStrictEqual(got, expected[c].subarray(first, first + count), `${entry.name} block ${n} ch ${c}`);
      }
    });
    assert.deepStrictEqual(own.at(-1).event, { type: 'decodeResult', id: entry.name, status: 'done' });
  }
  s.engine.close();
});

test('decode: a file without frames, failures and busy ids', async () => {
  const empty = path.join(folder, 'empty.wav');
  ffmpeg('-f', 'lavfi', '-i', 'anullsrc=r=44100:cl=mono', '-frames:a', '0', '-c:a', 'pcm_s16le', empty);
  const notAudio = path.join(folder, 'not-audio.wav');
  fs.writeFileSync(notAudio, 'this is no audio file at all, only text');
  const long = generated('long.flac', 'sine=frequency=220:sample_rate=44100', 240);
  const s = session();
  s.engine.post(JSON.stringify({ type: 'decode', id: 'empty', path: empty, sampleRate: 44100 }));
  s.engine.post(JSON.stringify({ type: 'decode', id: 'text', path: notAudio, sampleRate: 44100 }));
  s.engine.post(JSON.stringify({ type: 'decode', id: 'gone', path: path.join(folder, 'nothing.flac'),
    sampleRate: 44100 }));
  s.engine.post(JSON.stringify({ type: 'decode', id: 'rate', path: long, sampleRate: 5e12 }));
  s.engine.post(JSON.stringify({ type: 'decode', id: 'same', path: long, sampleRate: 44100 }));
  s.engine.post(JSON.stringify({ type: 'decode', id: 'same', path: long, sampleRate: 44100 }));
  for (const id of ['empty', 'text', 'gone', 'rate', 'same']) await s.final('decodeResult', id);

  assert.deepStrictEqual(s.ofId('empty').map((e) => e.event), [
    { type: 'decodeStarted', id: 'empty', sampleRate: 44100, channels: 1, frames: 0 },
    { type: 'decodeResult', id: 'empty', status: 'done' },
  ]);
  for (const id of ['text', 'gone', 'rate']) {
    const [result] = s.ofId(id);
    assert.strictEqual(result.event.status, 'failed', id);
    assert.ok(result.event.error.length > 0, id);
  }
  assert.match(s.ofId('gone')[0].event.error, /^Could not open input file \(/);
  assert.match(s.ofId('rate')[0].event.error, /out of range/);
  const same = s.ofId('same');
  assert.deepStrictEqual(same.find((e) => e.event.type === 'error').event,
    { type: 'error', code: 'busy', message: 'a job "same" is running', request: 'decode', id: 'same' });
  assert.strictEqual(same.filter((e) => e.event.type === 'decodeResult').length, 1);
  s.engine.close();
});

test('cancel: a decode between blocks ends cancelled after the blocks sent; unknown ids are refused',
  async () => {
    const long = generated('cancel.flac', 'sine=frequency=330:sample_rate=44100', 600);
    const s = session();
    s.engine.post(JSON.stringify({ type: 'decode', id: 'long', path: long, sampleRate: 44100 }));
    await s.until(() => s.ofId('long').some((e) => e.event.type === 'decodeBlock'));
    s.engine.post(JSON.stringify({ type: 'cancel', id: 'long' }));
    s.engine.post(JSON.stringify({ type: 'cancel', id: 'nobody' }));
    await s.final('decodeResult', 'long');
    const own = s.ofId('long');
    assert.deepStrictEqual(own.at(-1).event, { type: 'decodeResult', id: 'long', status: 'cancelled' });
    assert.ok(own.filter((e) => e.event.type === 'decodeBlock').length < Math.ceil(600 * 44100 / 262144));
    await s.final('error', 'nobody');
    assert.deepStrictEqual(s.ofId('nobody')[0].event, { type: 'error', code: 'unknownRender',
      message: 'no render or job "nobody"', request: 'cancel', id: 'nobody' });
    s.engine.close();
  });

test('waveform: peaks first, then the audio view, then the compressed view, each at its byte offset', async () => {
  const file = generated('view.wav', 'sine=frequency=100:sample_rate=22050', 3, ['-c:a', 'pcm_s16le']);
  const s = session();
  s.engine.post(JSON.stringify({ type: 'waveform', id: 'both', path: file, peaks: { count: 100 }, views: true }));
  s.engine.post(JSON.stringify({ type: 'waveform', id: 'peaks', path: file, peaks: { count: 50, sparse: true } }));
  s.engine.post(JSON.stringify({ type: 'waveform', id: 'views', path: file, views: true }));
  s.engine.post(JSON.stringify({ type: 'waveform', id: 'nothing', path: file, views: false }));
  s.engine.post(JSON.stringify({ type: 'waveform', id: 'count', path: file, peaks: { count: 0 } }));
  s.engine.post(JSON.stringify({ type: 'waveform', id: 'huge', path: file, peaks: { count: 2 ** 40 } }));
  for (const id of ['both', 'peaks', 'views', 'huge']) await s.final('waveformResult', id);
  await s.final('error', 'nothing');

  const [both] = s.ofId('both');
  const { peaks, views } = both.event;
  assert.strictEqual(both.event.status, 'done');
  assert.deepStrictEqual(peaks, { byteOffset: 0, count: 100, duration: peaks.duration, sampleRate: 22050,
    sparse: false });
  assert.ok(Math.abs(peaks.duration - 3) < 0.01, `duration ${peaks.duration}`);
  assert.strictEqual(views.audioView.byteOffset, 400);
  assert.strictEqual(views.compressedAudioView.byteOffset, 400 + views.audioView.count * 4);
  assert.strictEqual(views.sampleRate, 44100);
  assert.strictEqual(views.durationSeconds, cliPlanes(file, 44100, 1)[0].length / 44100);
  assert.ok(views.audioView.count > 0 && views.audioView.count % 4 === 0);
  assert.strictEqual(both.buffer.byteLength,
    views.compressedAudioView.byteOffset + Math.ceil(views.compressedAudioView.count * 2 / 4) * 4);
  const compressed = new Uint16Array(both.buffer, views.compressedAudioView.byteOffset,
    views.compressedAudioView.count);
  assert.strictEqual(compressed[0], 0xffff);
  const peakValues = new Float32Array(both.buffer, 0, 100);
  assert.ok(peakValues.every((value) => value >= 0 && value <= 1));
  // The sine source is at 1/8 of full scale: a mean absolute value of about 0.08.
  assert.ok(peakValues.slice(0, 99).every((value) => Math.abs(value - 0.25 / Math.PI) < 0.01));

  const [viewsOnly] = s.ofId('views');
  assert.deepStrictEqual(viewsOnly.event.views.audioView, { byteOffset: 0, count: views.audioView.count });
  assert.deepStrictEqual(new Float32Array(viewsOnly.buffer),
    new Float32Array(both.buffer, 400, viewsOnly.buffer.byteLength / 4));
  assert.strictEqual(s.ofId('peaks')[0].event.peaks.sparse, true);
  assert.strictEqual(s.ofId('peaks')[0].event.peaks.count, 50);
  assert.deepStrictEqual(s.ofId('nothing')[0].event, { type: 'error', code: 'badMessage',
    message: 'waveform asks for neither peaks nor views', request: 'waveform', id: 'nothing' });
  assert.ok(s.events.some((e) => e.event.type === 'error' && e.event.code === 'badMessage'
    && e.event.message === 'waveform.peaks.count: not an integer >= 1'));
  const [huge] = s.ofId('huge');
  assert.deepStrictEqual(huge.event, { type: 'waveformResult', id: 'huge', status: 'failed',
    error: 'peakCount out of range (1..100000)' });
  assert.strictEqual(huge.buffer, undefined);
  s.engine.close();
});

test('jobs still running at close end without events and without holding the close', async () => {
  const long = generated('close.flac', 'sine=frequency=150:sample_rate=44100', 300);
  const s = session();
  await s.until((list) => list.length >= 1);
  for (const id of ['a', 'b', 'c']) {
    s.engine.post(JSON.stringify({ type: 'decode', id, path: long, sampleRate: 44100 }));
  }
  s.engine.post(JSON.stringify({ type: 'waveform', id: 'w', path: long, views: true }));
  await new Promise((resolve) => setTimeout(resolve, 100));
  s.engine.close();
  const count = s.events.length;
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.strictEqual(s.events.length, count);
});
