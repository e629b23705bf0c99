'use strict';
// The temporary file a render writes beside its target (".<name>.partial"), through
// tso_audio_engine.node in real processes of their own, as two applications would run: the render
// moves only its own temporary onto the target, a session whose helper render fails removes only
// what no living render holds, and a temporary that the user cannot replace is named in the error.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { toneLevel } = require('../../../testing/node-fixtures/tone_level.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');

const rate = 44100;
const folder = fixtureFolder('tso-engine-temporaries');
// Another user's child process must find its way to the fixtures.
fs.chmodSync(folder.path('.'), 0o755);
const fake = path.join(process.env.TSO_TEST_DIR, 'tso-test-export-helper');
const addonPath = path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node');
const nobody = 65534;

// Long enough that a render is still writing when it is caught: 240 beats at 120 bpm.
const beats = 240;
const mixSeconds = beats / 2;
const toneFile = (frequency) => folder.generate(`tone-${frequency}.wav`,
  `sine=frequency=${frequency}:sample_rate=${rate}:duration=${beats / 2}`, ['-ac', '2', '-c:a', 'pcm_s16le']);
const tones = { 440: toneFile(440), 660: toneFile(660) };

function mixOf(frequency) {
  const mix = new MixRecords();
  mix.addAudio('a0', tones[frequency], { beats });
  mix.addMixTrack('m0', 'a0', { endCue: beats - 1 });
  return mix;
}

// A render in a process of its own: it prints its result as JSON and ends; a test that fails ends it
// too, stopped or not.
function renderProcess(t, frequency, target) {
  const script = `
    const addon = require(${JSON.stringify(addonPath)});
    const engine = addon.createEngine({}, (text) => {
      const event = JSON.parse(text);
      if (event.type !== 'renderResult') return;
      process.stdout.write(JSON.stringify({ status: event.status, error: event.error ?? null }));
      setImmediate(() => engine.close());
    });
    engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
    engine.post(${JSON.stringify(mixOf(frequency).loadProject(1, 1))});
    engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
      output: { path: ${JSON.stringify(target)}, format: 'wav' } }));`;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  const result = async () => {
    assert.deepStrictEqual(await exited, { code: 0, signal: null }, stderr);
    return JSON.parse(stdout);
  };
  return { child, result };
}

async function until(condition, what, seconds = 120) {
  const deadline = Date.now() + seconds * 1000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${seconds} s`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

// The inode of the file at the name once it holds a megabyte: its render is writing it.
function writtenFile(name) {
  try {
    const stat = fs.statSync(name);
    return stat.size > (1 << 20) ? stat.ino : null;
  } catch {
    return null;
  }
}

function decodeStereo(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', String(rate), '-'], { maxBuffer: 1 << 28 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// The file holds the whole mix of the tone, and nothing of the other one, from its start to its end.
function assertWholeMixOf(file, frequency, other) {
  const samples = decodeStereo(file);
  const frames = samples.length / 2;
  assert.ok(Math.abs(frames - mixSeconds * rate) <= 2048, `${file} holds ${frames} frames`);
  for (const start of [rate, Math.floor(frames / 2), frames - 2 * rate]) {
    const level = toneLevel(samples, { start, frames: 4410, frequency });
    const otherLevel = toneLevel(samples, { start, frames: 4410, frequency: other });
    // The mix plays the source's tone (0.125) a little below its own level.
    assert.ok(level > 0.05 && otherLevel < level / 1000,
      `at frame ${start}: ${frequency} Hz at ${level}, ${other} Hz at ${otherLevel}`);
  }
}

test('a render whose temporary was removed fails, and the render that writes under the name then is done', async (t) => {
  const target = folder.path('two.wav');
  const partial = folder.path('.two.wav.partial');
  const first = renderProcess(t, 440, target);
  await until(() => writtenFile(partial) !== null, 'the first render writing');
  // Held still while the second takes the name, then let go while the second is held.
  first.child.kill('SIGSTOP');
  const firstFile = writtenFile(partial);
  fs.unlinkSync(partial);
  const second = renderProcess(t, 660, target);
  await until(() => ![null, firstFile].includes(writtenFile(partial)), 'the second render writing');
  second.child.kill('SIGSTOP');
  first.child.kill('SIGCONT');
  assert.deepStrictEqual(await first.result(), { status: 'failed', error: `cannot write the wav file ${target}: ` +
    'cannot move the finished file there: No such file or directory (code: -2)' });
  assert.ok(fs.existsSync(partial), 'the second render\'s temporary is in place');
  assert.ok(!fs.existsSync(target), 'nothing is at the target yet');
  second.child.kill('SIGCONT');
  assert.deepStrictEqual(await second.result(), { status: 'done', error: null });
  assertWholeMixOf(target, 660, 440);
  assert.ok(!fs.existsSync(partial));
});

test('a helper render of a target that another process writes fails and leaves that temporary alone', async (t) => {
  const target = folder.path('shared.wav');
  const partial = folder.path('.shared.wav.partial');
  const writer = renderProcess(t, 440, target);
  await until(() => writtenFile(partial) !== null, 'the render writing');
  writer.child.kill('SIGSTOP');
  const refusal = `cannot write the wav file ${target}: another export is writing this file`;
  const script = JSON.stringify({ script: { echo: false, send: [{ json: JSON.stringify({ type: 'renderResult',
    id: 'h', status: 'failed', error: refusal }) }] } }).replaceAll("'", "'\\''");
  const helper = folder.path('refusing-helper.sh');
  fs.writeFileSync(helper, `#!/bin/sh\nexec '${fake}' "$1" "$2" "$3" '${script}'\n`, { mode: 0o755 });
  const session = engineSession({ exportHelper: helper });
  t.after(() => session.engine.close());
  await loadMix(session, mixOf(660));
  const result = await render(session, 'h', { output: { path: target, format: 'wav' } });
  assert.deepStrictEqual(result, { type: 'renderResult', id: 'h', status: 'failed', error: refusal });
  assert.ok(fs.existsSync(partial), 'the writing render\'s temporary is in place');
  writer.child.kill('SIGCONT');
  assert.deepStrictEqual(await writer.result(), { status: 'done', error: null });
  assertWholeMixOf(target, 440, 660);
});

// As root in CI: the user 65534 in a folder of its own, and in a folder that everyone may write to
// (sticky, as /tmp), where root's temporary stands at the name.
test('a temporary of another user that cannot be replaced is named in the error of a render and a video', {
  skip: process.getuid() !== 0 && 'needs root to leave another user\'s temporary',
}, () => {
  const cases = [
    { name: 'in the user\'s own folder, unreadable', owner: nobody, mode: 0o755, stale: 0o600,
      cause: 'Permission denied (code: -13)' },
    { name: 'in a sticky folder, unreadable', owner: 0, mode: 0o1777, stale: 0o600,
      cause: 'Permission denied (code: -13)' },
    { name: 'in a sticky folder, readable but not the user\'s to remove', owner: 0, mode: 0o1777, stale: 0o644,
      cause: 'Operation not permitted (code: -1)' },
  ];
  for (const { name, owner, mode, stale, cause } of cases) {
    const dir = fs.mkdtempSync(folder.path('user-'));
    fs.chownSync(dir, owner, owner);
    fs.chmodSync(dir, mode);
    const audio = path.join(dir, 'mix.wav');
    const video = path.join(dir, 'mix.mp4');
    for (const target of [audio, video]) {
      const temporary = path.join(dir, `.${path.basename(target)}.partial`);
      fs.writeFileSync(temporary, 'root\'s half', { mode: stale });
      fs.chmodSync(temporary, stale);
    }
    const script = `
      const addon = require(${JSON.stringify(addonPath)});
      const { specJson } = require(${JSON.stringify(require.resolve('./video_fixtures.js'))});
      let video;
      try {
        addon.createVideoExport('v', { specJson: specJson(), sampleRate: 48000, output: ${JSON.stringify(video)} });
        video = 'made';
      } catch (error) {
        video = error.message;
      }
      const events = [];
      const engine = addon.createEngine({}, (text) => {
        const event = JSON.parse(text);
        events.push(event);
        if (event.type !== 'renderResult') return;
        // The report of a failure follows its result.
        setTimeout(() => {
          engine.close();
          const reports = events.filter((e) => e.type === 'report' && e.kind === 'renderFailed').length;
          process.stdout.write(JSON.stringify({ audio: event.error, reports, video }));
        }, 200);
      });
      engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
      engine.post(JSON.stringify({ type: 'reports', enabled: true }));
      engine.post(${JSON.stringify(mixOf(440).loadProject(1, 1))});
      engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
        options: { endBeat: 4 }, output: { path: ${JSON.stringify(audio)}, format: 'wav' } }));`;
    const run = spawnSync(process.execPath, ['-e', script], { uid: nobody, gid: nobody, cwd: dir, encoding: 'utf8',
      timeout: 120000 });
    assert.strictEqual(run.status, 0, `${name}: ${run.stderr}`);
    const cannot = 'the file left there cannot be replaced';
    assert.deepStrictEqual(JSON.parse(run.stdout), {
      audio: `cannot write the wav file ${audio}: Failed to open output file '${path.join(dir, '.mix.wav.partial')}': ` +
        `${cannot}: ${cause}`,
      // The user's folder is at fault, not the engine.
      reports: 0,
      video: `createVideoExport: cannot write the mp4 file ${video}: opening: ${path.join(dir, '.mix.mp4.partial')}: ` +
        `${cannot}: ${cause}`,
    }, name);
    assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['.mix.mp4.partial', '.mix.wav.partial'], name);
    for (const file of fs.readdirSync(dir)) {
      assert.strictEqual(fs.readFileSync(path.join(dir, file), 'utf8'), 'root\'s half', `${name}: ${file}`);
    }
  }
});
