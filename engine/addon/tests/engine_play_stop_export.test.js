'use strict';
// Play, stop and an export posted back to back, the stop 0 to 2 ms after the play, many times over,
// in both thread modes, with and without the effects library. Each engine kind runs in a child
// process of its own, so that a hung close() or process.exit() shows as a child that does not end:
// every export ends "done" with the file an export without any play writes, sample for sample,
// every close() returns, and process.exit() with a play, a stop and an export just posted ends the
// child with its status.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { engineKinds } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-play-stop-export');
const rate = 44100;
const tone = (name, hz) => folder.generate(name, `sine=frequency=${hz}:sample_rate=${rate}:duration=4`,
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const tones = [tone('a.wav', 440), tone('b.wav', 660)];

// The child: first an export without a play, the reference; then TRIES times play, stop after
// 0, 1 or 2 ms, and at once an export, each on an engine of its own that is closed when the result
// came. A result that does not come within 20 s ends the child by process.exit(3). Last (at once
// when TRIES is 0), play, stop and export are posted together and process.exit(0) is called at
// once. Each failure is written as a line of its own, and at the end the count of tries that ran.
const child = `
  const fs = require('node:fs');
  const { execFileSync } = require('node:child_process');
  const addon = require(process.env.ADDON);
  const { MixRecords } = require(process.env.MIX_RECORDS);
  const options = { device: { null: true }, ...JSON.parse(process.env.OPTIONS) };
  const tones = JSON.parse(process.env.TONES);
  const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
  const post = (engine, message) => engine.post(JSON.stringify(message));
  const say = (line) => fs.writeSync(1, JSON.stringify(line) + '\\n');

  // Two tracks of eight beats, the second starting where the first ends.
  function loadProject() {
    const mix = new MixRecords();
    tones.forEach((file, i) => mix.addAudio('a' + i, file, { beats: 8 }));
    mix.addMixTrack('m0', 'a0', { endCue: 7 });
    mix.addMixTrack('m1', 'a1', { startCue: 0, endCue: 7 });
    return mix.loadProject(1, 1);
  }
  function decode(file) {
    return execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2', '-'],
      { maxBuffer: 1 << 28 });
  }
  // Posts play, stop and the export of 'output' (only the export with stopAfter null) once the
  // project is in; 'posted' is called when they are.
  function start(output, stopAfter, onResult, posted = () => {}) {
    const render = { type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
      output: { path: output, format: 'wav', bitDepth: 32 } };
    const engine = addon.createEngine(options, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') {
        if (stopAfter === null) {
          post(engine, render);
          return;
        }
        post(engine, { type: 'play' });
        const stopAndExport = () => {
          post(engine, { type: 'stop' });
          post(engine, render);
          posted(engine);
        };
        if (stopAfter === 0) stopAndExport();
        else setTimeout(stopAndExport, stopAfter);
      }
      if ((event.type === 'error' && event.id === 'r') || event.type === 'renderResult') onResult(engine, event);
    });
    engine.post(hello);
    engine.post(loadProject());
    return engine;
  }
  function exportOnce(output, stopAfter) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        say({ failure: 'no render result in 20 s after play, stop after ' + stopAfter + ' ms and export' });
        process.exit(3);
      }, 20000);
      start(output, stopAfter, (engine, event) => {
        clearTimeout(timer);
        setImmediate(() => {
          engine.close();
          resolve(event);
        });
      });
    });
  }
  (async () => {
    if (process.env.TRIES === '0') {
      start(process.env.DIR + '/at-exit.wav', 0, () => {}, () => process.exit(0));
      return;
    }
    const referenceFile = process.env.DIR + '/reference.wav';
    const reference = await exportOnce(referenceFile, null);
    if (reference.status !== 'done') {
      say({ failure: 'the reference export: ' + JSON.stringify(reference) });
      process.exit(4);
    }
    const expected = decode(referenceFile);
    let tries = 0;
    for (; tries < Number(process.env.TRIES); ++tries) {
      const output = process.env.DIR + '/mix.wav';
      const result = await exportOnce(output, tries % 3);
      const label = 'try ' + (tries + 1) + ', stop after ' + (tries % 3) + ' ms';
      if (result.status !== 'done') {
        say({ failure: label + ': ' + JSON.stringify(result) });
        continue;
      }
      const samples = decode(output);
      fs.rmSync(output);
      if (samples.length !== 8 * result.report.writtenFrames) {
        say({ failure: label + ': ' + samples.length / 8 + ' frames in the file, ' + result.report.writtenFrames +
          ' written' });
      } else if (Buffer.compare(samples, expected) !== 0) {
        say({ failure: label + ': the file differs from the export made without a play' });
      }
    }
    say({ tries });
    start(process.env.DIR + '/at-exit.wav', 0, () => {}, () => process.exit(0));
  })();`;

// Runs the child; its status, signal, the failures it wrote, the count of tries and whether it
// was killed for not ending within `seconds`.
function runChild(options, tries, dir, seconds) {
  return new Promise((resolve) => {
    const run = spawn(process.execPath, ['-e', child], {
      env: {
        ...process.env,
        ADDON: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'),
        MIX_RECORDS: require.resolve('../../../testing/node-fixtures/mix_records.js'),
        OPTIONS: JSON.stringify(options),
        TONES: JSON.stringify(tones),
        TRIES: String(tries),
        DIR: dir,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    run.stdout.on('data', (data) => { stdout += data; });
    run.stderr.on('data', (data) => { stderr += data; });
    let killed = false;
    const timer = setTimeout(() => {
      killed = true;
      run.kill('SIGKILL');
    }, seconds * 1000);
    run.on('close', (status, signal) => {
      clearTimeout(timer);
      const lines = stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
      resolve({
        status,
        signal,
        killed,
        stderr,
        failures: lines.filter((line) => line.failure).map((line) => line.failure),
        tries: lines.find((line) => line.tries !== undefined)?.tries,
      });
    });
  });
}

const kinds = engineKinds(folder.path(''));
// A stop that came just before the play's step read the render's count lost its wake-up in about
// one of a hundred tries; process.exit() while the session still held the export queued pumped for
// ever in about one of forty caller-mode exits.
const tries = 60;
const exits = 10;

// The exits of one engine kind, one child after another: each child's status, signal, failures and
// whether it was killed.
async function exitChildren(options, dir) {
  const runs = [];
  for (let i = 0; i < exits; ++i) runs.push(await runChild(options, 0, dir, 20));
  return runs;
}

test('play, stop and export back to back: every export done and equal to one without a play, close() and ' +
  'process.exit() return, in both thread modes with and without effects', { timeout: 400000 }, async () => {
  const [runs, exitRuns] = await Promise.all([
    Promise.all(kinds.map((kind, i) => {
      const dir = folder.path(`kind-${i}`);
      fs.mkdirSync(dir);
      return runChild(kind.options, tries, dir, 240);
    })),
    Promise.all(kinds.map((kind, i) => {
      const dir = folder.path(`exits-${i}`);
      fs.mkdirSync(dir);
      return exitChildren(kind.options, dir);
    })),
  ]);
  const failures = [];
  exitRuns.forEach((childRuns, i) => childRuns.forEach((run, j) => {
    const label = `${kinds[i].name}, exit ${j + 1}`;
    run.failures.forEach((failure) => failures.push(`${label}: ${failure}`));
    if (run.killed) failures.push(`${label}: process.exit() did not end the child in 20 s`);
    else if (run.status !== 0 || run.signal !== null) {
      failures.push(`${label}: the child ended with status ${run.status}, signal ${run.signal}: ${run.stderr}`);
    }
  }));
  runs.forEach((run, i) => {
    const { name } = kinds[i];
    run.failures.forEach((failure) => failures.push(`${name}: ${failure}`));
    if (run.killed) {
      failures.push(`${name}: the child did not end (a hung close() or process.exit()) after ${run.tries ?? 'fewer'} ` +
        `of ${tries} tries`);
    } else if (run.status !== 0 || run.signal !== null) {
      failures.push(`${name}: the child ended with status ${run.status}, signal ${run.signal}: ${run.stderr}`);
    } else if (run.tries !== tries) {
      failures.push(`${name}: ${run.tries} of ${tries} tries ran`);
    }
  });
  assert.deepStrictEqual(failures, []);
});
