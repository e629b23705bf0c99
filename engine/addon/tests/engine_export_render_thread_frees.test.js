'use strict';
// An export frees nothing on a thread "tso.render" from its renderStarted event to its renderResult
// event, as the application sees them. Before the render, the effects library makes the lanes the
// notes play on and the fast equaliser its plans. From block to block, the feed's loading and
// unloading of sources hands what it lets go of (the readers, planes and cached channels of sources
// whose reading ended) to a thread of its own, the bookkeeping of the feed's reads and notes and the
// statistics of the sources that the feed reads every beat keep their room, and the events handed to
// the application (renderBlock and renderProgress) are written into the kept slots of a relay whose
// own thread makes and sends them. The synth's render turns and recorded blocks, the stream cache they
// read, the effects hosts of the export (the timing host over the effects library's C table) with the
// library's queued batches and jobs, the lane steps' control updates, the latency trim's held blocks,
// the beat play times, the per-beat host step and its wait for the message thread free nothing either.
// Nor do exports of compressed sources, which the feed streams in chunks that it mirrors into the
// synth's cache and releases again, nor those of stretched clips, whose conversations the feed plans,
// submits, puts and abandons beat by beat, nor sources whose keys are too long to live inside the key
// string. After the last block, the export's holdings (the synth session, the feed, the schedule) are
// freed on another thread, the lent effects host is given back without freeing, the message-thread
// call's state goes the same way, and the result is made and sent by the relay's thread (as
// renderStarted is) while the session's render thread waits, until the next render or the stop, to
// free what it held. Nor does the render thread start a thread: those that the effects library's
// lane work runs on (its job slots, queue and lane pool) are there before it posts to them. Each
// export streams its blocks to the application under a window of acknowledgements, in a node process
// of its own under the preloaded counter. The counter is first shown to count frees and a thread
// start planted on a thread of that name.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { runCounted, describeReleases } = require('../../../testing/thread-allocations/counted_child.js');
const { effectsAssets } = require('./render_thread_mix.js');

const folder = fixtureFolder('tso-export-render-thread-frees');
const toneSource = 'sine=frequency=440:sample_rate=44100:duration=30';
const tone = folder.generate('tone.wav', toneSource, ['-ac', '2', '-c:a', 'pcm_s16le']);
// Compressed sources, which the feed streams in chunks instead of reading in place.
const toneMp3 = folder.generate('tone.mp3', toneSource, ['-ac', '2', '-c:a', 'libmp3lame', '-b:a', '192k']);
const toneFlac = folder.generate('tone.flac', toneSource, ['-ac', '2', '-c:a', 'flac']);
const assets = effectsAssets(folder);

// The export of the mix has about 1,045 blocks (about 1,000 with its clips stretched to 126 BPM),
// streamed under a window of WINDOW unacknowledged blocks.
const WINDOW = 8;

// A child that exports the mix as a stream and prints what the counter saw on "tso.render" from
// renderStarted to renderResult, and then what it saw of a planted set of allocator calls there.
// CONFIG: messageThread, effects, options (the render's), files (the tracks' files), keyPrefix and
// mixBpm (as fourTrackMix takes them).
const exportChild = `
const path = require('node:path');
const { fourTrackMix } = require(process.env.RENDER_THREAD_MIX);
const counter = require(process.env.THREAD_ALLOCATIONS);
const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const config = JSON.parse(process.env.CONFIG);
const options = { messageThread: config.messageThread };
if (config.effects) options.effects = { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.ASSETS };
let counted;
let started = false;
let blocks = 0;
const failures = [];
const engine = addon.createEngine(options, (text) => {
  const event = JSON.parse(text);
  if (event.type === 'recordsApplied') {
    engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1, window: ${WINDOW},
      ...(config.options ? { options: config.options } : {}) }));
  }
  if (event.type === 'error') failures.push(event);
  if (event.type === 'renderStarted') {
    started = true;
    counter.start('tso.render');
  }
  if (event.type === 'renderBlock') {
    blocks += 1;
    engine.post(JSON.stringify({ type: 'renderAck', id: 'r', seq: event.seq }));
  }
  if (event.type === 'renderResult') {
    if (started) counted = counter.stop();
    setImmediate(() => {
      // With the engine's threads gone, the planted calls are the only ones of that name.
      engine.close();
      counter.start('tso.render');
      const planted = counter.plant('tso.render');
      const plantedCounted = counter.stop();
      counter.start('tso.render');
      const plantedStart = counter.plantThreadStart('tso.render');
      const plantedStartCounted = counter.stop();
      console.log(JSON.stringify({ status: event.status, error: event.error, blocks, failures, counted, planted,
        plantedCounted, plantedStart, plantedStartCounted }));
    });
  }
});
engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'test' }));
engine.post(fourTrackMix(config.files, config.effects, config).mix.loadProject(1, 1));
`;

function exportCounted(config) {
  return runCounted(exportChild, {
    CONFIG: JSON.stringify({ files: [tone], ...config }), ASSETS: assets, HOME: assets,
    RENDER_THREAD_MIX: require.resolve('./render_thread_mix.js'),
  }, 600000);
}

// Under a sanitizer a thread starts with a few frees of the sanitizer's own, before its first
// instruction of ours and under the name of the thread that made it: a stack of nothing but the
// sanitizer's runtime, the C library and the counter is that start, not a free of the render.
const sanitizerStart = (stack) => process.env.TSO_SANITIZE !== undefined &&
  stack.frames.every((frame) => /libclang_rt\.|\/libc\.so|tso_thread_allocations/.test(frame));

const renders = [
  { name: 'an export in caller mode with the effects library', messageThread: 'caller', effects: true },
  { name: 'an export in render mode with the effects library', messageThread: 'render', effects: true },
  { name: 'an export in render mode without the library', messageThread: 'render', effects: false },
  // With no effects work for the application's thread, the whole export runs on the session's.
  { name: 'an export in caller mode without the library', messageThread: 'caller', effects: false },
  // Without plug-ins the export does not borrow the live host: it makes one of its own, which goes
  // with the export, destroyed off the render threads ('render' mode) or on the application's.
  { name: 'an export on a host of its own in render mode', messageThread: 'render', effects: true,
    options: { disableVst: true } },
  { name: 'an export on a host of its own in caller mode', messageThread: 'caller', effects: true,
    options: { disableVst: true } },
  // Keys over 15 characters live outside the string itself: a copy of one allocates.
  { name: 'an export of streamed MP3 and FLAC sources with long keys and the effects library', messageThread: 'render',
    effects: true, files: [toneMp3, toneFlac], keyPrefix: 'streamed-source-key-' },
  { name: 'an export of streamed sources with long keys in caller mode with the effects library', messageThread: 'caller',
    effects: true, files: [toneFlac, toneMp3], keyPrefix: 'streamed-source-key-' },
  { name: 'an export of clips stretched to 126 BPM with long keys and the effects library', messageThread: 'render',
    effects: true, files: [tone], keyPrefix: 'stretched-source-key-', mixBpm: 126 },
  { name: 'an export of stretched streamed clips with long keys in caller mode with the effects library',
    messageThread: 'caller', effects: true, files: [toneMp3, tone], keyPrefix: 'stretched-source-key-', mixBpm: 126 },
];

test('an export\'s render thread frees nothing and starts no thread from renderStarted to renderResult', async (t) => {
  // The exports run at once: each counts only its own process.
  const runs = await Promise.all(renders.map((row) => exportCounted(row)));
  const freeing = [];
  const starting = [];
  renders.forEach((row, i) => {
    const run = runs[i];
    assert.strictEqual(run.status, 0, `${row.name}: ${run.signal || ''} ${run.stderr.slice(-3000)}`);
    const { status, error, blocks, failures, counted, planted, plantedCounted, plantedStart, plantedStartCounted } =
      run.result;
    assert.strictEqual(status, 'done', `${row.name}: ${error}`);
    assert.deepStrictEqual(failures, [], row.name);
    assert.ok(blocks > 900, `${row.name}: ${blocks} blocks`);
    assert.ok(counted, `${row.name}: renderStarted came before renderResult`);

    // The planted frees on a thread of that name are all counted there, in the same process.
    const plantedThreads = plantedCounted.filter((thread) => thread.name === 'tso.render');
    assert.ok(planted.releases > 0, row.name);
    assert.strictEqual(plantedThreads.reduce((sum, thread) => sum + thread.releases, 0), planted.releases, row.name);
    // And so is the planted thread start.
    const plantedStarts = plantedStartCounted.filter((thread) => thread.name === 'tso.render')
      .reduce((sum, thread) => sum + thread.threadStarts, 0);
    assert.deepStrictEqual([plantedStart.threadStarts, plantedStarts], [1, 1], row.name);

    const render = counted.filter((thread) => thread.name === 'tso.render').map((thread) => {
      const starting = thread.releaseStacks.filter(sanitizerStart);
      return { ...thread, releaseStacks: thread.releaseStacks.filter((stack) => !sanitizerStart(stack)),
        releases: thread.releases - starting.reduce((sum, stack) => sum + stack.calls, 0) };
    });
    // The counter watched the thread in the window.
    assert.ok(render.length > 0, row.name);
    const releases = render.reduce((sum, thread) => sum + thread.releases, 0);
    const allocations = render.reduce((sum, thread) => sum + thread.allocations, 0);
    t.diagnostic(`${row.name}: ${allocations} allocations, ${releases} releases`);
    if (releases > 0) freeing.push(`${row.name}:\n${describeReleases(render)}`);
    const started = counted.filter((thread) => thread.name === 'tso.render' && thread.threadStarts > 0);
    if (started.length > 0) starting.push(`${row.name}:\n${describeReleases(started, 'threadStartStacks')}`);
  });
  assert.deepStrictEqual(freeing, []);
  assert.deepStrictEqual(starting, []);
});
