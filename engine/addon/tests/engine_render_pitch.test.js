'use strict';
// Re-pitched clips rendered through tso_audio_engine.node, at the clip's own tempo: a track of a
// click on every beat and a tone between the clicks, its mix track's "pitch" set in semitones.
// Measured in the decoded file: the tone at the shifted pitch, each click on its beat's place in the
// mix, beside Rubber Band's own program shifting the same file.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-pitch');
const outputRate = 44100;
const bpm = 120;
const beatSeconds = 60 / bpm;
const trackBeats = 12;
const endCue = 10;
const toneHz = 220;
// A 4-ms 2-kHz click under a raised cosine on each beat, its centre 2 ms after the beat, and the
// tone from a fifth to four fifths of each beat, so that the clicks stand alone.
const clickCentre = 0.002;

function makeTrack(rate) {
  const phase = `mod(t\\,${beatSeconds})`;
  const side = `0.8*sin(2*PI*2000*t)*lt(${phase}\\,0.004)*(0.5-0.5*cos(2*PI*${phase}/0.004))` +
    `+0.3*sin(2*PI*${toneHz}*t)*between(${phase}\\,${0.2 * beatSeconds}\\,${0.8 * beatSeconds})`;
  return folder.generate(`track-${rate}.wav`,
    `aevalsrc=${side}|${side}:sample_rate=${rate}:duration=${trackBeats * beatSeconds}`, ['-c:a', 'pcm_s16le']);
}

// The left side of a file as floats at the output rate.
function leftSide(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '1',
    '-ar', String(outputRate), '-'], { maxBuffer: 1 << 28 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// Seconds from a beat to its click: the centre of the energy within 20 ms of the beat (the tone is
// silent there) less the click's own centre; null when nothing sounds there.
function clickOffset(plane, beatTime) {
  let energy = 0;
  let moment = 0;
  const last = Math.min(plane.length, Math.round((beatTime + 0.02) * outputRate));
  for (let i = Math.max(0, Math.round((beatTime - 0.02) * outputRate)); i < last; i += 1) {
    energy += plane[i] ** 2;
    moment += plane[i] ** 2 * (i / outputRate - beatTime);
  }
  return energy > 0.01 ? moment / energy - clickCentre : null;
}

// The tone's frequency over the middle of each beat: rising zero crossings, interpolated.
function toneFrequency(plane, beatTimes) {
  let cycles = 0;
  let seconds = 0;
  for (const start of beatTimes) {
    const crossings = [];
    const to = Math.floor((start + 0.7 * beatSeconds) * outputRate);
    for (let i = Math.ceil((start + 0.3 * beatSeconds) * outputRate); i < to; i += 1) {
      if (plane[i - 1] < 0 && plane[i] >= 0) crossings.push(i - 1 + plane[i - 1] / (plane[i - 1] - plane[i]));
    }
    if (crossings.length < 2) continue;
    cycles += crossings.length - 1;
    seconds += (crossings.at(-1) - crossings[0]) / outputRate;
  }
  return cycles / seconds;
}

// Rubber Band's own program shifting the whole file (finer engine, offline).
function programShift(file, semitones) {
  const target = folder.path(`program-${semitones}-${file.replace(/\W+/g, '-')}.wav`);
  execFileSync('rubberband', ['-q', '-3', '-p', String(semitones), file, target], { stdio: 'ignore' });
  return leftSide(target);
}

async function renderPitched(file, semitones) {
  const mix = new MixRecords();
  mix.addAudio('a0', file, { bpm, beats: trackBeats });
  mix.addMixTrack('m0', 'a0', { endCue });
  mix.record('mixData', 'm0').pitch = semitones;
  const session = engineSession();
  try {
    await loadMix(session, mix);
    const target = folder.path(`out-${semitones}-${file.replace(/\W+/g, '-')}.wav`);
    const result = await render(session, 'r', { output: { path: target, format: 'wav' } });
    assert.strictEqual(result.status, 'done', `${semitones} semitones: ${result.error}`);
    assert.deepStrictEqual(result.report.diagnostics, [], `${semitones} semitones`);
    return { plane: leftSide(target), beatPlayTimes: result.report.beatPlayTimes };
  } finally {
    session.engine.close();
  }
}

// Plain stretching keeps its clicks within 2.5 ms of their beats (Rubber Band sets a click on its own
// hop grid); a re-pitched clip must do as well. Its clicks used to come out by up to 13 ms off: the
// stretcher's start pad and delay were those of pitch 1, and of resampling after stretching where
// Rubber Band resamples before.
test('a re-pitched clip keeps its pitch and its clicks on the beats', async () => {
  const rows = [];
  for (const rate of [44100, 48000]) {
    const file = makeTrack(rate);
    for (const semitones of [-2, 0.5, 1, 2, 5]) {
      const { plane, beatPlayTimes } = await renderPitched(file, semitones);
      // The beats between the clip's first and its end cue, where they play in the mix.
      const beats = beatPlayTimes.filter(([beat]) => beat >= 1 && beat < endCue);
      assert.strictEqual(beats.length, endCue - 1, JSON.stringify(beatPlayTimes));
      for (const [beat, seconds] of beats) assert.ok(Math.abs(seconds - beat * beatSeconds) < 1e-6, `beat ${beat}`);
      const reference = programShift(file, semitones);
      rows.push({
        name: `${rate} Hz, ${semitones} semitones`,
        semitones,
        frequency: toneFrequency(plane, beats.map(([, seconds]) => seconds)),
        offsets: beats.map(([, seconds]) => clickOffset(plane, seconds)),
        program: beats.map(([, seconds]) => clickOffset(reference, seconds)),
      });
    }
  }
  const ms = (values) => values.map((v) => (v === null ? 'none' : (v * 1000).toFixed(2))).join(' ');
  const table = rows.map((row) => `${row.name}: tone ${row.frequency.toFixed(2)} Hz, clicks ${ms(row.offsets)} ms` +
    ` (the program: ${ms(row.program)})`).join('\n');
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  for (const { semitones, frequency, offsets, program } of rows) {
    assert.ok(Math.abs(frequency / (toneHz * 2 ** (semitones / 12)) - 1) <= 0.001, `the tone is shifted:\n${table}`);
    assert.ok(offsets.every((offset) => offset !== null && Math.abs(offset) <= 0.0025),
      `the clicks lie within 2.5 ms of their beats:\n${table}`);
    // The shift moves a click's centre a little (by about 1.5 ms at +5 semitones in the program
    // too); on average the clicks sit where the program puts them.
    assert.ok(program.every((offset) => offset !== null) && Math.abs(mean(offsets) - mean(program)) <= 0.0005,
      `the clicks lie where Rubber Band's program puts them:\n${table}`);
  }
});
