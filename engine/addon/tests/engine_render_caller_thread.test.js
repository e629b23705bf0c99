'use strict';
// In 'caller' mode without the effects library a render has no work for the application's
// JavaScript thread: that thread keeps running while the render runs, takes its events as they come,
// acknowledges its blocks, and can cancel or close it. Each render runs in a node process of its own,
// whose timer writes a line every 50 ms: a process that writes nothing for HELD_MS has its
// JavaScript thread held, and is ended.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');

const folder = fixtureFolder('tso-engine-render-caller-thread');
const HELD_MS = 10000;
// The largest gap between two turns of the timer while a render runs (it ticks every 50 ms).
const TIMER_GAP_MS = 1000;

const tone = (name, seconds) => folder.generate(name, `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
  ['-ac', '2', '-c:a', 'pcm_s16le']);
// 30 s at the track's own 120 BPM: streamed renders of about 650 blocks.
const short = { source: tone('short.wav', 30), beats: 60, mixBpm: -1 };
// 160 s stretched to 126 BPM: about 320 beats, whose file render takes some 18 s here and sends a
// renderProgress for a beat at most every 50 ms: about 300 events, more than the application's
// queue of 256 and the relay's 16 slots hold. A render that kept the application's thread until its
// end could never end: the relay would wait for the queue, and the render for the relay.
const long = { source: tone('long.wav', 160), beats: 320, mixBpm: 126 };

// The child: renders CONFIG.render of the mix, acknowledges every block when the render has a
// window, cancels (CONFIG.cancelAt) or closes (CONFIG.closeAt) at the first event of that type, and
// writes one JSON line at the end with what it saw: the result, the events by type, the blocks'
// sequence and a hash of their samples, and the longest time the timer waited while the render ran.
const child = `
const crypto = require('node:crypto');
const addon = require(process.env.ADDON);
const { MixRecords } = require(process.env.MIX_RECORDS);
const config = JSON.parse(process.env.CONFIG);
const mix = new MixRecords();
mix.addAudio('a0', config.source, { beats: config.beats });
mix.addMixTrack('m0', 'a0', { endCue: config.beats - 1, mixBpm: config.mixBpm });
const write = (object) => process.stdout.write(JSON.stringify(object) + '\\n');
const ticks = [];
const timer = setInterval(() => {
  ticks.push(Date.now());
  write({ tick: ticks.length });
}, 50);
const types = {};
const hash = crypto.createHash('sha256');
let inOrder = true;
let blocks = 0;
let frames = 0;
let postedAt = 0;
let closeMs;
let afterClose = 0;
let closed = false;
const longestWait = (end) => {
  let longest = 0;
  let last = postedAt;
  for (const at of ticks.filter((t) => t > postedAt && t <= end).concat([end])) {
    longest = Math.max(longest, at - last);
    last = at;
  }
  return longest;
};
let finished = false;
const finish = (result) => {
  if (finished) return;
  finished = true;
  const end = Date.now();
  clearInterval(timer);
  if (!closed) engine.close();
  write({ result, types, blocks, frames, inOrder, digest: hash.digest('hex'), closeMs, afterClose,
    longestWait: longestWait(end), ms: end - postedAt });
};
const engine = addon.createEngine({ messageThread: config.messageThread }, (text, buffer) => {
  const event = JSON.parse(text);
  if (closed) {
    afterClose += 1;
    return;
  }
  types[event.type] = (types[event.type] || 0) + 1;
  if (event.type === 'recordsApplied') {
    postedAt = Date.now();
    engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1, ...config.render }));
  }
  if (event.type === 'error') finish({ error: event });
  if (event.type === 'renderBlock') {
    if (event.seq !== blocks) inOrder = false;
    blocks += 1;
    frames += event.frames;
    hash.update(Buffer.from(buffer));
    if (config.render.window !== undefined) engine.post(JSON.stringify({ type: 'renderAck', id: 'r', seq: event.seq }));
  }
  if (event.type === config.cancelAt && types[event.type] === 1) {
    engine.post(JSON.stringify({ type: 'cancel', id: 'r' }));
  }
  if (event.type === config.closeAt && types[event.type] === 1) {
    const start = process.hrtime.bigint();
    engine.close();
    closeMs = Number(process.hrtime.bigint() - start) / 1e6;
    closed = true;
    // Whatever the engine still had for the application stays with it.
    setTimeout(() => finish(null), 300);
  }
  if (event.type === 'renderResult') finish(event);
});
engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'test' }));
engine.post(mix.loadProject(1, 1));
`;

// Runs one render in a child; { held } when its JavaScript thread wrote nothing for HELD_MS.
function renderInChild(config) {
  return new Promise((resolve) => {
    const childProcess = spawn(process.execPath, ['-e', child], {
      env: {
        ...process.env,
        ADDON: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'),
        MIX_RECORDS: require.resolve('../../../testing/node-fixtures/mix_records.js'),
        CONFIG: JSON.stringify(config),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let held = false;
    let watchdog;
    const watch = () => {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => {
        held = true;
        childProcess.kill('SIGKILL');
      }, HELD_MS);
    };
    watch();
    childProcess.stdout.on('data', (chunk) => {
      stdout += chunk;
      watch();
    });
    childProcess.stderr.on('data', (chunk) => { stderr += chunk; });
    childProcess.on('close', (status, signal) => {
      clearTimeout(watchdog);
      // A child ended part way may leave half a line.
      const lines = stdout.split('\n').flatMap((text) => {
        try {
          return [JSON.parse(text)];
        } catch {
          return [];
        }
      });
      const last = lines.filter((line) => line.tick === undefined).pop();
      resolve({ held, status, signal, stderr, ...last });
    });
  });
}

const outputOf = (name) => ({ path: folder.path(name), format: 'wav' });
const rows = [
  { name: 'a streamed render of 30 s', config: { ...short, render: {} } },
  { name: 'a streamed render of 30 s under a window of 4', config: { ...short, render: { window: 4 } } },
  { name: 'a file render of 152 s stretched to 126 BPM', config: { ...long, render: { output: outputOf('mix.wav') } } },
  { name: 'a streamed render under a window, cancelled at its first block',
    config: { ...long, render: { window: 4 }, cancelAt: 'renderBlock' } },
  { name: 'a file render cancelled at its first progress',
    config: { ...long, render: { output: outputOf('cancelled.wav') }, cancelAt: 'renderProgress' } },
  { name: 'a file render closed at its first progress',
    config: { ...long, render: { output: outputOf('closed.wav') }, closeAt: 'renderProgress' } },
];

test('in caller mode without effects a render leaves the application\'s thread free', { timeout: 300000 },
  async (t) => {
    const [reference, ...runs] = await Promise.all([
      renderInChild({ ...short, messageThread: 'render', render: {} }),
      ...rows.map((row) => renderInChild({ ...row.config, messageThread: 'caller' })),
    ]);
    assert.strictEqual(reference.result.status, 'done', JSON.stringify(reference));
    const failures = [];
    rows.forEach((row, i) => {
      const run = runs[i];
      const { name, config } = row;
      try {
        assert.ok(!run.held, `the application's thread ran nothing for ${HELD_MS} ms`);
        assert.strictEqual(run.status, 0, `${run.signal || ''} ${run.stderr.slice(-2000)}`);
        t.diagnostic(`${name}: ${run.ms} ms, events ${JSON.stringify(run.types)}, the timer waited at most ${
          run.longestWait} ms`);
        assert.ok(run.longestWait < TIMER_GAP_MS, `the timer waited ${run.longestWait} ms`);
        if (config.closeAt) {
          assert.strictEqual(run.result, null, JSON.stringify(run.result));
          assert.ok(run.closeMs < 10000, `close took ${run.closeMs} ms`);
          assert.strictEqual(run.afterClose, 0, 'events after close');
        }
        // A file render that did not end leaves neither its file nor its temporary one behind.
        if ((config.closeAt || config.cancelAt) && config.render.output) {
          const target = path.basename(config.render.output.path);
          assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((file) => file.includes(target)), []);
        }
        if (config.closeAt) return;
        const { result } = run;
        if (config.cancelAt) {
          assert.deepStrictEqual(result, { type: 'renderResult', id: 'r', status: 'cancelled' });
          return;
        }
        assert.strictEqual(result.status, 'done', JSON.stringify(result));
        if (config.render.output) {
          // The file holds what the report says was written.
          const stream = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-print_format', 'json',
            config.render.output.path]).toString()).streams[0];
          assert.strictEqual(Number(stream.duration_ts), result.report.writtenFrames);
          return;
        }
        // The blocks came in order, every one, and sample for sample as in 'render' mode.
        assert.ok(run.inOrder, 'blocks out of order');
        assert.strictEqual(run.blocks, run.types.renderBlock);
        assert.strictEqual(run.frames, result.report.writtenFrames);
        assert.strictEqual(run.digest, reference.digest, 'the samples differ from those of render mode');
      } catch (error) {
        failures.push(`${name}: ${error.message} (events ${JSON.stringify(run.types)})`);
      }
    });
    assert.deepStrictEqual(failures, []);
  });
