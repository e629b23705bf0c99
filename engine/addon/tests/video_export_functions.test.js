'use strict';
// createVideoExport, attachVideoExport, videoExportProgress and VideoExportFeed as the application
// calls them, with real exports drawn on llvmpipe and encoded by libx264/libx265 and aac.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const {
  addon, specJson, toneBlock, pushSeconds, uniqueId, tempFolder, ffprobe, decodedFrame, centrePixel,
  assertNearColour,
} = require('./video_fixtures.js');

const usage = 'createVideoExport(id, { specJson, sampleRate, angleDirectory, sink | output })';

test('the module puts the video functions and VideoGl on its exports, not the export classes', () => {
  for (const name of ['VideoGl', 'createVideoExport', 'attachVideoExport', 'videoExportProgress']) {
    assert.strictEqual(typeof addon[name], 'function', name);
  }
  assert.strictEqual(addon.VideoExport, undefined);
  assert.strictEqual(addon.VideoExportFeed, undefined);
  const methods = Object.getOwnPropertyNames(addon.VideoGl.prototype).filter((name) => name !== 'constructor');
  assert.strictEqual(methods.length, 105);
  for (const name of ['description', 'readDrawingBuffer', 'glClear', 'glReadPixels', 'glTexImage3D']) {
    assert.ok(methods.includes(name), name);
  }
});

test('createVideoExport refuses bad arguments and registers nothing then', () => {
  const good = specJson();
  const missingFolder = path.join(tempFolder(), 'missing', 'out.mp4');
  const rateFolder = tempFolder();
  const rateOutput = path.join(rateFolder, 'rate.mp4');
  const withKey = (key, value) => JSON.stringify({ ...JSON.parse(good), [key]: value });
  const cases = [
    { args: [], error: TypeError, message: usage },
    { args: ['only an id'], error: TypeError, message: usage },
    { args: ['id', 5], error: TypeError, message: usage },
    { args: ['id', 'options'], error: TypeError, message: usage },
    { args: ['id', null], error: TypeError, message: usage },
    { args: ['id', { specJson: 'not json', sampleRate: 48000, sink: {} }], error: Error,
      prefix: 'createVideoExport: video: ' },
    { args: ['id', { sampleRate: 48000, sink: {} }], error: Error, prefix: 'createVideoExport: video: ' },
    // The description parses first: only then are the sinks looked at.
    { args: ['id', { specJson: good, sampleRate: 48000, output: 5 }], error: TypeError,
      message: 'createVideoExport: no sink and no output' },
    { args: ['id', { specJson: good, sampleRate: 48000, sink: 'text', output: null }], error: TypeError,
      message: 'createVideoExport: no sink and no output' },
    { args: ['id', { specJson: good, sink: {} }], error: TypeError,
      message: 'createVideoExport: the sample rate must be a positive number of Hz' },
    { args: ['id', { specJson: good, sampleRate: -48000, sink: {} }], error: TypeError,
      message: 'createVideoExport: the sample rate must be a positive number of Hz' },
    { args: ['id', { specJson: good, sampleRate: 48000, output: missingFolder }], error: Error,
      message: `createVideoExport: cannot write the mp4 file ${missingFolder}: opening: No such file or directory ` +
        '(code: -2)' },
    // Bit rates the encoders do not take are named as the cause.
    { args: ['id', { specJson: withKey('bitrate', 999), sampleRate: 48000, output: rateOutput }], error: Error,
      message: `createVideoExport: cannot write the mp4 file ${rateOutput}: libx264 does not open at a video bit ` +
        'rate of 999 b/s: Generic error in an external library (code: -542398533)' },
    { args: ['id', { specJson: withKey('audioBitrate', 1), sampleRate: 48000, output: rateOutput }], error: Error,
      message: `createVideoExport: cannot write the mp4 file ${rateOutput}: aac does not open at an audio bit ` +
        'rate of 1 b/s: Invalid argument (code: -22)' },
  ];
  for (const { args, error, message, prefix } of cases) {
    const id = uniqueId('refused');
    if (args.length > 0) args[0] = id;
    assert.throws(() => addon.createVideoExport(...args), (thrown) => {
      assert.strictEqual(thrown.constructor, error, `${JSON.stringify(args)}: ${thrown.message}`);
      if (message !== undefined) assert.strictEqual(thrown.message, message);
      if (prefix !== undefined) assert.ok(thrown.message.startsWith(prefix), thrown.message);
      return true;
    });
    assert.strictEqual(addon.attachVideoExport(id, 0), null);
  }
  assert.deepStrictEqual(fs.readdirSync(rateFolder), []);
});

test('attachVideoExport hands a waiting export over once; progress is only for exports without JavaScript', () => {
  const id = uniqueId('attach');
  // A function counts as the options object.
  const options = Object.assign(() => {}, { specJson: specJson(), sampleRate: 48000, sink: {} });
  const feed = addon.createVideoExport(id, options);
  assert.strictEqual(feed.constructor.name, 'VideoExportFeed');
  assert.strictEqual(addon.videoExportProgress(id), null);
  const exported = addon.attachVideoExport(id, 0);
  assert.strictEqual(exported.constructor.name, 'VideoExport');
  assert.strictEqual(exported.specJson(), specJson());
  assert.deepStrictEqual(Object.keys(exported.progress()),
    ['framesDrawn', 'blocksDone', 'drawMs', 'composeMs', 'readbackMs', 'encodeMs', 'planMs', 'planWaitMs']);
  const started = Date.now();
  assert.strictEqual(addon.attachVideoExport(id, 200), null);
  assert.ok(Date.now() - started >= 150, 'the second attach waits for its time-out');
  assert.strictEqual(addon.attachVideoExport(uniqueId('never made'), 0), null);
  assert.strictEqual(addon.attachVideoExport(uniqueId('never made'), -5), null);
  assert.strictEqual(addon.videoExportProgress(id), null);
  assert.strictEqual(addon.videoExportProgress(), null);
  exported.cancel();
});

test('the feed and export classes are made only by the functions', () => {
  const id = uniqueId('classes');
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: 48000, sink: {} });
  const exported = addon.attachVideoExport(id, 0);
  const FeedClass = feed.constructor;
  const ExportClass = exported.constructor;
  for (const argument of [undefined, {}, 5, 'handle']) {
    assert.throws(() => new FeedClass(argument), {
      name: 'Error', message: 'VideoExportFeed is made by createVideoExport' });
    assert.throws(() => new ExportClass(argument), {
      name: 'TypeError', message: 'VideoExport is made by attachVideoExport' });
  }
  // The export's context handle is an external of another kind.
  const handle = exported.context();
  assert.throws(() => new FeedClass(handle), { message: 'VideoExportFeed is made by createVideoExport' });
  assert.throws(() => new ExportClass(handle), { message: 'VideoExport is made by attachVideoExport' });
  exported.cancel();
});

test('pushAudio takes a Float32Array of interleaved stereo and answers false once the export ended', async () => {
  const id = uniqueId('push');
  let audioFrames = 0;
  const feed = addon.createVideoExport(id, {
    specJson: specJson(), sampleRate: 48000, sink: { onAudio(frames) { audioFrames += frames; } } });
  const usageText = 'pushAudio(samples: Float32Array, beatTime)';
  for (const samples of [undefined, [0, 0], new Float64Array(4), new Int16Array(4), new Uint8Array(8),
    new DataView(new ArrayBuffer(8)), new ArrayBuffer(8)]) {
    assert.throws(() => feed.pushAudio(samples, 0), { name: 'TypeError', message: usageText });
  }
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  assert.strictEqual(feed.pushAudio(new Float32Array(1), 0), true);  // 0 frames
  assert.strictEqual(feed.pushAudio(toneBlock(2400).subarray(0, 4801), 0.5), true);  // 2400 frames
  // A view into a larger buffer is read from its own offset.
  const shared = new Float32Array(2 * 4800 + 6);
  assert.strictEqual(feed.pushAudio(shared.subarray(6), 1), true);
  feed.endOfAudio();
  assert.strictEqual(await done, true);
  assert.strictEqual(audioFrames, 2400 + 4800);
  assert.strictEqual(feed.pushAudio(toneBlock(480), 2), false);
  assert.strictEqual(exported.progress().blocksDone, 3);
});

test('a time-out that is no number is the default 10 s; a number bounds the wait', async () => {
  const late = uniqueId('late');
  const lateToo = uniqueId('late too');
  const worker = new Worker(`
    const { workerData } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    setTimeout(() => {
      for (const id of workerData.ids) {
        addon.createVideoExport(id, { specJson: workerData.spec, sampleRate: 48000,
          output: require('node:path').join(workerData.folder, id + '.mp4') });
      }
    }, 500);
    setTimeout(() => {}, 1500);
  `, { eval: true, workerData: { addonPath: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'),
    ids: [late, lateToo], spec: specJson(), folder: tempFolder() } });
  await new Promise((resolve) => worker.once('online', resolve));
  assert.strictEqual(addon.attachVideoExport(lateToo, 100), null);
  const exported = addon.attachVideoExport(late, '100');
  assert.notStrictEqual(exported, null, 'a string time-out waits the default');
  exported.cancel();
  await new Promise((resolve) => worker.once('exit', resolve));
});

// The time-out wraps as JavaScript's signed 32-bit conversion does. An export that a worker makes
// after 2 s shows a wait that went on too long: it would be taken instead of null.
test('a time-out is wrapped to a signed 32-bit number of milliseconds', async () => {
  const late = uniqueId('late');
  const worker = new Worker(`
    const { workerData } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    setTimeout(() => {
      addon.createVideoExport(workerData.id, { specJson: workerData.spec, sampleRate: 48000, output: workerData.output });
    }, 2000);
    setTimeout(() => {}, 3000);
  `, { eval: true, workerData: { addonPath: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'), id: late,
    spec: specJson(), output: path.join(tempFolder(), 'late.mp4') } });
  await new Promise((resolve) => worker.once('online', resolve));
  const cases = [
    { timeoutMs: 2 ** 31, waitsMs: 0 },  // -2^31
    { timeoutMs: 2 ** 32, waitsMs: 0 },
    { timeoutMs: 2 ** 32 - 1, waitsMs: 0 },  // -1
    { timeoutMs: 1e300, waitsMs: 0 },
    { timeoutMs: 2 ** 32 + 100, waitsMs: 100 },
    { timeoutMs: -(2 ** 32) + 50.9, waitsMs: 50 },
  ];
  for (const { timeoutMs, waitsMs } of cases) {
    const started = Date.now();
    assert.strictEqual(addon.attachVideoExport(late, timeoutMs), null, `time-out ${timeoutMs}`);
    assert.ok(Date.now() - started >= waitsMs - 5, `time-out ${timeoutMs} waits ${waitsMs} ms`);
  }
  const exported = addon.attachVideoExport(late, 20000);
  assert.notStrictEqual(exported, null);
  exported.cancel();
  await new Promise((resolve) => worker.once('exit', resolve));
});

test('present but undefined queue and stall options read as numbers; an empty queue still takes blocks', async () => {
  const id = uniqueId('undefined options');
  let frames = 0;
  const feed = addon.createVideoExport(id, {
    specJson: specJson(), sampleRate: 48000, maxQueuedBlocks: undefined, output: path.join(tempFolder(), 'q.mp4'),
  });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  assert.deepStrictEqual(pushSeconds(feed, 1), Array(10).fill(true));
  assert.strictEqual(await done, true);
  frames = exported.progress().framesDrawn;
  assert.strictEqual(frames, 30);
});

test('a JavaScript sink sees the frame clock: 100 ms of audio is three frames', async () => {
  const id = uniqueId('clock');
  const frames = [];
  let audioFrames = 0;
  const sink = {
    onFrame(pixels, info) { frames.push({ pixels, info, self: this }); },
    onAudio(count) { audioFrames += count; },
  };
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: 48000, sink });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  pushSeconds(feed, 0.1);
  assert.strictEqual(await done, true);
  assert.strictEqual(audioFrames, 4800);
  assert.deepStrictEqual(frames.map(({ info }) => info.timestampUs), [0, 33333, 66667]);
  assert.deepStrictEqual(frames.map(({ info }) => info.durationUs), [33333, 33334, 33333]);
  assert.deepStrictEqual(frames.map(({ info }) => info.index), [0, 1, 2]);
  for (const { pixels, info, self } of frames) {
    assert.strictEqual(self, sink);
    assert.deepStrictEqual(Object.keys(info), ['index', 'timestampUs', 'durationUs', 'beat', 'width', 'height']);
    assert.strictEqual(pixels.length, 64 * 36 * 4);
    assert.deepStrictEqual([...pixels.subarray(0, 4)], [0x20, 0x40, 0x80, 255]);
  }
});

test('an MP4 of a colour background, checked with ffprobe and decoded frames', async (t) => {
  const cases = [
    { codec: 'h264', name: 'h264', profile: 'High', level: 31, tag: 'avc1' },
    { codec: 'hevc', name: 'hevc', profile: 'Main', level: 93, tag: 'hvc1' },
  ];
  for (const { codec, name, profile, level, tag } of cases) {
    await t.test(codec, async () => {
      const folder = tempFolder();
      const output = path.join(folder, 'out.mp4');
      const id = uniqueId('mp4');
      const feed = addon.createVideoExport(id, {
        specJson: specJson({ width: 320, height: 180, fadeInSeconds: 1, codec }), sampleRate: 48000, output });
      const exported = addon.attachVideoExport(id, 0);
      const done = exported.run();
      feed.pushAudio(toneBlock(4800), 0);
      assert.deepStrictEqual(fs.readdirSync(folder), ['.out.mp4.partial'], 'only the partial file while running');
      for (let pushed = 4800; pushed < 96000; pushed += 4800) feed.pushAudio(toneBlock(4800, pushed), pushed / 24000);
      feed.endOfAudio();
      assert.strictEqual(await done, true);
      assert.deepStrictEqual(fs.readdirSync(folder), ['out.mp4']);

      const probe = ffprobe(output);
      const video = probe.streams.find((stream) => stream.codec_type === 'video');
      const audio = probe.streams.find((stream) => stream.codec_type === 'audio');
      assert.strictEqual(video.codec_name, name);
      assert.strictEqual(video.codec_tag_string, tag);
      assert.strictEqual(video.profile, profile);
      assert.strictEqual(video.level, level);
      assert.strictEqual(video.r_frame_rate, '30/1');
      assert.strictEqual(video.has_b_frames, 0);
      assert.strictEqual(video.color_space, 'bt709');
      assert.strictEqual(video.color_range, 'tv');
      assert.strictEqual(video.nb_frames, '60');
      assert.strictEqual(Number(video.duration), 2);
      assert.strictEqual(audio.codec_name, 'aac');
      assert.strictEqual(audio.channels, 2);
      assert.strictEqual(audio.sample_rate, '48000');

      // A one-second fade in: black at frame 0, half at frame 15, the colour from frame 30 on.
      assertNearColour(assert, centrePixel(decodedFrame(output, 0), 320, 180), [0, 0, 0], 4, 'frame 0');
      assertNearColour(assert, centrePixel(decodedFrame(output, 15), 320, 180), [0x10, 0x20, 0x40], 6, 'frame 15');
      assertNearColour(assert, centrePixel(decodedFrame(output, 45), 320, 180), [0x20, 0x40, 0x80], 4, 'frame 45');
    });
  }
});

test('a sink and an output together: every frame reaches the file and JavaScript', async () => {
  const output = path.join(tempFolder(), 'tee.mp4');
  const id = uniqueId('tee');
  let frames = 0;
  let audioFrames = 0;
  const feed = addon.createVideoExport(id, {
    specJson: specJson(), sampleRate: 48000, output,
    sink: { onFrame() { frames += 1; }, onAudio(count) { audioFrames += count; } },
  });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  pushSeconds(feed, 1);
  assert.strictEqual(await done, true);
  assert.strictEqual(frames, 30);
  assert.strictEqual(audioFrames, 48000);
  const video = ffprobe(output).streams.find((stream) => stream.codec_type === 'video');
  assert.strictEqual(video.nb_frames, '30');
});

test('exports run on worker threads with their own classes while the main thread runs one', async () => {
  const worker = (id) => new Promise((resolve, reject) => {
    const thread = new Worker(`
      const { workerData, parentPort } = require('node:worker_threads');
      const addon = require(workerData.addonPath);
      let frames = 0;
      const feed = addon.createVideoExport(workerData.id, { specJson: workerData.spec, sampleRate: 48000,
        sink: { onFrame() { frames += 1; } } });
      const exported = addon.attachVideoExport(workerData.id, 0);
      const done = exported.run();
      const block = new Float32Array(2 * 4800);
      for (let i = 0; i < 10; ++i) feed.pushAudio(block, i);
      feed.endOfAudio();
      done.then((ok) => parentPort.postMessage({ ok, frames, name: exported.constructor.name }));
    `, { eval: true, workerData: { addonPath: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'), id,
      spec: specJson() } });
    thread.once('message', resolve);
    thread.once('error', reject);
  });
  const id = uniqueId('main');
  let frames = 0;
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: 48000,
    sink: { onFrame() { frames += 1; } } });
  const exported = addon.attachVideoExport(id, 0);
  const workers = [worker(uniqueId('worker')), worker(uniqueId('worker'))];
  const done = exported.run();
  pushSeconds(feed, 1);
  assert.strictEqual(await done, true);
  assert.strictEqual(frames, 30);
  for (const result of await Promise.all(workers)) {
    assert.deepStrictEqual(result, { ok: true, frames: 30, name: 'VideoExport' });
  }
});

test('an export made and fed on a worker thread is attached and run on the main thread', async () => {
  const id = uniqueId('fed elsewhere');
  const output = path.join(tempFolder(), 'elsewhere.mp4');
  const worker = new Worker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    const feed = addon.createVideoExport(workerData.id, { specJson: workerData.spec, sampleRate: 48000,
      output: workerData.output });
    const results = [];
    // More blocks than the queue holds: the later pushes wait until the main thread runs the export.
    for (let i = 0; i < 10; ++i) results.push(feed.pushAudio(new Float32Array(2 * 4800), i));
    feed.endOfAudio();
    parentPort.postMessage(results);
  `, { eval: true, workerData: { addonPath: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'), id,
    spec: specJson(), output } });
  const exported = addon.attachVideoExport(id, 5000);
  assert.notStrictEqual(exported, null);
  const pushed = new Promise((resolve) => worker.once('message', resolve));
  assert.strictEqual(await exported.run(), true);
  assert.deepStrictEqual(await pushed, Array(10).fill(true));
  assert.strictEqual(exported.progress().framesDrawn, 30);
  assert.strictEqual(ffprobe(output).streams.find((stream) => stream.codec_type === 'video').nb_frames, '30');
});

test('an export with a JavaScript sink attached on another thread fails rather than call across', async () => {
  const id = uniqueId('sink elsewhere');
  let calls = 0;
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: 48000,
    sink: { onFrame() { calls += 1; }, onAudio() { calls += 1; } } });
  const worker = new Worker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    const exported = addon.attachVideoExport(workerData.id, 5000);
    exported.run().then((ok) => parentPort.postMessage({ ok }),
      (error) => parentPort.postMessage({ error: error.message }));
  `, { eval: true, workerData: { addonPath: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'), id } });
  const ended = new Promise((resolve) => worker.once('message', resolve));
  for (let i = 0; i < 10; ++i) feed.pushAudio(toneBlock(4800, i * 4800), i);
  feed.endOfAudio();
  assert.deepStrictEqual(await ended,
    { error: 'video export: the JavaScript sink belongs to the JavaScript thread that made the export' });
  assert.strictEqual(calls, 0);
});

test('a process may end with exports that were never attached, their JavaScript sinks still held', () => {
  // The same lines on the main thread and on a worker that ends first.
  const pending = (where) => `
    require(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'))}).createVideoExport(
      'pending on ${where}', { specJson: ${JSON.stringify(specJson())}, sampleRate: 48000, sink: { onFrame() {} } });`;
  const script = `${pending('main')}
    const worker = new (require('node:worker_threads').Worker)(${JSON.stringify(pending('a worker'))}, { eval: true });
    worker.once('exit', () => console.log('done'));`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(run.status, 0, run.stderr);
  assert.strictEqual(run.stdout.trim(), 'done');
  assert.doesNotMatch(run.stderr, /Sanitizer|Segmentation|Aborted/);
});

test('numbers at their limits saturate', async () => {
  const id = uniqueId('limits');
  const folder = tempFolder();
  const output = path.join(folder, 'limits.mp4');
  const feed = addon.createVideoExport(id, {
    specJson: specJson(), sampleRate: 48000, maxQueuedBlocks: 1e300, stallTimeoutMs: Infinity, output });
  // A pending export is taken at once whatever the time-out.
  assert.strictEqual(addon.attachVideoExport(uniqueId('nothing'), NaN), null);
  const exported = addon.attachVideoExport(id, Infinity);
  assert.notStrictEqual(exported, null);
  const done = exported.run();
  assert.deepStrictEqual(pushSeconds(feed, 0.5), Array(5).fill(true));
  assert.strictEqual(await done, true);
  assert.deepStrictEqual(fs.readdirSync(folder), ['limits.mp4']);
});

// The output is checked when the export is made, before any frame is drawn: what is not a regular
// file under the name is refused and left as it was.
test('an output that is a folder, a pipe or no file name is refused at once', () => {
  const folder = tempFolder();
  const taken = path.join(folder, 'taken');
  fs.mkdirSync(taken);
  fs.writeFileSync(path.join(taken, 'keep.txt'), 'mine');
  const pipe = path.join(folder, 'pipe.mp4');
  execFileSync('mkfifo', [pipe]);
  const cases = [
    { output: taken, reason: 'it is a folder' },
    { output: pipe, reason: 'it is not a regular file' },
    { output: '', reason: 'the path names no file' },
  ];
  for (const { output, reason } of cases) {
    const id = uniqueId('refused');
    assert.throws(() => addon.createVideoExport(id, { specJson: specJson(), sampleRate: 48000, output }),
      { name: 'Error', message: `createVideoExport: cannot write the mp4 file ${output}: ${reason}` });
    assert.strictEqual(addon.attachVideoExport(id, 0), null, 'nothing was registered');
  }
  assert.deepStrictEqual(fs.readdirSync(taken), ['keep.txt']);
  assert.ok(fs.statSync(pipe).isFIFO());
  assert.deepStrictEqual(fs.readdirSync(folder).sort(), ['pipe.mp4', 'taken']);
});

// HEVC at a common size and rate stays HEVC, at a level that holds the picture.
test('HEVC at 1280x720 and 60 fps is written as HEVC', async () => {
  const folder = tempFolder();
  const output = path.join(folder, 'hevc.mp4');
  const spec = JSON.parse(specJson({ width: 1280, height: 720, codec: 'hevc' }));
  spec.fps = 60;
  const id = uniqueId('hevc');
  const feed = addon.createVideoExport(id, { specJson: JSON.stringify(spec), sampleRate: 48000, output });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  pushSeconds(feed, 0.2);
  assert.strictEqual(await done, true);
  const video = ffprobe(output).streams.find((stream) => stream.codec_type === 'video');
  assert.strictEqual(video.codec_name, 'hevc');
  assert.strictEqual(video.level, 120);

  assert.deepStrictEqual(fs.readdirSync(folder), ['hevc.mp4']);
});

// libx265 has no log callback: whatever it would print goes nowhere, while the engine's log (standard
// error here, each line under its own prefix) and the error carry a refusal. A child process, so that
// its whole standard error is seen.
test('libx265 writes nothing to standard error, exporting or refusing a picture', () => {
  const folder = tempFolder();
  const script = `
    const path = require('node:path');
    const { addon, specJson, pushSeconds } = require(${JSON.stringify(path.join(__dirname, 'video_fixtures.js'))});
    const folder = ${JSON.stringify(folder)};
    (async () => {
      const feed = addon.createVideoExport('written', { specJson: specJson({ codec: 'hevc' }), sampleRate: 48000,
        output: path.join(folder, 'written.mp4') });
      const done = addon.attachVideoExport('written', 0).run();
      pushSeconds(feed, 0.5);
      const written = await done;
      let refused = null;
      try {
        addon.createVideoExport('refused', { specJson: specJson({ width: 8192, height: 8192, codec: 'hevc' }),
          sampleRate: 48000, output: path.join(folder, 'refused.mp4') });
      } catch (error) {
        refused = error.message;
      }
      console.log(JSON.stringify({ written, refused }));
    })();`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 120000 });
  assert.strictEqual(run.status, 0, run.stderr);
  const refusedOutput = path.join(folder, 'refused.mp4');
  assert.deepStrictEqual(JSON.parse(run.stdout), {
    written: true,
    refused: `createVideoExport: cannot write the mp4 file ${refusedOutput}: libx265 does not open for 8192x8192 ` +
      'at 30 fps: Invalid data found when processing input (code: -1094995529)',
  });
  const video = ffprobe(path.join(folder, 'written.mp4')).streams.find((stream) => stream.codec_type === 'video');
  assert.strictEqual(video.codec_name, 'hevc');
  const lines = run.stderr.split('\n');
  assert.deepStrictEqual(lines.filter((line) => /x265/.test(line) && !line.startsWith('[audio-engine] ')), [],
    run.stderr);
  assert.ok(lines.includes('[audio-engine] error: video export: libx265: Cannot open libx265 encoder.'), run.stderr);
  assert.ok(lines.includes('[audio-engine] error: video export: libx265 does not open for 8192x8192 at 30 fps: ' +
    'Invalid data found when processing input (code: -1094995529)'), run.stderr);
  assert.deepStrictEqual(fs.readdirSync(folder), ['written.mp4']);
});
