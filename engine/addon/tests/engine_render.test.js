'use strict';
// Renders through tso_audio_engine.node as the application asks for them: generated tracks sent as
// records, streamed blocks under a window, files in every format read back by ffprobe and ffmpeg,
// cancels, and the refusals of a render that cannot run.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { systemGlFolder } = require('../../../testing/node-fixtures/system_gl_folder.js');
const { toneLevel } = require('../../../testing/node-fixtures/tone_level.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-render');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const blockFrames = 2048;

// A 16-bit stereo track: two tones, one on each side, so that a swapped or shifted channel shows.
function track(name, seconds, left = 440, right = 660) {
  return folder.generate(name,
    `aevalsrc=0.5*sin(2*PI*${left}*t)|0.4*sin(2*PI*${right}*t):sample_rate=44100:duration=${seconds}`,
    ['-c:a', 'pcm_s16le']);
}

function decode(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', '44100', '-'], { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

function probe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', '-show_format',
    file]).toString()).streams[0];
}

// An engine with a loaded project; `until` waits for the first event (after those already taken)
// that satisfies a predicate, and `onEvent` sees each event as it arrives.
async function projectEngine(mix, options = {}) {
  const events = [];
  const waiters = [];
  let taken = 0;
  const session = { events, onEvent: null };
  session.engine = addon.createEngine(options, (text, buffer) => {
    const entry = { event: JSON.parse(text), buffer };
    events.push(entry);
    if (session.onEvent) session.onEvent(entry);
    for (const waiter of waiters.splice(0)) waiter();
  });
  session.post = (message) => session.engine.post(JSON.stringify(message));
  session.until = async (predicate, seconds = 60) => {
    const deadline = Date.now() + seconds * 1000;
    while (Date.now() < deadline) {
      for (; taken < events.length; taken += 1) {
        if (predicate(events[taken].event)) return events[taken++];
      }
      await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
    }
    throw new Error('no such event came');
  };
  session.result = (id) => session.until((event) => event.type === 'renderResult' && event.id === id);
  session.render = (id, extra = {}) => session.post({ type: 'render', id, mode: 'export', epoch: 1, rev: 1, ...extra });
  session.engine.post(hello);
  session.engine.post(mix.loadProject(1, 1));
  const applied = await session.until((event) => event.type.startsWith('records'));
  assert.strictEqual(applied.event.type, 'recordsApplied', JSON.stringify(applied.event));
  return session;
}

function oneTrack(seconds = 16) {
  const mix = new MixRecords();
  mix.addAudio('a0', track(`one-${seconds}.wav`, seconds), { beats: seconds * 2 });
  mix.addMixTrack('m0', 'a0');
  return mix;
}

test('a streamed render of one unstretched track at 0 dB equals ffmpeg\'s decode of the track', async () => {
  const mix = oneTrack();
  const session = await projectEngine(mix);
  session.render('s');
  const { event: result } = await session.result('s');
  session.engine.close();
  assert.strictEqual(result.status, 'done');
  const types = session.events.map(({ event }) => event.type);
  assert.strictEqual(types.filter((type) => type === 'renderStarted').length, 1);
  assert.ok(types.indexOf('renderStarted') < types.indexOf('renderBlock'));
  const blocks = session.events.filter(({ event }) => event.type === 'renderBlock');
  blocks.forEach(({ event, buffer }, seq) => {
    assert.strictEqual(event.seq, seq);
    assert.strictEqual(buffer.byteLength, event.frames * 8);
  });
  const written = new Float32Array(blocks.reduce((sum, { buffer }) => sum + buffer.byteLength, 0) / 4);
  let offset = 0;
  for (const { buffer } of blocks) {
    written.set(new Float32Array(buffer), offset);
    offset += buffer.byteLength / 4;
  }
  assert.strictEqual(written.length, 2 * result.report.writtenFrames);

  // The render is the track at one shift, sample for sample; the first block of the clip holds the
  // note's attack and the last two its release.
  const source = decode(mix.record('audio', 'a0').filePath);
  const sourceFrames = source.length / 2;
  const at = (frame, channel) => (frame >= 0 && frame < sourceFrames ? source[2 * frame + channel] : 0);
  let shift = 0;
  let best = Infinity;
  for (let candidate = -blockFrames; candidate <= blockFrames; candidate += 1) {
    let error = 0;
    for (let i = 88200; i < 90200; i += 1) error += Math.abs(written[2 * i] - at(i + candidate, 0));
    if (error < best) [best, shift] = [error, candidate];
  }
  let worst = 0;
  for (let i = 0; i < written.length / 2; i += 1) {
    const frame = i + shift;
    if ((frame >= 0 && frame < blockFrames) || (frame >= sourceFrames - 2 * blockFrames && frame < sourceFrames)) {
      continue;
    }
    for (const channel of [0, 1]) worst = Math.max(worst, Math.abs(written[2 * i + channel] - at(frame, channel)));
  }
  assert.ok(worst <= 1e-4, `worst difference ${worst} at shift ${shift}`);
});

test('file renders in every format, as ffprobe reads them back', async () => {
  const session = await projectEngine(oneTrack());
  const cases = [
    [{ format: 'wav' }, 'o16.wav', { codec_name: 'pcm_s16le' }],
    [{ format: 'wav', bitDepth: 24 }, 'o24.wav', { codec_name: 'pcm_s24le' }],
    [{ format: 'flac' }, 'o.flac', { codec_name: 'flac', bits_per_raw_sample: '16' }],
    [{ format: 'mp3' }, 'o320.mp3', { codec_name: 'mp3', bit_rate: '320000' }],
    [{ format: 'mp3', bitrate: 128 }, 'o128.mp3', { codec_name: 'mp3', bit_rate: '128000' }],
  ];
  for (const [output, name, expected] of cases) {
    const target = folder.path(name);
    session.render(name, { output: { path: target, ...output } });
    const { event: result } = await session.result(name);
    assert.strictEqual(result.status, 'done', `${name}: ${result.error}`);
    assert.deepStrictEqual(result.output, { path: target, bytes: fs.statSync(target).size });
    const stream = probe(target);
    for (const [key, value] of Object.entries(expected)) assert.strictEqual(stream[key], value, `${name} ${key}`);
    assert.strictEqual(stream.sample_rate, '44100');
    assert.strictEqual(stream.channels, 2);
    const seconds = result.report.writtenFrames / 44100;
    assert.ok(Math.abs(Number(stream.duration) - seconds) < 0.1, `${name}: ${stream.duration} s, ${seconds} s`);
    assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((file) => file.endsWith('.partial')), []);
  }
  session.engine.close();
});

test('while a file renders only its .partial name exists, and a cancel leaves neither', async () => {
  const session = await projectEngine(oneTrack(180));
  const target = folder.path('long.wav');
  const partial = path.join(path.dirname(target), `.${path.basename(target)}.partial`);
  let seen = null;
  session.onEvent = ({ event }) => {
    if (seen === null && event.type === 'renderProgress') {
      seen = { target: fs.existsSync(target), partial: fs.existsSync(partial) };
      session.post({ type: 'cancel', id: 'long' });
    }
  };
  session.render('long', { output: { path: target, format: 'wav' } });
  const { event: result } = await session.result('long');
  session.engine.close();
  assert.deepStrictEqual(seen, { target: false, partial: true });
  assert.deepStrictEqual(result, { type: 'renderResult', id: 'long', status: 'cancelled' });
  assert.strictEqual(fs.existsSync(target), false);
  assert.strictEqual(fs.existsSync(partial), false);
});

test('blocks under a window: held until acknowledged, all of them once each is', async () => {
  const session = await projectEngine(oneTrack(8));
  session.onEvent = ({ event }) => {
    if (event.type === 'renderBlock' && event.id === 'acked') {
      session.post({ type: 'renderAck', id: 'acked', seq: event.seq });
    }
  };
  session.render('acked', { window: 2 });
  const { event: acked } = await session.result('acked');
  const ackedBlocks = session.events.filter(({ event }) => event.type === 'renderBlock' && event.id === 'acked');
  assert.strictEqual(acked.status, 'done');
  assert.deepStrictEqual(ackedBlocks.map(({ event }) => event.seq), ackedBlocks.map((_, seq) => seq));
  assert.strictEqual(ackedBlocks.reduce((sum, { event }) => sum + event.frames, 0), acked.report.writtenFrames);

  session.onEvent = null;
  session.render('held', { window: 3 });
  await session.until((event) => event.type === 'renderBlock' && event.id === 'held' && event.seq === 2);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const held = () => session.events.filter(({ event }) => event.type === 'renderBlock' && event.id === 'held');
  assert.strictEqual(held().length, 3);
  session.post({ type: 'renderAck', id: 'held', seq: 0 });
  await session.until((event) => event.type === 'renderBlock' && event.id === 'held' && event.seq === 3);
  session.post({ type: 'cancel', id: 'held' });
  const { event: cancelled } = await session.result('held');
  session.engine.close();
  assert.deepStrictEqual(cancelled, { type: 'renderResult', id: 'held', status: 'cancelled' });
  assert.strictEqual(held().length, 4);
});

test('a second render while one runs is busy, and a render of an older revision is stale', async () => {
  const session = await projectEngine(oneTrack(8));
  session.render('first', { window: 1 });
  session.render('second');
  const busy = await session.until((event) => event.type === 'error');
  assert.deepStrictEqual(busy.event, {
    type: 'error', code: 'busy', message: 'render "first" is running', request: 'render', id: 'second',
  });
  session.post({ type: 'cancel', id: 'first' });
  assert.strictEqual((await session.result('first')).event.status, 'cancelled');
  session.post({ type: 'render', id: 'old', mode: 'export', epoch: 1, rev: 0 });
  const stale = await session.until((event) => event.type === 'error');
  assert.deepStrictEqual(stale.event, {
    type: 'error', code: 'staleRevision', message: 'render epoch 1 rev 0, but the latest acked is epoch 1 rev 1',
    request: 'render', id: 'old',
  });
  // Closing with a render held by its window ends it without an answer.
  session.render('closing', { window: 1 });
  await session.until((event) => event.type === 'renderBlock' && event.id === 'closing');
  session.engine.close();
});

// The samples of a render's blocks, in order.
function streamedSamples(session, id) {
  const blocks = session.events.filter(({ event }) => event.type === 'renderBlock' && event.id === id);
  return Buffer.concat(blocks.map(({ buffer }) => Buffer.from(buffer)));
}

// In 'caller' mode the export runs on this thread, in the engine's pump, and cannot wait for
// acknowledgements: its renders stream without a window.
for (const [messageThread, window] of [['render', 4], ['caller', undefined]]) {
  test(`in '${messageThread}' mode a render posted at a result runs, so does a play, and a close at a result returns`,
    async () => {
      const session = await projectEngine(oneTrack(4), { messageThread });
      try {
        session.onEvent = ({ event }) => {
          if (event.type === 'renderBlock' && window) session.post({ type: 'renderAck', id: event.id, seq: event.seq });
          if (event.type === 'renderResult' && event.id === 'a') session.render('b', { window });
        };
        session.render('a', { window });
        const { event: a } = await session.result('a');
        const { event: b } = await session.result('b');
        for (const result of [a, b]) {
          const ofRender = session.events.map(({ event }) => event).filter((event) => event.id === result.id);
          assert.strictEqual(result.status, 'done', JSON.stringify(result));
          // The result is the render's last event and its only result.
          assert.strictEqual(ofRender.at(-1), result);
          assert.strictEqual(ofRender.filter((event) => event.type === 'renderResult').length, 1);
          const blocks = ofRender.filter((event) => event.type === 'renderBlock');
          assert.deepStrictEqual(blocks.map((event) => event.seq), blocks.map((_, seq) => seq));
          assert.strictEqual(streamedSamples(session, result.id).length, 8 * result.report.writtenFrames);
        }
        // The second render, started while the first one's thread still waited, is the same mix.
        assert.ok(streamedSamples(session, 'a').equals(streamedSamples(session, 'b')));

        session.onEvent = null;
        session.post({ type: 'play' });
        const playing = await session.until((event) => event.type === 'error' ||
          (event.type === 'stateChanged' && event.state === 'playing'));
        assert.strictEqual(playing.event.type, 'stateChanged', JSON.stringify(playing.event));
        session.post({ type: 'stop' });
        await session.until((event) => event.type === 'stateChanged' && event.state === 'stopped');
        assert.deepStrictEqual(session.events.filter(({ event }) => event.type === 'error'), []);
      } finally {
        session.engine.close();
      }
      // A close as soon as a result came meets the finished render's thread waiting for the next work.
      const closing = await projectEngine(oneTrack(4), { messageThread });
      closing.render('c');
      const { event: c } = await closing.result('c');
      closing.engine.close();
      assert.strictEqual(c.status, 'done', JSON.stringify(c));
      assert.strictEqual(closing.events.filter(({ event }) => event.type === 'renderResult').length, 1);
    });
}

test('three tracks with transitions render on two engines at once', async () => {
  const mix = new MixRecords();
  const tones = [[120, 330, 440], [124, 392, 494], [128, 262, 523]];
  // A crossfade, then a fade-out that leaves the incoming track at its level.
  const transitions = [['AE_CrossFade'], ['AE_FadeOut']];
  tones.forEach(([bpm, left, right], i) => {
    mix.addAudio(`a${i}`, track(`three-${i}.wav`, 24, left, right), { bpm, beats: Math.floor((24 * bpm) / 60) });
    mix.addMixTrack(`m${i}`, `a${i}`, { startCue: i === 0 ? 0 : 8 });
    if (i < 2) mix.addTransition(`t${i}`, `m${i}`, 8, transitions[i]);
  });
  const sessions = await Promise.all([projectEngine(mix), projectEngine(mix)]);
  const targets = ['three-a.flac', 'three-b.flac'].map((name) => folder.path(name));
  sessions.forEach((session, i) => session.render('three', { output: { path: targets[i], format: 'flac' } }));
  const results = await Promise.all(sessions.map((session) => session.result('three')));
  for (const session of sessions) session.engine.close();
  results.forEach(({ event }, i) => {
    assert.strictEqual(event.status, 'done', event.error);
    assert.ok(event.report.beatPlayTimes.length > 48, `${event.report.beatPlayTimes.length} beats`);
    assert.strictEqual(probe(targets[i]).codec_name, 'flac');
  });
  // Engines share nothing of a render: both wrote the same mix.
  assert.deepStrictEqual(results[0].event.report.beatPlayTimes, results[1].event.report.beatPlayTimes);
  const [first, second] = targets.map(decode);
  assert.strictEqual(first.length, second.length);
  assert.ok(first.every((sample, i) => sample === second[i]), 'the two files differ');
  assert.ok(first.some((sample) => Math.abs(sample) > 0.1), 'the mix is not silent');

  // Each transition runs over the 8 beats from the outgoing track's end cue (beats 31 and 55 of the
  // mix): on the curve of its kind (-20 dB mixed with full level as amplitudes), the outgoing
  // track's left tone falls from 0.5 to a tenth of that, and the crossfade's incoming one rises from
  // a tenth.
  const starts = new Map(results[0].event.report.beatPlayTimes.map(([beat, time]) => [beat, Math.round(time * 44100)]));
  const levelsOfBeat = (beat, frequencies) => {
    const length = starts.get(beat + 1) - starts.get(beat);
    const window = { start: starts.get(beat) + Math.round(0.1 * length), frames: Math.round(0.8 * length) };
    return frequencies.map((frequency) => toneLevel(first, { ...window, frequency }));
  };
  const rising = (progress) => 0.5 * (0.1 + 0.9 * progress);
  [[31, tones[0][1], tones[1][1], rising], [55, tones[1][1], tones[2][1], () => 0.5]].forEach(([cue, outgoing,
    incoming, incomingLevel], i) => {
    const [before] = levelsOfBeat(cue - 1, [outgoing]);
    assert.ok(Math.abs(before - 0.5) < 0.01, `transition ${i}: the outgoing track before it at ${before}`);
    for (let beat = cue; beat < cue + 8; beat += 1) {
      const progress = (beat + 0.5 - cue) / 8;
      const [out, into] = levelsOfBeat(beat, [outgoing, incoming]);
      assert.ok(Math.abs(out - 0.5 * (1 - 0.9 * progress)) < 0.015, `transition ${i}, beat ${beat}: outgoing at ${out}`);
      assert.ok(Math.abs(into - incomingLevel(progress)) < 0.015, `transition ${i}, beat ${beat}: incoming at ${into}`);
    }
    const [after] = levelsOfBeat(cue + 8, [outgoing]);
    assert.ok(after < 0.01, `transition ${i}: the outgoing track after it at ${after}`);
  });
});

test('an mp4 render writes the mix with its video, and a refused video description fails it', async () => {
  // With a GL folder the engine draws the video itself.
  const session = await projectEngine(oneTrack(4), { videoAngleDirectory: systemGlFolder() });
  const video = {
    width: 160, height: 90, fps: 30, codec: 'h264',
    settings: [{ key: 'plain', linkMixRecordKey: 'm0', background: 'color', color: '#1d3557' }],
    timeline: [{ startBeat: 0, settingsKey: 'plain' }],
    tracks: [{ mixRecordKey: 'm0', startBeat: 0, artist: 'Test', title: 'Tone' }],
    global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 0 },
    assets: {},
  };
  const target = folder.path('mix.mp4');
  session.render('video', { output: { path: target, format: 'mp4', video } });
  const { event: result } = await session.result('video');
  assert.strictEqual(result.status, 'done', result.error);
  assert.deepStrictEqual(result.output, { path: target, bytes: fs.statSync(target).size });
  const streams = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams',
    target]).toString()).streams;
  assert.deepStrictEqual(streams.map((stream) => stream.codec_name).sort(), ['aac', 'h264']);
  assert.strictEqual(streams.find((stream) => stream.codec_name === 'h264').width, 160);

  session.render('bad', { output: { path: folder.path('bad.mp4'), format: 'mp4', video: { ...video, fps: 10 } } });
  const { event: refused } = await session.result('bad');
  session.engine.close();
  assert.deepStrictEqual(refused,
    { type: 'renderResult', id: 'bad', status: 'failed', error: 'the video: video.fps: not 30 or 60' });
  assert.strictEqual(fs.existsSync(folder.path('bad.mp4')), false);
});
