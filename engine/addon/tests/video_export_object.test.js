'use strict';
// VideoExport as the application drives it: run and its promise, cancel, fail, progress, the
// export's GL context, and backgrounds drawn in JavaScript through VideoGl.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const {
  addon, specJson, toneBlock, pushSeconds, uniqueId, tempFolder, decodedFrame, centrePixel, assertNearColour,
  clearedGl,
} = require('./video_fixtures.js');

// An attached export of the description with a JavaScript sink that counts frames, or an MP4 file.
function attached({ spec = specJson(), output, maxQueuedBlocks, sink } = {}) {
  const id = uniqueId('export');
  const counts = { frames: 0, audio: 0 };
  const options = { specJson: spec, sampleRate: 48000 };
  if (output !== undefined) options.output = output;
  if (maxQueuedBlocks !== undefined) options.maxQueuedBlocks = maxQueuedBlocks;
  if (output === undefined || sink !== undefined) {
    options.sink = sink || { onFrame() { counts.frames += 1; }, onAudio(frames) { counts.audio += frames; } };
  }
  const feed = addon.createVideoExport(id, options);
  return { feed, exported: addon.attachVideoExport(id, 0), counts };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the run did not fail');
}

test('run gives a promise of the end; a second run throws and leaves the first alone', async () => {
  const { feed, exported, counts } = attached();
  const done = exported.run();
  assert.ok(done instanceof Promise);
  assert.throws(() => exported.run(), { name: 'Error', message: 'video export: run() was called twice' });
  pushSeconds(feed, 1);
  assert.strictEqual(await done, true);
  assert.strictEqual(counts.frames, 30);
  const progress = exported.progress();
  assert.strictEqual(progress.framesDrawn, 30);
  assert.strictEqual(progress.blocksDone, 10);
  assert.ok(progress.drawMs > 0 && progress.readbackMs > 0, JSON.stringify(progress));
  assert.throws(() => exported.run(), { message: 'video export: run() was called twice' });
});

test('cancel and fail end a run with their texts', async (t) => {
  const cases = [
    { name: 'cancel', stop: (exported) => exported.cancel(), message: 'video export: cancelled' },
    { name: 'fail without a text', stop: (exported) => exported.fail(),
      message: 'video export: the video export failed' },
    { name: 'fail with a text', stop: (exported) => exported.fail('the user stopped it'),
      message: 'video export: the user stopped it' },
    { name: 'fail with a number', stop: (exported) => exported.fail(42), message: 'video export: 42' },
    { name: 'fail with undefined', stop: (exported) => exported.fail(undefined), message: 'video export: undefined' },
  ];
  for (const { name, stop, message } of cases) {
    await t.test(name, async () => {
      const { feed, exported } = attached();
      const done = exported.run();
      assert.strictEqual(feed.pushAudio(toneBlock(4800), 0), true);
      // The export now waits for more audio.
      await new Promise((resolve) => setTimeout(resolve, 100));
      stop(exported);
      assert.strictEqual((await rejection(done)).message, message);
      assert.strictEqual(feed.pushAudio(toneBlock(4800), 1), false);
      // Once ended, neither changes the end.
      exported.fail('later');
      exported.cancel();
    });
  }
});

test('fail before run: the run ends at once with the text', async () => {
  const output = path.join(tempFolder(), 'failed.mp4');
  const { feed, exported } = attached({ output });
  exported.fail('not wanted');
  assert.strictEqual(feed.pushAudio(toneBlock(480), 0), false);
  assert.strictEqual((await rejection(exported.run())).message, 'video export: not wanted');
  assert.deepStrictEqual(fs.readdirSync(path.dirname(output)), [], 'the partial file is gone');
});

test('a background drawn in JavaScript reaches the MP4 with its frames and scenes', async () => {
  const output = path.join(tempFolder(), 'drawn.mp4');
  const { feed, exported } = attached({ spec: specJson({ background: 'mine' }), output });
  const red = clearedGl(exported, [255, 0, 0]);
  const seen = [];
  const layer = {
    draw(frame, scene) {
      seen.push({ frame, scene, self: this });
      return red.fill();
    },
  };
  exported.setBackground('mine', layer);
  const done = exported.run();
  pushSeconds(feed, 1);
  assert.strictEqual(await done, true);
  assert.strictEqual(seen.length, 30);
  assert.deepStrictEqual(seen.map(({ frame }) => frame.index), [...Array(30).keys()]);
  for (const { frame, scene, self } of seen) {
    assert.strictEqual(self, layer);
    assert.deepStrictEqual(Object.keys(frame),
      ['index', 'seconds', 'beat', 'frameMs', 'fps', 'hasAudio', 'timeBytesLeft', 'timeBytesRight']);
    assert.strictEqual(frame.fps, 30);
    assert.strictEqual(frame.frameMs, 1000 / 30);
    assert.strictEqual(frame.hasAudio, true);
    assert.ok(frame.timeBytesLeft instanceof Uint8Array && frame.timeBytesLeft.length === 1024);
    assert.ok(frame.timeBytesRight instanceof Uint8Array && frame.timeBytesRight.length === 1024);
    assert.deepStrictEqual(scene, { settingsKey: 'a', background: 'mine', animationStyle: 0,
      animationCycleLength: 0, trackKey: 't1', outgoing: false, first: scene.first });
    assert.deepStrictEqual(Object.keys(scene),
      ['settingsKey', 'background', 'animationStyle', 'animationCycleLength', 'trackKey', 'outgoing', 'first']);
  }
  assert.strictEqual(seen[15].frame.seconds, 0.5);
  assert.ok(Math.abs(seen[15].frame.beat - 1) < 1e-9, `beat ${seen[15].frame.beat}`);
  // The tone moves the time-domain bytes away from silence's 128.
  assert.ok(seen[15].frame.timeBytesLeft.some((value) => value !== 128));
  assertNearColour(assert, centrePixel(decodedFrame(output, 15), 64, 36), [255, 0, 0], 6, 'frame 15');
});

test('a draw that gives no picture leaves the frame black and the export goes on', async () => {
  const output = path.join(tempFolder(), 'nothing.mp4');
  const { feed, exported } = attached({ spec: specJson({ background: 'mine' }), output });
  let calls = 0;
  exported.setBackground('mine', { draw() { calls += 1; return calls % 2 === 0 ? null : undefined; } });
  const done = exported.run();
  pushSeconds(feed, 0.5);
  assert.strictEqual(await done, true);
  assert.strictEqual(calls, 15);
  assertNearColour(assert, centrePixel(decodedFrame(output, 7), 64, 36), [0, 0, 0], 4, 'frame 7');
});

test('a failing background ends the export with its text', async (t) => {
  const cases = [
    { name: 'draw throws', layer: { draw() { throw new Error('the paint ran out'); } },
      message: 'video export: the paint ran out' },
    { name: 'draw gives another object', layer: { draw() { return { glClear() {} }; } },
      message: "video export: the 'mine' background's draw gave something other than a VideoGl" },
    { name: 'no draw method', layer: { paint() {} },
      message: "video export: the 'mine' background's JS layer has no draw method" },
  ];
  for (const { name, layer, message } of cases) {
    await t.test(name, async () => {
      const output = path.join(tempFolder(), 'failing.mp4');
      const { feed, exported } = attached({ spec: specJson({ background: 'mine' }), output });
      exported.setBackground('mine', layer);
      const done = exported.run();
      pushSeconds(feed, 0.5);
      assert.strictEqual((await rejection(done)).message, message);
      assert.deepStrictEqual(fs.readdirSync(path.dirname(output)), []);
    });
  }
});

test('setBackground twice under one name: only the second layer draws', async () => {
  const { feed, exported } = attached({ spec: specJson({ background: 'mine' }) });
  const calls = { first: 0, second: 0 };
  exported.setBackground('mine', { draw() { calls.first += 1; } });
  exported.setBackground('mine', { draw() { calls.second += 1; } });
  // Another name is not the record's background: never drawn.
  exported.setBackground('minE', { draw() { calls.first += 100; } });
  const done = exported.run();
  pushSeconds(feed, 0.5);
  assert.strictEqual(await done, true);
  assert.deepStrictEqual(calls, { first: 0, second: 15 });
  for (const layer of [undefined, 5, 'layer', null]) {
    assert.throws(() => exported.setBackground('mine', layer), { name: 'TypeError' });
  }
});

test('the export context: a handle VideoGl shares, failing with the driver\'s text where GL cannot load', () => {
  const { exported } = attached();
  const handle = exported.context();
  assert.strictEqual(typeof handle, 'object');
  const gl = new addon.VideoGl({ shareWith: handle, width: 2, height: 2 });
  assert.match(gl.description(), /^EGL \(/);
  exported.cancel();

  const folder = tempFolder();
  for (const library of ['libGLESv2.so.2', 'libEGL.so.1']) {
    fs.writeFileSync(path.join(folder, library), 'not a library');
  }
  const id = uniqueId('no gl');
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: 48000, sink: {} });
  const broken = addon.attachVideoExport(id, 0, { angleDirectory: folder });
  let first;
  assert.throws(() => broken.context(), (error) => {
    first = error.message;
    return error.constructor === Error && error.message.startsWith('video export: can\'t load ');
  });
  // A later call tries again and fails the same way.
  assert.throws(() => broken.context(), { message: first });
  broken.cancel();
  assert.strictEqual(feed.pushAudio(toneBlock(480), 0), false);
});

test('pushAudio on the JavaScript thread runs the export\'s JavaScript while the queue is full', async () => {
  const { feed, exported, counts } = attached({ maxQueuedBlocks: 2 });
  const done = exported.run();
  const results = [];
  for (let pushed = 0; pushed < 48000; pushed += 1600) results.push(feed.pushAudio(toneBlock(1600, pushed), 0));
  feed.endOfAudio();
  assert.deepStrictEqual(results, Array(30).fill(true));
  assert.strictEqual(await done, true);
  assert.strictEqual(counts.frames, 30);
  assert.strictEqual(counts.audio, 48000);
});

test('a sink that detaches the pushed array while pushAudio waits does not change the queued audio', async () => {
  let current = null;
  let audio = 0;
  const sink = {
    onAudio(frames) {
      audio += frames;
      // Transferring the buffer detaches the array that pushAudio is waiting with.
      if (current !== null && current.length > 0) structuredClone(current.buffer, { transfer: [current.buffer] });
    },
  };
  const { feed, exported } = attached({ maxQueuedBlocks: 1, sink });
  const done = exported.run();
  let pushedFrames = 0;
  for (let block = 0; block < 20; ++block) {
    current = toneBlock(2400, block * 2400);
    const frames = current.length / 2;
    assert.strictEqual(feed.pushAudio(current, block), true);
    pushedFrames += frames;
  }
  feed.endOfAudio();
  assert.strictEqual(await done, true);
  assert.strictEqual(audio, pushedFrames);
});

test('the context asked for just after run is shared with the video thread, not taken from it', async () => {
  for (let round = 0; round < 5; ++round) {
    const { feed, exported, counts } = attached({ spec: specJson({ background: 'mine' }) });
    const done = exported.run();
    const green = clearedGl(exported, [0, 255, 0]);
    exported.setBackground('mine', { draw: () => green.fill() });
    pushSeconds(feed, 0.2);
    assert.strictEqual(await done, true);
    assert.strictEqual(counts.frames, 6);
  }
});

test('a VideoExport that goes away lets go of its layers, though its feed keeps the export', async () => {
  require('node:v8').setFlagsFromString('--expose-gc');
  const gc = require('node:vm').runInNewContext('gc');
  const id = uniqueId('collected');
  const feed = addon.createVideoExport(id, { specJson: specJson({ background: 'mine' }), sampleRate: 48000, sink: {} });
  const weak = (() => {
    const exported = addon.attachVideoExport(id, 0);
    const layer = { draw() {} };
    exported.setBackground('mine', layer);
    return { exported: new WeakRef(exported), layer: new WeakRef(layer) };
  })();
  // No deref() in the loop: it would keep the object alive for the rest of its job.
  for (let round = 0; round < 20; ++round) {
    gc();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.strictEqual(weak.exported.deref(), undefined);
  assert.strictEqual(weak.layer.deref(), undefined);
  assert.strictEqual(feed.pushAudio(toneBlock(480), 0), true);
});

test('two exports with JavaScript sinks and backgrounds run at once on one thread, pushed in turn', async () => {
  const exports = [0, 1].map(() => {
    const made = attached({ spec: specJson({ background: 'mine' }), maxQueuedBlocks: 2 });
    made.draws = 0;
    made.exported.setBackground('mine', { draw: () => { made.draws += 1; } });
    made.done = made.exported.run();
    return made;
  });
  for (let pushed = 0; pushed < 48000; pushed += 1600) {
    for (const { feed } of exports) {
      assert.strictEqual(feed.pushAudio(toneBlock(1600, pushed), pushed / 24000), true);
    }
  }
  for (const { feed } of exports) feed.endOfAudio();
  for (const made of exports) {
    assert.strictEqual(await made.done, true);
    assert.strictEqual(made.counts.frames, 30);
    assert.strictEqual(made.counts.audio, 48000);
    assert.strictEqual(made.draws, 30);
  }
});

test('a picture drawn in JavaScript at another size is scaled to the frame', async () => {
  const output = path.join(tempFolder(), 'scaled.mp4');
  const { feed, exported } = attached({ spec: specJson({ background: 'mine' }), output });
  const small = clearedGl(exported, [0, 255, 0], 16, 9);
  exported.setBackground('mine', { draw() { return small.fill(); } });
  const done = exported.run();
  pushSeconds(feed, 0.5);
  assert.strictEqual(await done, true);
  const frame = decodedFrame(output, 7);
  assertNearColour(assert, centrePixel(frame, 64, 36), [0, 255, 0], 6, 'the centre');
  // The corners too: the small picture covers the whole frame.
  assertNearColour(assert, [frame[0], frame[1], frame[2]], [0, 255, 0], 12, 'the top left corner');
});

test('audio whose frames all lie outside every record fails the export at its end', async () => {
  const spec = JSON.parse(specJson());
  // The only track and its record start at beat 100; half a second of audio reaches beat 1.
  spec.tracks[0].startBeat = 100;
  spec.timeline[0].startBeat = 100;
  const { feed, exported } = attached({ spec: JSON.stringify(spec) });
  const done = exported.run();
  pushSeconds(feed, 0.5);
  const error = await rejection(done);
  assert.match(error.message, /^video export: no frame of the video had a record to draw \(1 timeline entries, 1 records, 1 tracks, beats 0\.0+ to 0\.9\d+\)$/);
});

test('VideoExport is only made by attachVideoExport', () => {
  const { feed, exported } = attached();
  const VideoExport = exported.constructor;
  assert.strictEqual(VideoExport.name, 'VideoExport');
  // The export's context handle is a native handle too, but of another kind.
  for (const args of [[], [{}], [42], [feed], [exported.context()]]) {
    assert.throws(() => new VideoExport(...args),
      { name: 'TypeError', message: 'VideoExport is made by attachVideoExport' }, `arguments ${args.length}`);
  }
  feed.endOfAudio();
});

test('wakes posted while one is on its way give one pump: the tasks a waiting pushAudio ran post none', async () => {
  const asyncHooks = require('node:async_hooks');
  const pumps = new Set();
  let dispatches = 0;
  // Each message of the export's thread-safe function runs in a callback scope of its own resource.
  const hook = asyncHooks.createHook({
    init(id, type) { if (type === 'tso video export') pumps.add(id); },
    before(id) { if (pumps.has(id)) dispatches += 1; },
  }).enable();
  let inPumps = 0;
  let tasks = 0;
  const task = () => {
    tasks += 1;
    if (pumps.has(asyncHooks.executionAsyncId())) inPumps += 1;
  };
  const { feed, exported } = attached({ maxQueuedBlocks: 1, sink: { onFrame: task, onAudio: task } });
  try {
    const done = exported.run();
    assert.strictEqual(pumps.size, 1);
    // The thread stays in this loop: the first task's wake is pending throughout, and every task
    // queued meanwhile is run by the waiting pushAudio.
    for (let pushed = 0; pushed < 48000; pushed += 1600) feed.pushAudio(toneBlock(1600, pushed), 0);
    const inLoop = tasks;
    feed.endOfAudio();
    assert.strictEqual(await done, true);
    assert.ok(inLoop >= 2, `only ${inLoop} tasks ran while the loop pushed`);
    // Without coalescing every task would have posted a wake of its own.
    const wakes = dispatches - 1; // the last message is the end
    assert.ok(wakes >= 1 && wakes <= inPumps + 1,
      `${wakes} wake messages for ${tasks} tasks, ${inPumps} of them run by a pump, ${inLoop} in the loop`);
  } finally {
    feed.endOfAudio(); // an export left waiting for audio would keep the process alive
    hook.disable();
  }
});

test('both layers given under one name stay referenced until the export ends, then neither is', async () => {
  require('node:v8').setFlagsFromString('--expose-gc');
  const gc = require('node:vm').runInNewContext('gc');
  const collected = [];
  const registry = new FinalizationRegistry((name) => collected.push(name));
  const collect = async () => {
    for (let round = 0; round < 20; ++round) {
      gc();
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  };
  const { feed, exported } = attached({ spec: specJson({ background: 'mine' }) });
  let draws = 0;
  (() => {
    const first = { draw() { assert.fail('the replaced layer drew'); } };
    const second = { draw() { draws += 1; } };
    exported.setBackground('mine', first);
    exported.setBackground('mine', second);
    registry.register(first, 'first');
    registry.register(second, 'second');
  })();
  const done = exported.run();
  try {
    for (let pushed = 0; pushed < 4800; pushed += 1600) {
      assert.strictEqual(feed.pushAudio(toneBlock(1600, pushed), pushed / 24000), true);
    }
    // The export runs and waits for more audio.
    await collect();
    assert.deepStrictEqual(collected, [], 'a layer was let go while the export ran');
    pushSeconds(feed, 0.1);
  } finally {
    // An export left waiting for audio would keep the process alive.
    feed.endOfAudio();
  }
  assert.strictEqual(await done, true);
  assert.ok(draws > 0);
  // The VideoExport is still held (used below): its end alone lets the layers go.
  await collect();
  assert.deepStrictEqual(collected.sort(), ['first', 'second']);
  assert.strictEqual(typeof exported.progress().framesDrawn, 'number');
});
