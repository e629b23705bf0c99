'use strict';
// A track that another program re-tags while the engine renders it, through tso_audio_engine.node:
// a 60-s MP3 whose ID3 tag alternates between a 6-MB and a 1-kB cover 40 times during a 55-s render.
// A tagger that writes a new file and renames it into place leaves the file the engine opened
// whole: the render is the undisturbed render's, sample for sample. A tagger that rewrites the
// file in place may give the render the same samples, or fail it naming the file; never "done"
// with silence or with audio from another place in the file. The output is decoded by ffmpeg.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { spawn, execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-retagged');
const trackSeconds = 60;
const bpm = 120;
const endCue = 110; // 55 s
const writes = 40;
const runs = 3;

// A tone that glides, so that audio from another place in the file differs from the right place.
const original = folder.generate('glide.mp3',
  `aevalsrc=0.4*sin(2*PI*(300+8*t)*t)|0.3*sin(2*PI*(500+5*t)*t):sample_rate=44100:duration=${trackSeconds}`,
  ['-c:a', 'libmp3lame', '-b:a', '192k']);

// Debian's python3 with its mutagen; "rename" tags a copy and renames it into place, "in place"
// is mutagen's own save, which moves the audio within the file.
const tagger = `
import os, shutil, sys
from mutagen.id3 import APIC, ID3, ID3NoHeaderError, TIT2
path, mode, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
covers = [os.urandom(6 << 20), os.urandom(1024)]
print('ready', flush=True)
sys.stdin.readline()
for i in range(count):
    target = path + '.tagging' if mode == 'rename' else path
    if mode == 'rename':
        shutil.copyfile(path, target)
    try:
        tags = ID3(target)
    except ID3NoHeaderError:
        tags = ID3()
    tags.delall('APIC')
    tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='cover', data=covers[i % 2]))
    tags.add(TIT2(encoding=3, text='take %d' % i))
    tags.save(target)
    if mode == 'rename':
        os.replace(target, path)
print('written', flush=True)
`;

function startTagger(file, mode) {
  const child = spawn('/usr/bin/python3', ['-c', tagger, file, mode, String(writes)], { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  const lines = [];
  const waiters = [];
  child.stdout.on('data', (data) => {
    output += data;
    const parts = output.split('\n');
    output = parts.pop();
    lines.push(...parts);
    for (const waiter of waiters.splice(0)) waiter();
  });
  child.stderr.on('data', (data) => { errors += data; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const line = (text) => new Promise((resolve, reject) => {
    const look = () => {
      if (lines.includes(text)) resolve();
      else if (child.exitCode !== null) reject(new Error(`the tagger ended: ${errors}`));
      else waiters.push(look);
    };
    look();
    child.on('exit', look);
  });
  return {
    ready: line('ready'),
    go: () => child.stdin.write('\n'),
    finished: async () => {
      const code = await exited;
      assert.strictEqual(code, 0, `the tagger failed: ${errors}`);
      assert.ok(lines.includes('written'), errors);
    },
  };
}

function decode(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', '44100', '-'], { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// Renders the file as a track of its own to a 32-bit float WAV; while `during` runs beside the
// render. Returns the result and the written file's samples.
async function renderFile(file, name, during = async () => {}) {
  const mix = new MixRecords();
  mix.addAudio('a0', file, { bpm, beats: trackSeconds * bpm / 60, sampleRate: 44100 });
  mix.addMixTrack('m0', 'a0', { endCue });
  const session = engineSession();
  try {
    await loadMix(session, mix);
    const target = folder.path(`${name}.wav`);
    const [result] = await Promise.all([
      render(session, name, { output: { path: target, format: 'wav', bitDepth: 32 } }),
      during(),
    ]);
    return { result, samples: result.status === 'done' ? decode(target) : null };
  } finally {
    session.engine.close();
  }
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `${a.length / 2} frames, not ${b.length / 2}`;
  const i = a.findIndex((value, k) => value !== b[k]);
  return i < 0 ? null : `frame ${Math.floor(i / 2)} (${(i / 2 / 44100).toFixed(2)} s) differs`;
}

test('a track re-tagged 40 times during its render renders whole and in place, or fails naming it', async (t) => {
  const undisturbed = await renderFile(original, 'undisturbed');
  assert.strictEqual(undisturbed.result.status, 'done', undisturbed.result.error);
  assert.deepStrictEqual(undisturbed.result.report.diagnostics, []);
  const cases = [
    { mode: 'rename', mayFail: false },
    { mode: 'in place', mayFail: true },
  ];
  for (const { mode, mayFail } of cases) {
    await t.test(`tags written by ${mode === 'rename' ? 'a rename into place' : 'a rewrite in place'}`, async (s) => {
      for (let run = 0; run < runs; run += 1) {
        const name = `${mode.replace(' ', '-')}-${run}`;
        const file = folder.path(`${name}.mp3`);
        fs.copyFileSync(original, file);
        const writer = startTagger(file, mode === 'rename' ? 'rename' : 'inplace');
        await writer.ready;
        const { result, samples } = await renderFile(file, name, async () => { writer.go(); });
        await writer.finished();
        if (result.status !== 'done') {
          assert.ok(mayFail, `run ${run}: ${result.status}: ${result.error}`);
          assert.ok(String(result.error).includes(file), `run ${run}: the error names the file: ${result.error}`);
          s.diagnostic(`run ${run}: ${result.status}: ${result.error}`);
          continue;
        }
        const silences = result.report.diagnostics.filter((text) => text.includes('rendered as silence'));
        assert.deepStrictEqual(silences, [], `run ${run}: no silence`);
        assert.strictEqual(firstDifference(samples, undisturbed.samples), null, `run ${run}: the undisturbed render's samples`);
        s.diagnostic(`run ${run}: done with the undisturbed render's samples`);
      }
    });
  }
});
