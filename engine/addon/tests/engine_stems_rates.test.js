'use strict';
// Stems of tracks not at 44.1 kHz, separated by the real stem worker tso-stems on the project's tiny
// mask networks (each stem is the input scaled: drums 0.1, bass 0.2, other 0.3, vocals 0.4), through
// tso_audio_engine.node. The segment files show what the worker was given: 44.1-kHz audio (the fast
// model 22,050 Hz) in segments of 7 s whatever the track's rate; and a mix that plays the stems
// keeps the track's pitch, its beats and clean joins between segments.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { stemModelsFolder } = require('../../../testing/node-fixtures/stem_models.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');
const { toneFit, toneAmplitude } = require('../../../testing/node-fixtures/tone_fit.js');

const folder = fixtureFolder('tso-engine-stems-rates');
const segmentFrames = 308700;
const trackSeconds = 20;
const trackBpm = 120;

function stemSession(cache) {
  return engineSession({ stemCache: cache,
    stems: { helper: path.join(process.env.TSO_OUT_DIR, 'tso-stems'), models: stemModelsFolder(folder) } });
}

// The frequency of the tone in a plane read at `rate`: rising zero crossings, interpolated.
function frequencyOf(plane, rate) {
  let first = null;
  let last = null;
  let count = 0;
  for (let i = 1; i < plane.length; i += 1) {
    if (plane[i - 1] < 0 && plane[i] >= 0) {
      const at = i - 1 + plane[i - 1] / (plane[i - 1] - plane[i]);
      if (first === null) first = at;
      last = at;
      count += 1;
    }
  }
  return count > 1 ? ((count - 1) * rate) / (last - first) : 0;
}

// Plane 0 of a segment file of `planes` planes: its frames as floats.
function firstPlane(file, planes) {
  const bytes = fs.readFileSync(file);
  const frames = bytes.length / 4 / planes;
  return { frames, plane: new Float32Array(bytes.buffer, bytes.byteOffset, frames) };
}

test('the worker is given 44.1-kHz audio, the fast model 22,050 Hz, in 7-s segments whatever the rate', async () => {
  for (const rate of [48000, 96000]) {
    const file = folder.generate(`tone-${rate}.wav`,
      `aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*220*t):sample_rate=${rate}:duration=${trackSeconds}`,
      ['-c:a', 'pcm_s16le']);
    const cache = folder.path(`stems-${rate}`);
    const mix = new MixRecords();
    mix.addAudio('a0', file, { bpm: trackBpm, beats: trackSeconds * 2 });
    mix.addMixTrack('m0', 'a0');
    const session = stemSession(cache);
    try {
      await loadMix(session, mix);
      for (const stemType of ['stems', 'stems-fast']) {
        session.post({ type: 'stemsSeparate', audioKey: 'a0', stemType });
        const { event } = await session.next((e) => e.type === 'stemsSeparated' && e.stemType === stemType, 300);
        assert.ok(event.complete && event.failed === 0, `${rate} Hz ${stemType}: ${JSON.stringify(event)}`);
      }
    } finally {
      session.engine.close();
    }
    const names = fs.readdirSync(cache).sort();
    for (const [stemType, suffix, planes, fileRate] of [['stems', '', 8, 44100], ['stems-fast', '-stems-fast', 4, 22050]]) {
      const name = `${rate} Hz ${stemType}`;
      const each = (segmentFrames * fileRate) / 44100;
      const segments = names.filter((n) => new RegExp(`^v5_a0${suffix}_\\d+$`).test(n));
      // A 20-s track makes 3 segments of 7 s, each file whole (the last one's end silent).
      assert.deepStrictEqual(segments, [0, 1, 2].map((i) => `v5_a0${suffix}_${i}`), `${name}: ${names.join(' ')}`);
      segments.forEach((segment, i) => {
        const { frames: held, plane } = firstPlane(path.join(cache, segment), planes);
        assert.strictEqual(held, each, `${name}: ${segment} holds ${held} frames`);
        // The vocals of the mask network are the input scaled; read at the file's rate, the tone is
        // the track's own.
        const heard = frequencyOf(plane.subarray(0, Math.min(each, trackSeconds * fileRate - i * each)), fileRate);
        assert.ok(Math.abs(heard / 220 - 1) < 0.001, `${name}: ${segment} holds a tone of ${heard} Hz, not 220`);
      });
    }
  }
});

// Left a click on each beat, right a 660-Hz tone: the export plays the track's stems (its vocals
// turned down) at pitch, each click on its beat, and the tone runs on across the joins of the
// segments (source seconds 7 and 14) as cleanly as anywhere else. A stem cache filled while the
// track's record gave another rate than its file's serves the record that gives the file's own
// just as well: the record's rate decides nothing about the segments. Resolves with the tone's
// amplitude over the clip.
async function renderStems(file, cache, { sampleRate, name }) {
  const beats = trackSeconds * 2;
  const endCue = beats - 4;
  const mix = new MixRecords();
  mix.addAudio('a0', file, { bpm: trackBpm, beats, sampleRate });
  mix.addMixTrack('m0', 'a0', { endCue });
  mix.record('automations', 'v0', { controlName: 'virtual-stems-vocals',
    points: [{ time: 0, value: 0.6 }, { time: beats, value: 0.6 }] });
  mix.record('mixData', 'm0').automations = ['v0'];
  const session = stemSession(cache);
  let result;
  const target = folder.path(`stems-out-${name.replace(/\W+/g, '-')}.wav`);
  try {
    await loadMix(session, mix);
    result = await render(session, 'r', { output: { path: target, format: 'wav', bitDepth: 24 } });
  } finally {
    session.engine.close();
  }
  assert.strictEqual(result.status, 'done', `${name}: ${result.error}`);
  assert.deepStrictEqual(result.report.diagnostics, [], name);
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', target, '-f', 'f32le', '-'],
    { maxBuffer: 1 << 28 });
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  const [left, right] = [0, 1].map((channel) => samples.filter((_, i) => i % 2 === channel));
  const at = (seconds) => Math.round(seconds * 44100);
  const heard = frequencyOf(right.subarray(at(1), at(endCue / 2 - 1)), 44100);
  assert.ok(Math.abs(heard / 660 - 1) < 0.001, `${name}: the tone at ${heard} Hz`);
  for (let beat = 1; beat < endCue - 1; beat += 1) {
    const seconds = beat / 2;
    let energy = 0;
    let moment = 0;
    for (let i = at(seconds - 0.05); i < at(seconds + 0.05); i += 1) {
      energy += left[i] * left[i];
      moment += left[i] * left[i] * i;
    }
    assert.ok(energy > 0.1, `${name}: no click near beat ${beat}`);
    const offset = moment / energy / 44100 - 0.001 - seconds;
    assert.ok(Math.abs(offset) < 0.001, `${name}: the click of beat ${beat} ${(offset * 1000).toFixed(3)} ms off`);
  }
  // The clip plays from its first beat at mix second 0: the joins lie at mix seconds 7 and 14.
  const whole = toneFit(right, { frequencies: [660], from: at(1), to: at(endCue / 2 - 1) }).snr;
  for (const join of [7, 14]) {
    const near = toneFit(right, { frequencies: [660], from: at(join - 0.2), to: at(join + 0.2), window: 1024 }).snr;
    assert.ok(whole > 30 && near > whole - 6, `${name}: ${near.toFixed(1)} dB across the join at ${join} s,` +
      ` ${whole.toFixed(1)} dB over the clip`);
  }
  return toneAmplitude(right, 660, { from: at(1), to: at(endCue / 2 - 1) });
}

function clicksTrack(rate) {
  return folder.generate(`clicks-${rate}.wav`,
    `aevalsrc=0.8*lt(mod(t\\,0.5)\\,0.002)|0.4*sin(2*PI*660*t):sample_rate=${rate}:duration=${trackSeconds}`,
    ['-c:a', 'pcm_s24le']);
}

// The stems play at the level a 44.1-kHz track's stems play at, far below the plain track's 0.4:
// it is the stems that sound, not the track in their place.
test('stems of 48 and 96-kHz tracks play at pitch, in place and at their level, with clean joins', async () => {
  const level = await renderStems(clicksTrack(44100), folder.path('play-stems-44100'), { name: '44100 Hz' });
  assert.ok(level > 0.01 && level < 0.3, `the stems of a 44.1-kHz track at ${level}`);
  for (const rate of [48000, 96000]) {
    const heard = await renderStems(clicksTrack(rate), folder.path(`play-stems-${rate}`), { name: `${rate} Hz` });
    assert.ok(Math.abs(20 * Math.log10(heard / level)) < 0.1, `${rate} Hz: the stems at ${heard}, not ${level}`);
  }
});

test('stems separated while the record gave another rate play at pitch once it gives the file\'s own', async () => {
  for (const [rate, told] of [[48000, 44100], [44100, 48000]]) {
    const cache = folder.path(`told-stems-${rate}-${told}`);
    const file = clicksTrack(rate);
    await renderStems(file, cache, { sampleRate: told, name: `${rate} Hz told ${told}` });
    const listing = () => fs.readdirSync(cache).sort().map((name) => [name, fs.statSync(path.join(cache, name)).mtimeMs]);
    const separated = listing();
    await renderStems(file, cache, { name: `${rate} Hz told truly after` });
    // The second render separated nothing: it played the files the first one left.
    assert.deepStrictEqual(listing(), separated, `${rate} Hz`);
  }
});
