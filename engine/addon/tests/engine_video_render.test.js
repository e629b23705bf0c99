'use strict';
// MP4 renders through tso_audio_engine.node as the application runs them: the engine drawing the video
// itself with a GL folder, the application's JavaScript drawing it through attachVideoExport without one,
// cancels and failing drawers, and the video set-up failures with their codes and stages.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { systemGlFolder } = require('../../../testing/node-fixtures/system_gl_folder.js');
const { decodedFrame, centrePixel, assertNearColour, clearedGl } = require('./video_fixtures.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-video-render');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });

// A mix of one 440 Hz track, `beats` beats at 120 BPM.
function mixOf(beats) {
  const seconds = beats / 2 + 8;
  const file = folder.generate(`tone-${beats}.wav`, `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
    ['-ac', '2', '-c:a', 'pcm_s16le']);
  const mix = new MixRecords();
  mix.addAudio('a0', file, { beats: seconds * 2 });
  mix.addMixTrack('m0', 'a0', { endCue: beats });
  return mix;
}

function videoOf({ background = 'color', records = true } = {}) {
  return {
    width: 64, height: 36, fps: 30, codec: 'h264',
    settings: records ? [{ key: 'a', linkMixRecordKey: 'm0', background, color: '#204080' }] : [],
    timeline: [{ startBeat: 0, settingsKey: 'a' }],
    tracks: [{ mixRecordKey: 'm0', startBeat: 0, artist: 'Ann', title: 'Tide' }],
    global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 0 },
    assets: {},
  };
}

let renders = 0;
// Render ids are process-wide in the video export registry.
function renderId(name) {
  renders += 1;
  return `${name}-${process.pid}-${renders}`;
}

// An engine with the mix loaded; `until` waits for the first event after those already taken that
// satisfies a predicate.
async function mixEngine(mix, options = {}) {
  const events = [];
  const waiters = [];
  let taken = 0;
  const session = { events };
  session.engine = addon.createEngine(options, (text) => {
    events.push(JSON.parse(text));
    for (const waiter of waiters.splice(0)) waiter();
  });
  session.post = (message) => session.engine.post(JSON.stringify(message));
  session.until = async (predicate, seconds = 90) => {
    const deadline = Date.now() + seconds * 1000;
    while (Date.now() < deadline) {
      for (; taken < events.length; taken += 1) {
        if (predicate(events[taken])) return events[taken++];
      }
      await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
    }
    throw new Error('no such event came');
  };
  session.result = (id) => session.until((event) => event.type === 'renderResult' && event.id === id);
  session.render = (id, output) => session.post({ type: 'render', id, mode: 'export', epoch: 1, rev: 1, output });
  session.engine.post(hello);
  session.ready = await session.until((event) => event.type === 'ready');
  session.engine.post(mix.loadProject(1, 1));
  const applied = await session.until((event) => event.type.startsWith('records'));
  assert.strictEqual(applied.type, 'recordsApplied', JSON.stringify(applied));
  return session;
}

function streamsOf(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-print_format', 'json',
    '-show_streams', file]).toString()).streams;
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  return assert.fail('the run did not fail');
}

function partials(directory) {
  return fs.readdirSync(directory).filter((name) => name.endsWith('.partial'));
}

test('ready lists the video capabilities in their order', async () => {
  const session = await mixEngine(mixOf(4));
  session.engine.close();
  const { capabilities } = session.ready;
  const first = capabilities.indexOf('render.video');
  assert.deepStrictEqual(capabilities.slice(first, first + 10), ['render.video', 'render.video.setupFailure',
    'render.video.overlays', 'render.video.butterchurnNative', 'render.video.shadertoy', 'render.video.lucid',
    'render.video.elements', 'render.video.elementStyles', 'render.video.lucidColor', 'render.video.gradient']);
});

test('without a GL folder the application draws the video: a JavaScript background in the MP4', async () => {
  const session = await mixEngine(mixOf(8));
  const target = folder.path('drawn.mp4');
  const id = renderId('drawn');
  session.render(id, { path: target, format: 'mp4', video: videoOf({ background: 'mine' }) });
  const exported = addon.attachVideoExport(id, 20000);
  assert.ok(exported && typeof exported.run === 'function', `attached ${JSON.stringify(exported)}`);
  const red = clearedGl(exported, [255, 0, 0]);
  const frames = [];
  exported.setBackground('mine', { draw(frame) { frames.push(frame.index); return red.fill(); } });
  const ran = exported.run();
  const result = await session.result(id);
  session.engine.close();
  assert.strictEqual(result.status, 'done', result.error);
  assert.strictEqual(await ran, true);
  assert.deepStrictEqual(result.output, { path: target, bytes: fs.statSync(target).size });
  const seconds = result.report.writtenFrames / result.report.sampleRate;
  const streams = streamsOf(target);
  const picture = streams.find((stream) => stream.codec_type === 'video');
  const sound = streams.find((stream) => stream.codec_type === 'audio');
  assert.strictEqual(picture.codec_name, 'h264');
  assert.strictEqual(sound.codec_name, 'aac');
  assert.ok(Math.abs(Number(picture.duration) - seconds) <= 1 / 30 + 1e-6, `${picture.duration} s of ${seconds}`);
  assert.ok(Math.abs(Number(sound.duration) - seconds) < 0.05, `${sound.duration} s of ${seconds}`);
  assert.strictEqual(Number(picture.nb_read_frames), Math.ceil(seconds * 30));
  assert.strictEqual(frames.length, Number(picture.nb_read_frames));
  assertNearColour(assert, centrePixel(decodedFrame(target, 30), 64, 36), [255, 0, 0], 6, 'frame 30');
  assert.deepStrictEqual(partials(path.dirname(target)), []);
});

test('a cancel of a render drawn in JavaScript ends it cancelled and leaves no file', async () => {
  const session = await mixEngine(mixOf(120));
  const target = folder.path('cancelled.mp4');
  const id = renderId('cancelled');
  session.render(id, { path: target, format: 'mp4', video: videoOf({ background: 'mine' }) });
  const exported = addon.attachVideoExport(id, 20000);
  let draws = 0;
  exported.setBackground('mine', {
    draw() {
      draws += 1;
      if (draws === 20) session.post({ type: 'cancel', id });
    },
  });
  const ran = rejection(exported.run());
  const result = await session.result(id);
  session.engine.close();
  assert.deepStrictEqual(result, { type: 'renderResult', id, status: 'cancelled' });
  assert.strictEqual((await ran).message, 'video export: cancelled');
  assert.ok(draws < 60 * 30, `${draws} frames drawn`);
  assert.strictEqual(fs.existsSync(target), false);
  assert.deepStrictEqual(partials(path.dirname(target)), []);
});

test('a video attached but never run holds its render until the cancel, which ends it', async () => {
  const session = await mixEngine(mixOf(8));
  const target = folder.path('never-run.mp4');
  const id = renderId('never-run');
  session.render(id, { path: target, format: 'mp4', video: videoOf({ background: 'mine' }) });
  const exported = addon.attachVideoExport(id, 20000);
  exported.setBackground('mine', { draw() { assert.fail('drawn without a run'); } });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(!session.events.some((event) => event.type === 'renderResult'), 'the render ended on its own');
  session.post({ type: 'cancel', id });
  const result = await session.result(id);
  session.engine.close();
  assert.deepStrictEqual(result, { type: 'renderResult', id, status: 'cancelled' });
  assert.strictEqual(fs.existsSync(target), false);
  assert.deepStrictEqual(partials(path.dirname(target)), []);
});

test('closing the engine while JavaScript draws its video returns and leaves no file', async (t) => {
  // From the event loop, as an application closes it, and from inside a draw.
  for (const [name, closeFrom] of [['the event loop', setImmediate], ['a draw', (close) => close()]]) {
    await t.test(name, async () => {
      const session = await mixEngine(mixOf(120));
      const target = folder.path(`closed-${renders}.mp4`);
      const id = renderId('closed');
      session.render(id, { path: target, format: 'mp4', video: videoOf({ background: 'mine' }) });
      const exported = addon.attachVideoExport(id, 20000);
      let closed = false;
      let draws = 0;
      exported.setBackground('mine', {
        draw() {
          draws += 1;
          if (draws === 10) {
            closeFrom(() => {
              session.engine.close();
              closed = true;
            });
          }
        },
      });
      const ran = rejection(exported.run());
      assert.strictEqual((await ran).message, 'video export: cancelled');
      assert.ok(closed, `${draws} frames drawn`);
      assert.ok(!session.events.some((event) => event.type === 'renderResult'));
      assert.strictEqual(fs.existsSync(target), false);
      assert.deepStrictEqual(partials(path.dirname(target)), []);
    });
  }
});

test('a JavaScript background that throws fails the render with its text and leaves no file', async () => {
  const session = await mixEngine(mixOf(8));
  const target = folder.path('thrown.mp4');
  const id = renderId('thrown');
  session.render(id, { path: target, format: 'mp4', video: videoOf({ background: 'mine' }) });
  const exported = addon.attachVideoExport(id, 20000);
  exported.setBackground('mine', { draw(frame) { if (frame.index === 3) throw new Error('the paint ran out'); } });
  const ran = rejection(exported.run());
  const result = await session.result(id);
  session.engine.close();
  assert.deepStrictEqual(result, { type: 'renderResult', id, status: 'failed', error: 'the paint ran out' });
  assert.strictEqual((await ran).message, 'video export: the paint ran out');
  assert.strictEqual(fs.existsSync(target), false);
  assert.deepStrictEqual(partials(path.dirname(target)), []);
});

test('a video no JavaScript attaches to fails as a set-up failure of the worker', async () => {
  const session = await mixEngine(mixOf(8));
  const target = folder.path('unattached.mp4');
  const id = renderId('unattached');
  session.render(id, { path: target, format: 'mp4', video: videoOf() });
  // The export waits 30 s for the application's worker.
  const result = await session.result(id);
  session.engine.close();
  assert.deepStrictEqual(result, { type: 'renderResult', id, status: 'failed', error: 'the video worker did not start',
    code: 'videoSetup', detail: 'worker' });
  // The registry's own deadline may have refused it first, with the same text.
  const late = addon.attachVideoExport(id, 0);
  assert.ok(late === null || late.refused === result.error, JSON.stringify(late));
  assert.strictEqual(fs.existsSync(target), false);
  assert.deepStrictEqual(partials(path.dirname(target)), []);
});

test('video set-up failures: texts, codes and stages, and attachVideoExport learns of them', async (t) => {
  const brokenGl = folder.path('broken-gl');
  fs.mkdirSync(brokenGl);
  for (const library of ['libGLESv2.so.2', 'libEGL.so.1']) fs.writeFileSync(path.join(brokenGl, library), 'none');
  const cases = [
    { name: 'tracks without records', video: videoOf({ records: false }), code: 'videoSetup',
      error: 'no frame of the video would have a record to draw (1 timeline entries, 0 records, 1 tracks)' },
    { name: 'a description that does not parse', video: { ...videoOf(), fps: 10 },
      error: 'the video: video.fps: not 30 or 60' },
    { name: 'GL that does not load', options: { videoAngleDirectory: brokenGl }, video: videoOf(),
      code: 'videoSetup', detail: 'gl', error: /^can't load / },
    { name: 'no encoder', environment: 'x264', options: { videoAngleDirectory: systemGlFolder() },
      video: videoOf(), code: 'videoSetup', detail: 'encoder', error: /no video encoder opens/ },
  ];
  for (const { name, options, video, code, detail, error, environment } of cases) {
    await t.test(name, async () => {
      const session = await mixEngine(mixOf(4), options);
      const target = folder.path(`refused-${renders}.mp4`);
      const id = renderId('refused');
      if (environment) process.env.TSO_AE_VIDEO_ENCODERS = environment;
      session.render(id, { path: target, format: 'mp4', video });
      const result = await session.result(id);
      delete process.env.TSO_AE_VIDEO_ENCODERS;
      session.engine.close();
      assert.strictEqual(result.status, 'failed');
      if (typeof error === 'string') assert.strictEqual(result.error, error);
      else assert.match(result.error, error);
      assert.strictEqual(result.code, code);
      assert.strictEqual(result.detail, detail);
      assert.deepStrictEqual(Object.keys(result).filter((key) => !['code', 'detail'].includes(key)).sort(),
        ['error', 'id', 'status', 'type']);
      assert.deepStrictEqual(addon.attachVideoExport(id, 0), { refused: result.error });
      assert.strictEqual(fs.existsSync(target), false);
      assert.deepStrictEqual(partials(path.dirname(target)), []);
    });
  }
});

test('an MP4 render to a pipe fails before it starts and leaves the pipe as it was', async () => {
  const session = await mixEngine(mixOf(4), { videoAngleDirectory: systemGlFolder() });
  const target = folder.path(`piped-${renders}.mp4`);
  execFileSync('mkfifo', [target]);
  const id = renderId('piped');
  session.render(id, { path: target, format: 'mp4', video: videoOf() });
  const result = await session.result(id);
  session.engine.close();
  assert.strictEqual(result.status, 'failed');
  assert.match(result.error, /cannot write the mp4 file .*: it is not a regular file$/);
  assert.ok(fs.statSync(target).isFIFO(), 'the pipe is still there');
  assert.deepStrictEqual(partials(path.dirname(target)), []);
});

test('a video the engine draws logs its statistics line, "in the engine, no worker"', async () => {
  const file = folder.path('logged.mp4');
  const script = `
    const addon = require(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'))});
    const records = ${mixOf(8).loadProject(1, 1)};
    const engine = addon.createEngine({ videoAngleDirectory: ${JSON.stringify(systemGlFolder())} }, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'renderResult') {
        console.log(JSON.stringify(event));
        engine.close();
      }
    });
    engine.post(${JSON.stringify(hello)});
    engine.post(JSON.stringify(records));
    engine.post(JSON.stringify({ type: 'render', id: 'logged', mode: 'export', epoch: 1, rev: 1,
      output: { path: ${JSON.stringify(file)}, format: 'mp4', video: ${JSON.stringify(videoOf())} } }));
  `;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const status = await new Promise((resolve) => child.on('exit', resolve));
  assert.strictEqual(status, 0, errors);
  const result = JSON.parse(output.trim());
  assert.strictEqual(result.status, 'done', result.error);
  const lines = errors.split('\n').filter((line) => line.includes('native video '));
  assert.strictEqual(lines.length, 1, errors);
  // The engine's own drawing: both streams, as long as the mix, a frame for every 1/30 s.
  const streams = streamsOf(file);
  assert.deepStrictEqual(streams.map((stream) => stream.codec_name).sort(), ['aac', 'h264']);
  const seconds = result.report.writtenFrames / result.report.sampleRate;
  const picture = streams.find((stream) => stream.codec_type === 'video');
  assert.ok(Math.abs(Number(picture.duration) - seconds) <= 1 / 30 + 1e-6, `${picture.duration} s of ${seconds}`);
  const frames = picture.nb_read_frames;
  assert.strictEqual(Number(frames), Math.ceil(seconds * 30));
  const time = String.raw`\d+\.\d s`;
  assert.match(lines[0], new RegExp(String.raw`^\[audio-engine\] info: native video logged: ${frames} frames, ` +
    `draw ${time}, compose ${time}, readback ${time}, encode ${time}, plan ${time}, ` +
    String.raw`waiting for the plan ${time} \(in the engine, no worker\)$`));
});
