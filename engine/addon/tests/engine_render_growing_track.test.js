'use strict';
// A 300-s WAV to which another process appends 4 bytes after its data chunk every 5 ms while
// tso_audio_engine.node opens and exports it, in each thread mode: its audio and layout stay as
// they were, so the export is done, and its output decodes (ffmpeg) to the undisturbed export's
// samples, one for one.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { spawn, execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-growing-track');
const trackSeconds = 300;
const bpm = 120;

const modes = [
  { name: 'render mode', options: { messageThread: 'render' } },
  { name: 'caller mode', options: { messageThread: 'caller' } },
];

// Tones that step up every 30 s, so that audio from another place of the file differs.
const source = folder.generate('track.wav',
  `aevalsrc=0.4*sin(2*PI*(300+20*floor(t/30))*t)|0.3*sin(2*PI*(520+20*floor(t/30))*t):s=44100:d=${trackSeconds}`,
  ['-c:a', 'pcm_s16le']);

// Appends 4 bytes to the file every 5 ms from a process of its own until it is stopped; `started`
// resolves once the file has grown.
const appenderScript = `
const fs = require('node:fs');
const file = process.argv[1];
setInterval(() => fs.appendFileSync(file, Buffer.from('tail')), 5);
`;
function appendTo(file) {
  const size = fs.statSync(file).size;
  const child = spawn(process.execPath, ['-e', appenderScript, file], { stdio: 'ignore' });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const started = (async () => {
    while (fs.statSync(file).size === size) await new Promise((resolve) => setTimeout(resolve, 5));
  })();
  return {
    started,
    stop: () => {
      child.kill('SIGKILL');
      return ended;
    },
  };
}

// The samples of a written file as ffmpeg decodes them: a digest and the frame count.
function decoded(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-'],
    { maxBuffer: 1 << 30 });
  return { digest: crypto.createHash('sha256').update(bytes).digest('hex'), frames: bytes.length / 8 };
}

// Exports the file as a track of its own to a 32-bit float WAV: the result, the output's decoded
// samples and the seconds from the render's request to its result.
async function exportFile(file, name, options) {
  const session = engineSession(options);
  try {
    const mix = new MixRecords();
    mix.addAudio('a0', file, { bpm, beats: trackSeconds * bpm / 60, sampleRate: 44100 });
    mix.addMixTrack('m0', 'a0', { endCue: trackSeconds * bpm / 60 - 4 });
    await loadMix(session, mix);
    const target = folder.path(`${name}.wav`);
    const started = performance.now();
    session.post({ type: 'render', id: name, mode: 'export', epoch: 1, rev: 1,
      output: { path: target, format: 'wav', bitDepth: 32 } });
    const { event } = await session.next((e) => e.id === name && e.type === 'renderResult', 300);
    const seconds = (performance.now() - started) / 1000;
    const samples = event.status === 'done' ? decoded(target) : null;
    fs.rmSync(target, { force: true });
    return { result: event, samples, seconds };
  } finally {
    session.engine.close();
  }
}

test('a track that grows after its audio while it is opened and exported is exported as if it had not', { timeout: 600000 }, async (t) => {
  const undisturbed = await exportFile(source, 'undisturbed', modes[0].options);
  assert.strictEqual(undisturbed.result.status, 'done', JSON.stringify(undisturbed.result));
  assert.ok(undisturbed.samples.frames > (trackSeconds - 3) * 44100, `${undisturbed.samples.frames} frames`);
  for (const mode of modes) {
    const file = folder.path(`growing-${mode.options.messageThread}.wav`);
    fs.copyFileSync(source, file);
    const appender = appendTo(file);
    let exported;
    try {
      await appender.started;
      exported = await exportFile(file, `grown-${mode.options.messageThread}`, mode.options);
    } finally {
      await appender.stop();
    }
    t.diagnostic(`${mode.name}: ${exported.result.status} in ${exported.seconds.toFixed(2)} s, ` +
      `undisturbed ${undisturbed.seconds.toFixed(2)} s; the file grew by ${fs.statSync(file).size - fs.statSync(source).size} bytes`);
    assert.strictEqual(exported.result.status, 'done', `${mode.name}: ${JSON.stringify(exported.result)}`);
    assert.deepStrictEqual(exported.samples, undisturbed.samples, `${mode.name}: unlike the undisturbed export`);
  }
});
