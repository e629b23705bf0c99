'use strict';
// A process that ends while video exports of every kind run (video_exit_child.js: createVideoExport
// with a JavaScript sink on the main thread and on a worker, with an MP4 file and a sink, with an MP4
// file alone, and engine renders whose video JavaScript or the engine draws) ends with its own status
// and no signal, and leaves no file of the exports behind: by an error nothing catches, and by
// process.exit() inside a JavaScript sink or a JavaScript drawing. An exit that tears the process
// down while an export's threads run crashes only now and then, so each way is tried many times on
// two processors that two busy loops share.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { systemGlFolder } = require('../../../testing/node-fixtures/system_gl_folder.js');

const folder = fixtureFolder('tso-video-export-exit');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=120',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const glFolder = systemGlFolder();
const processors = '0-1';
// A sanitized child takes some ten times as long.
const sanitized = process.env.TSO_SANITIZE !== undefined;
const ways = [
  { end: 'nan', status: 1, tries: sanitized ? 12 : 30 },
  { end: 'frame', status: 3, tries: sanitized ? 4 : 6 },
  { end: 'draw', status: 4, tries: sanitized ? 4 : 6 },
];
// Children at once: each try waits on the GL and the encoder, which leaves the processors room.
const together = 2;

// A loop that keeps a processor busy until this process ends or the time is up.
function busyLoop() {
  const script = `const parent = process.ppid; const end = Date.now() + 15 * 60 * 1000;
    while (process.ppid === parent && Date.now() < end) {}`;
  return spawn('taskset', ['-c', processors, process.execPath, '-e', script], { stdio: 'ignore' });
}

// One child that runs the exports and ends as `end` says: its status, signal, what it printed and
// the files left in its folder. A child that has not ended a minute after it said its exports ran
// is killed (signal SIGKILL).
function exitChild(end, index) {
  const files = folder.path(`${end}-${index}`);
  fs.mkdirSync(files);
  return new Promise((resolve) => {
    const child = spawn('taskset', ['-c', processors, process.execPath, require.resolve('./video_exit_child.js')], {
      env: {
        ...process.env,
        ADDON: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'),
        MIX_RECORDS: require.resolve('../../../testing/node-fixtures/mix_records.js'),
        END: end, FOLDER: files, SOURCE: tone, GL_FOLDER: glFolder,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let timer = setTimeout(() => child.kill('SIGKILL'), 300000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (!stdout.includes('running')) return;
      clearTimeout(timer);
      timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      // Without the engine's log lines: the encoders' settings say nothing of how the process ended.
      const told = stderr.split('\n').filter((line) => !line.startsWith('[audio-engine] info:')).join('\n');
      resolve({ status, signal, running: stdout.includes('running'), left: fs.readdirSync(files), stderr: told });
    });
  });
}

test('a process ended while video exports of every kind run ends with its status and leaves no file', async (t) => {
  const loops = [busyLoop(), busyLoop()];
  t.after(() => loops.forEach((loop) => loop.kill()));
  for (const { end, status, tries } of ways) {
    const outcomes = new Map();
    for (let first = 0; first < tries; first += together) {
      const runs = await Promise.all(Array.from({ length: Math.min(together, tries - first) },
        (_, i) => exitChild(end, first + i)));
      for (const run of runs) {
        assert.ok(run.running, `${end}: the exports did not all run: ${run.stderr.slice(-3000)}`);
        const outcome = run.signal ? `signal ${run.signal}` : `status ${run.status}`;
        const left = run.left.length > 0 ? `, left ${run.left.join(' ')}` : '';
        // A sanitizer's report ends a process with status 1, as an uncaught error does.
        const report = /Sanitizer|double free|corruption/.test(run.stderr) ? ', a memory fault reported' : '';
        const key = outcome + left + report;
        if (!outcomes.has(key)) outcomes.set(key, { count: 0, stderr: run.stderr });
        outcomes.get(key).count += 1;
      }
    }
    t.diagnostic(`${end}: ${[...outcomes].map(([key, { count }]) => `${count} x ${key}`).join('; ')}`);
    const wrong = [...outcomes].filter(([key]) => key !== `status ${status}`);
    assert.deepStrictEqual(wrong.map(([key, { count, stderr }]) => `${count} x ${key}: ${stderr.slice(-1500)}`), [],
      `${end}: every try ends with status ${status}`);
  }
});
