'use strict';
// Previews through tso_audio_engine.node on the null device, as the application auditions a track:
// loads, plays, pauses, skips and unloads with their events in order, files that do not load,
// several previews at once, a preview beside the mix play, and a device switch during a preview.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-preview');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const stereoTone = (seconds) => `aevalsrc=sin(440*2*PI*t)|sin(660*2*PI*t):s=44100:d=${seconds}`;
const wav = folder.generate('tone.wav', stereoTone(2), ['-c:a', 'pcm_s16le']);
const long = folder.generate('long.wav', stereoTone(6), ['-c:a', 'pcm_s16le']);

// Every engine a test opens, closed again at the end even when the test failed before its own close
// (an open engine keeps the process alive).
const opened = [];
test.after(() => opened.forEach((engine) => engine.close()));

function previewEngine(options = { device: { null: true, idleStopSeconds: 0 } }) {
  const events = [];
  const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)));
  opened.push(engine);
  let taken = 0;
  // The events not taken yet up to and with the first that matches.
  const until = async (predicate) => {
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      const index = events.findIndex((event, at) => at >= taken && predicate(event));
      if (index >= 0) {
        const found = events.slice(taken, index + 1);
        taken = index + 1;
        return found;
      }
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    throw new Error(`no such event after ${taken} among ${JSON.stringify(events)}`);
  };
  const post = (message) => engine.post(JSON.stringify(message));
  const state = (name) => until((event) => event.type === 'previewState' && event.state === name);
  // The events not taken yet, fenced by a listDevices answered after everything posted before it.
  const fenced = async () => {
    post({ type: 'listDevices' });
    return (await until((event) => event.type === 'devices')).slice(0, -1);
  };
  engine.post(hello);
  return { engine, events, until, post, state, fenced };
}

const isState = (event, name) => event.type === 'previewState' && event.state === name;
// A position heard soon after a start from `from`: never much before it (the device's latency), and
// later by however long the preview thread took to look.
const nearStart = (seconds, from) => seconds >= from - 0.03 && seconds <= from + 0.15;

test('a preview plays its region and ends paused at the region start, in every format', async (t) => {
  const formats = [
    ['stereo WAV', wav, 2],
    ['MP3', folder.generate('tone.mp3', stereoTone(2), ['-c:a', 'libmp3lame', '-b:a', '128k']), 2],
    ['mono FLAC', folder.generate('mono.flac', 'sine=frequency=440:sample_rate=48000:duration=2', ['-c:a', 'flac']), 2],
  ];
  for (const [name, file, seconds] of formats) {
    await t.test(name, async () => {
      const session = previewEngine();
      await session.until((event) => event.type === 'ready');
      const started = Date.now();
      session.post({ type: 'previewLoad', path: file, start: 0.5, end: 0.75 });
      const events = await session.state('paused');
      session.engine.close();
      assert.ok(isState(events[0], 'loading'), JSON.stringify(events[0]));
      assert.strictEqual(events[0].path, file);
      const playing = events[1];
      assert.ok(isState(playing, 'playing'), JSON.stringify(playing));
      assert.ok(Math.abs(playing.duration - seconds) < 0.06, `duration ${playing.duration}`);
      assert.strictEqual(playing.sampleRate, 44100);
      assert.ok(Math.abs(playing.totalSamples - playing.duration * 44100) <= 1, JSON.stringify(playing));
      const regionStart = playing.duration * 0.5;
      const regionEnd = playing.duration * 0.75;
      // A fifth into the region.
      assert.ok(nearStart(playing.seconds, regionStart + 0.2 * (regionEnd - regionStart)), String(playing.seconds));
      const positions = events.slice(2, -1);
      assert.ok(positions.length >= 3, `${positions.length} positions`);
      let last = playing.seconds;
      for (const position of positions) {
        assert.strictEqual(position.type, 'previewPosition');
        assert.ok(position.seconds >= last && position.seconds <= regionEnd, JSON.stringify(position));
        assert.ok(Math.abs(position.progress - position.seconds / playing.duration) < 1e-9);
        assert.ok(position.hostTime >= started && position.hostTime <= Date.now(), JSON.stringify(position));
        last = position.seconds;
      }
      const ended = events.at(-1);
      assert.strictEqual(ended.reason, 'ended');
      assert.strictEqual(ended.seconds, regionStart);
      // The region took about its length in real time.
      assert.ok(Date.now() - started >= 300, `${Date.now() - started} ms`);
    });
  }
});

test('messages that do not apply send nothing, and files that do not load fail', async () => {
  const session = previewEngine();
  await session.until((event) => event.type === 'ready');
  for (const type of ['previewPlay', 'previewPause', 'previewUnload']) session.post({ type });
  session.post({ type: 'previewSkip', progress: 0.5 });
  assert.deepStrictEqual(await session.fenced(), []);

  const fifo = folder.path('fifo.wav');
  execFileSync('mkfifo', [fifo]);
  const special = [folder.path('missing.wav'), folder.write('text.wav', 'not audio'), os.tmpdir(), '/dev/null', fifo,
    ''];
  for (const file of special) {
    session.post({ type: 'previewLoad', path: file });
    const events = await session.until((event) => event.type === 'previewState' && event.state !== 'loading');
    assert.deepStrictEqual(events.map((event) => event.state), ['loading', 'failed'], file);
    assert.strictEqual(events[1].path, file);
    assert.ok(events[1].error.length > 0, JSON.stringify(events[1]));
    assert.strictEqual(events[1].duration, undefined);
    session.post({ type: 'previewPlay', at: 0 });
    session.post({ type: 'previewSkip', progress: 0.3 });
    session.post({ type: 'previewPause' });
    assert.deepStrictEqual(await session.fenced(), [], `nothing after a failed ${file}`);
  }
  session.post({ type: 'previewUnload' });
  // The unload still tells the failed track's fields.
  assert.strictEqual((await session.state('unloaded')).at(-1).path, '');
  session.engine.close();
});

test('a pause keeps the position, a skip plays from its fraction and an unload ends the events', async () => {
  const session = previewEngine();
  session.post({ type: 'previewLoad', path: long, start: 0.25, end: 0.75, play: false });
  const loaded = (await session.state('paused')).at(-1);
  assert.strictEqual(loaded.reason, 'request');
  assert.strictEqual(loaded.seconds, 1.5);
  session.post({ type: 'previewSkip', progress: 0.5 });
  const skipped = await session.until((event) => event.type === 'previewPosition');
  assert.ok(nearStart(skipped.at(-1).seconds, 3), JSON.stringify(skipped));
  await new Promise((resolve) => setTimeout(resolve, 200));
  session.post({ type: 'previewPause' });
  const paused = (await session.state('paused')).at(-1);
  assert.strictEqual(paused.reason, 'request');
  assert.ok(paused.seconds > 3.1 && paused.seconds < 4, JSON.stringify(paused));
  session.post({ type: 'previewPlay' });
  const resumed = await session.until((event) => event.type === 'previewPosition');
  assert.ok(nearStart(resumed.at(-1).seconds, paused.seconds), JSON.stringify(resumed));
  session.post({ type: 'previewUnload' });
  const unloaded = (await session.state('unloaded')).at(-1);
  assert.strictEqual(unloaded.path, long);
  const count = session.events.length;
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.strictEqual(session.events.length, count, JSON.stringify(session.events.slice(count)));
  session.post({ type: 'previewPlay', at: 1 });
  assert.deepStrictEqual(await session.fenced(), []);
  session.engine.close();
});

test('previews on several engines at once, and a burst of requests on one', async () => {
  const sessions = [previewEngine(), previewEngine(), previewEngine()];
  sessions.forEach((session, index) => session.post({ type: 'previewLoad', path: wav, start: 0.1 * index, end: 0.9 }));
  const playing = await Promise.all(sessions.map((session) => session.state('playing')));
  playing.forEach((events, index) => assert.strictEqual(events.at(-1).start, 0.1 * index));

  const burst = sessions[0];
  for (let i = 0; i < 20; i += 1) {
    burst.post({ type: 'previewSkip', progress: (i % 10) / 10 });
    burst.post(i % 3 === 0 ? { type: 'previewPause' } : { type: 'previewPlay', at: i / 10 });
    if (i % 7 === 0) burst.post({ type: 'previewLoad', path: i % 2 ? wav : long, start: 0.2, play: i % 2 === 0 });
  }
  burst.post({ type: 'previewUnload' });
  const events = await burst.state('unloaded');
  assert.ok(!burst.events.some((event) => event.type === 'error'), JSON.stringify(burst.events));
  for (const event of events.filter((e) => e.type === 'previewPosition')) {
    assert.ok(event.seconds >= 0 && event.seconds <= 6, JSON.stringify(event));
  }
  const count = burst.events.length;
  await new Promise((resolve) => setTimeout(resolve, 150));
  assert.strictEqual(burst.events.length, count, 'nothing after the unload');
  // The others played on, undisturbed, to their ends; one is closed during its play.
  await sessions[1].state('paused');
  sessions[2].engine.close();
  const closedCount = sessions[2].events.length;
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.strictEqual(sessions[2].events.length, closedCount, 'nothing after close');
  sessions[0].engine.close();
  sessions[1].engine.close();
});

test('a mix play pauses the preview, and a preview play ends the mix play', async () => {
  const session = previewEngine({ device: { null: true, idleStopSeconds: 0 } });
  const mix = new MixRecords();
  mix.addAudio('a0', long, { beats: 12 });
  mix.addMixTrack('m0', 'a0', { endCue: 11 });
  session.engine.post(mix.loadProject(1, 1));
  await session.until((event) => event.type === 'recordsApplied');
  session.post({ type: 'previewLoad', path: wav });
  await session.state('playing');
  session.post({ type: 'play' });
  const paused = (await session.state('paused')).at(-1);
  assert.strictEqual(paused.reason, 'mix');
  await session.until((event) => event.type === 'stateChanged' && event.state === 'playing');
  session.post({ type: 'previewPlay' });
  const events = await session.state('playing');
  session.engine.close();
  const mixStates = events.filter((event) => event.type === 'stateChanged').map((event) => event.state);
  assert.strictEqual(mixStates.at(-1), 'stopped', JSON.stringify(events));
  assert.ok(!session.events.some((event) => event.type === 'error'), JSON.stringify(session.events));
});

// In a process of its own whose HOME names an ALSA null output, so that the effects library's device
// opens without sound hardware: the child prints every event as a line of JSON.
const deviceChild = `
const path = require('node:path');
const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const events = [];
let paused = false;
const engine = addon.createEngine({
  messageThread: 'caller',
  effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.HOME },
  device: { output: 'Tso null output', idleStopSeconds: 0 },
}, (text) => {
  const event = JSON.parse(text);
  events.push(event);
  if (event.reason === 'device') paused = true;
  // ALSA's null output may take seconds of a region in one burst, so that the region ends before the
  // switch is handled: play it again, and switch again on its next start.
  if (!paused && event.type === 'previewState' && event.reason === 'ended') {
    engine.post(JSON.stringify({ type: 'previewPlay', at: 0 }));
  }
  if (!paused && event.type === 'previewState' && event.state === 'playing') {
    engine.post(JSON.stringify({ type: 'setOutputDevice', deviceName: 'Tso null output', deviceType: 'ALSA' }));
  }
  if (paused && event.type === 'deviceEvent' && event.event === 'started') {
    engine.close();
    console.log(JSON.stringify(events));
  }
});
engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
engine.post(JSON.stringify({ type: 'previewLoad', path: process.argv[1] }));
setTimeout(() => { console.log(JSON.stringify(events)); process.exit(3); }, 20000).unref();
`;

test('choosing the output device pauses a playing preview with reason device', () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-engine-preview-home-'));
  try {
    fs.writeFileSync(path.join(home, '.asoundrc'),
      'pcm.tsonull {\n  type null\n  hint {\n    show on\n    description "Tso null output"\n  }\n}\n');
    const child = spawnSync(process.execPath, ['-e', deviceChild, long], {
      env: { ...process.env, HOME: home }, encoding: 'utf8', timeout: 30000,
    });
    assert.strictEqual(child.status, 0, child.stdout + child.stderr);
    const events = JSON.parse(child.stdout.trim().split('\n').pop());
    const previews = events.filter((event) => event.type === 'previewState');
    assert.strictEqual(previews[0].state, 'loading');
    assert.ok(!events.some((event) => event.type === 'error'), JSON.stringify(events));
    // The preview is paused, from playing, before the device closes for the switch.
    const pausedAt = events.findIndex((event) => event.reason === 'device');
    assert.ok(pausedAt >= 0, JSON.stringify(events));
    assert.strictEqual(events.slice(0, pausedAt).filter((event) => event.type === 'previewState').at(-1).state,
      'playing');
    const stoppedAt = events.findIndex((event, at) => at > pausedAt && event.event === 'stopped');
    assert.ok(stoppedAt > pausedAt, JSON.stringify(events));
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
