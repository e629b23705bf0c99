'use strict';
// Long sources at 48 kHz exported through tso_audio_engine.node, each played whole in an export of
// its own in a process of its own: a WAV, read in place a window at a time, comes out as the same
// music in FLAC does (decoded as a stream) and as ffmpeg's own conversion of the file played at
// the engine's rate does, and neither holds much more memory at its peak than a 44.1-kHz twin.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');

const folder = fixtureFolder('tso-engine-long-rates');
const minutes = 6;

// Stepped tones with some noise (so that the FLAC is as large as music's), at the file's rate.
function music(rate) {
  return `aevalsrc=0.3*sin(2*PI*(220+55*mod(floor(t)\\,12))*t)+0.02*(random(0)-0.5)|` +
    `0.3*sin(2*PI*(330+40*mod(floor(2*t)\\,9))*t)+0.02*(random(1)-0.5):s=${rate}:d=${minutes * 60}`;
}

// Exports the file played whole in a process of its own, as a 32-bit float WAV; that process's
// peak memory in MB.
const exporter = `
const fs = require('node:fs');
const [source, file, output] = process.argv.slice(1);
const { MixRecords } = require(source + '/testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require(source + '/testing/node-fixtures/engine_session.js');
(async () => {
  const session = engineSession({});
  const mix = new MixRecords();
  const beats = ${minutes * 120};
  mix.addAudio('a0', file, { beats });
  mix.addMixTrack('m0', 'a0', { endCue: beats - 2 });
  await loadMix(session, mix);
  const result = await render(session, 'r', { output: { path: output, format: 'wav', bitDepth: 32 } });
  session.engine.close();
  const peak = Number(/VmHWM:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) / 1024;
  console.log(JSON.stringify({ status: result.status, diagnostics: result.report && result.report.diagnostics, peak }));
})().catch((error) => { console.error(error); process.exit(1); });`;

function exportWhole(file) {
  const output = `${file}.export.wav`;
  const text = execFileSync(process.execPath, ['-e', exporter, process.env.TSO_SOURCE_DIR, file, output],
    { encoding: 'utf8', env: process.env });
  const result = JSON.parse(text.trim().split('\n').pop());
  assert.strictEqual(result.status, 'done', `${path.basename(file)}: ${text}`);
  assert.deepStrictEqual(result.diagnostics, [], path.basename(file));
  return { output, peak: result.peak };
}

function samples(file, extra = []) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, ...extra, '-f', 'f32le', '-'],
    { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// The first frame at which two interleaved stereo signals differ, and by how much at most.
function difference(a, b) {
  let first = -1;
  let largest = 0;
  for (let i = 0; i < Math.min(a.length, b.length); i += 1) {
    const d = Math.abs(a[i] - b[i]);
    if (d > 0 && first < 0) first = i >> 1;
    largest = Math.max(largest, d);
  }
  return { first, largest };
}

test('a long 48-kHz WAV exports as its FLAC and its 44.1-kHz twin do, near the twins\' memory', () => {
  const wav = folder.generate('music-48000.wav', music(48000), ['-c:a', 'pcm_s16le']);
  const flac = folder.path('music-48000.flac');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', wav, '-c:a', 'flac', flac]);
  // ffmpeg's own conversion of the WAV, as 32-bit floats, and the music made at 44.1 kHz as a FLAC.
  const twinWav = folder.path('converted-44100.wav');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', wav, '-ar', '44100', '-c:a', 'pcm_f32le',
    twinWav]);
  const twinFlac = folder.generate('music-44100.flac', music(44100), ['-c:a', 'flac']);

  const exported = Object.fromEntries([['wav', wav], ['flac', flac], ['twinWav', twinWav], ['twinFlac', twinFlac]]
    .map(([name, file]) => [name, exportWhole(file)]));

  const fromWav = samples(exported.wav.output);
  const fromFlac = samples(exported.flac.output);
  const fromTwin = samples(exported.twinWav.output);
  assert.ok(fromWav.length > 2 * 44100 * 60 * (minutes - 1), `${fromWav.length / 2} frames`);
  // The same decoded samples converted the same way, however they were read.
  assert.strictEqual(fromWav.length, fromFlac.length);
  assert.deepStrictEqual(difference(fromWav, fromFlac), { first: -1, largest: 0 });
  // ffmpeg's conversion played as it is, at the engine's own rate: the same within float rounding.
  assert.strictEqual(fromWav.length, fromTwin.length);
  const { first, largest } = difference(fromWav, fromTwin);
  assert.ok(largest < 1e-6, `the export differs from its twin's by up to ${largest}, first at frame ${first}`);

  // A sanitizer keeps freed memory apart for a while, so the peaks then show its bookkeeping.
  if (process.env.TSO_SANITIZE) return;
  for (const [ours, twin] of [['wav', 'twinWav'], ['flac', 'twinFlac']]) {
    const ratio = exported[ours].peak / exported[twin].peak;
    assert.ok(ratio < 1.5, `the 48-kHz ${ours} export peaked at ${exported[ours].peak.toFixed(0)} MB, ` +
      `its twin's at ${exported[twin].peak.toFixed(0)} MB`);
  }
});
