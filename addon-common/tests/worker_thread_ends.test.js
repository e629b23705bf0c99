'use strict';
// Every add-on loaded and used in worker threads that end, again and again, each add-on in a process
// of its own: threads that end on their own and threads terminated at once or while their calls run
// must leave the process running. And a call whose callback ends its worker thread, then throws,
// leaves the process running too.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { runWatchedChild } = require('../../testing/node-fixtures/watched_child.js');

const outDir = process.env.TSO_OUT_DIR;
const probePath = path.join(process.env.TSO_TEST_DIR, 'addon_common_probe.node');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-thread-ends-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

const tone = path.join(folder, 'tone.wav');
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=3',
  '-ac', '2', '-c:a', 'pcm_s16le', tone]);
const quoted = JSON.stringify;

// What a thread does with each add-on (`addon`) after loading it: calls that start work on other
// threads, left running when the thread ends. An add-on not listed is loaded only.
const uses = {
  'trackdecode.node': `for (const name of ['getAudioDuration', 'getAudioInformation', 'decodeAudioData', 'getAudioHash',
      'getAudioFingerprint']) Promise.resolve(addon[name](${quoted(tone)})).catch(() => {});`,
  'tessaro-harmonize.node': `addon.harmonizeAsync({ timeLimit: 300, threads: 3 }, [{ id: 'a', bpm: 120, key: 0 },
      { id: 'b', bpm: 122, key: 7 }, { id: 'c', bpm: 124, key: 2 }], () => {});`,
  'tessaro-export.node': `addon.rekordbox.generateAnlzDocs(${quoted(tone)});`,
  'shmlink.node': `const handle = addon.createSharedMemory('Local\\\\tso-thread-ends-' + process.pid + '-' + Math.random(), 4096);
      addon.mapSharedMemory(handle, 4096);
      addon.setFloatArrayAsync(handle, new Float32Array(64), 0).catch(() => {});
      addon.getFloatArrayAsync(handle, 0, 64).catch(() => {});`,
  'drivetools.node': `addon.getDrives().catch(() => {}); addon.getDriveInfo('/').catch(() => {});`,
  'stemworks.node': `new addon.AudioSeparator().getCacheStatus();`,
  'fxrack.node': `new addon.Fxrack().processAudio(0, new Float32Array(2048), new Float32Array(2048),
      { bpm: 120, timeInSamples: 0, beatPosition: 0, trackLoudness: 0, trackUuid: 0 });
      Promise.resolve(addon.decodeFullAudio(${quoted(tone)})).catch(() => {});`,
  'tso_audio_engine.node': `const engine = addon.createEngine({}, () => {});
      engine.post('{"type":"hello","protocol":{"min":2,"max":2},"appVersion":"1"}');
      setTimeout(() => engine.close(), 30);`,
  'beatport-bridge.node': `addon.BeatportClient.testLog();`,
  'tessaro-inference.node': `const worker = new addon.Worker({ workerBinary: ${quoted(path.join(outDir, 'Tessaro Analyzer'))},
      sessionId: 'thread-ends-' + process.pid + '-' + Math.random().toString(36).slice(2) });
      worker.analyze(${quoted(tone)}, ['fingerprint'], { onProgress: () => {}, onResult: () => {} })
        .then(() => worker.shutdown(), () => worker.shutdown());`,
};

// Threads one after the other: `natural` rounds that end on their own, then rounds terminated
// 0 to 100 ms after they start, which lands in the loading of the add-on or in its calls.
function rounds(body, natural, terminated) {
  return `
    const { Worker } = require('node:worker_threads');
    (async () => {
      for (let round = 0; round < ${natural + terminated}; round++) {
        const worker = new Worker(${quoted(body)}, { eval: true });
        worker.on('error', (error) => console.log('thread error: ' + error.message));
        if (round >= ${natural}) setTimeout(() => worker.terminate(), (round * 20) % 120);
        await new Promise((resolve) => worker.on('exit', resolve));
        console.log('round ' + round);
      }
      console.log('done');
    })();`;
}

// The child's outcome, its standard error without the logger's INFO lines.
async function runChild(script) {
  const outcome = await runWatchedChild(script,
    { HOME: folder, TSO_LOG_FILE: path.join(folder, 'addon.log'), TSO_SENTRY_DSN: '' });
  return { ...outcome, errors: outcome.errors.split('\n').filter((line) => !line.includes('[INFO]')).join('\n') };
}

const addons = fs.readdirSync(outDir).filter((name) => name.endsWith('.node')).sort();

test('the add-ons in the output folder include every one with a use', () => {
  for (const name of Object.keys(uses)) assert.ok(addons.includes(name), name);
});

for (const name of addons) {
  test(`${name} in worker threads that end on their own and that are terminated`, async () => {
    const body = `const addon = require(${quoted(path.join(outDir, name))}); ${uses[name] ?? ''}`;
    const outcome = await runChild(rounds(body, 4, 6));
    assert.strictEqual(outcome.signal, null, `the process ended by ${outcome.signal}: ${outcome.errors}`);
    assert.strictEqual(outcome.code, 0, outcome.errors);
    assert.match(outcome.output, /^done$/m);
    assert.doesNotMatch(outcome.output, /thread error/);
  });
}

test('a call that throws after its callback ended the worker thread leaves the process running', async () => {
  const body = `require(${quoted(probePath)}).callThenThrow(() => process.exit(0));`;
  const outcome = await runChild(rounds(body, 3, 0));
  assert.strictEqual(outcome.signal, null, `the process ended by ${outcome.signal}: ${outcome.errors}`);
  assert.strictEqual(outcome.code, 0, outcome.errors);
  assert.match(outcome.output, /^done$/m);
});
