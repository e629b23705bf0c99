'use strict';
// The demo's mix (demo/mix_render.js) rendered through tso_audio_engine.node with the effects
// library and decoded with ffmpeg: its crossfade and its bass swap are heard where its records put
// them, and its TSO FX step changes the sound of the first track while it runs and only then. Each
// track holds a chord of its own, so a tone's level says how loud its track is.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { renderMix, tracks, transitionBeats, tsoFxStep } = require('../../../demo/mix_render.js');

const rate = 44100;
const window = rate / 4;

function decode(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', String(rate), '-'], { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// The amplitude of a tone of `hz` in the left channel over the window that starts at `seconds`, through
// a Hann window, so that the other tracks' chords nearby do not leak in.
function amplitude(samples, hz, seconds) {
  const first = Math.round(seconds * rate);
  let re = 0;
  let im = 0;
  let weights = 0;
  for (let i = 0; i < window; i += 1) {
    const weight = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / window);
    const phase = (2 * Math.PI * hz * (first + i)) / rate;
    re += weight * samples[2 * (first + i)] * Math.cos(phase);
    im += weight * samples[2 * (first + i)] * Math.sin(phase);
    weights += weight;
  }
  return (2 * Math.hypot(re, im)) / weights;
}

// The tone's amplitude in every window, with each window's start time.
function envelope(samples, hz) {
  const windows = [];
  for (let start = 0; start + window <= samples.length / 2; start += window) {
    windows.push({ seconds: start / rate, value: amplitude(samples, hz, start / rate) });
  }
  return windows;
}

// The longest stretch of windows in which the tone stays above `threshold`: where its track plays.
function playing(windows, threshold) {
  let best = { from: 0, to: 0 };
  let start = null;
  windows.forEach(({ seconds, value }, i) => {
    if (value > threshold && start === null) start = seconds;
    const last = i === windows.length - 1 || value <= threshold;
    if (start !== null && last) {
      const to = value > threshold ? seconds + window / rate : seconds;
      if (to - start > best.to - best.from) best = { from: start, to };
      start = null;
    }
  });
  return best;
}

function mean(windows, from, to) {
  const inside = windows.filter(({ seconds }) => seconds >= from && seconds + window / rate <= to);
  return inside.reduce((sum, { value }) => sum + value, 0) / inside.length;
}

const db = (ratio) => 20 * Math.log10(ratio);

async function renderDemo(name, options) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `tso-demo-mix-${name}-`));
  try {
    const { wav } = await renderMix(folder, { only: ['wav'], ...options });
    return decode(wav);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

test('the demo mix crossfades into its second track, bass-swaps into its third and its TSO FX step is heard',
  async () => {
    const [mixed, withoutStep] = await Promise.all([
      renderDemo('as-is'),
      renderDemo('without-step', { edit: (mix) => mix.records.delete('trackEffects/fx-step') })]);
    // The high tone of each chord for the levels (the low ones share the band of the kicks), and the
    // third track's low tone for its bass.
    const [first, second] = tracks.map(([, [, high]]) => envelope(mixed, high));
    const thirdBass = envelope(mixed, tracks[2][1][0]);
    const beat = 60 / tracks[0][0];
    // The first track's level after its TSO FX step and before the crossfade.
    const full = mean(first, (tsoFxStep.effectOffset + tsoFxStep.duration + 4) * beat, 28);
    assert.ok(full > 0.15, `the first track's chord at ${full}`);

    // The crossfade: from where the second track is heard to where the first ends. The incoming
    // side starts, and the outgoing side ends, 20 dB down.
    const [firstPlays, secondPlays] = [first, second].map((windows) => playing(windows, 0.07 * full));
    const from = secondPlays.from;
    const to = firstPlays.to;
    assert.ok(Math.abs(to - from - transitionBeats * beat) < 1.5, `the crossfade runs from ${from} s to ${to} s`);
    for (const fraction of [0.25, 0.5, 0.75]) {
      const at = from + fraction * (to - from);
      const [outgoing, incoming] = [first, second].map((windows) => mean(windows, at - 0.25, at + 0.25) / full);
      const expected = [1 - 0.9 * fraction, 0.1 + 0.9 * fraction];
      assert.ok(Math.abs(db(outgoing / expected[0])) < 2 && Math.abs(db(incoming / expected[1])) < 2,
        `at ${fraction} of the crossfade the tracks are at ${outgoing.toFixed(3)} and ${incoming.toFixed(3)}, `
        + `expected ${expected.map((value) => value.toFixed(3))}`);
    }

    // The bass swap, over the last transition beats of the second track: the third track's low
    // chord is held out until the swap point at its middle, then plays in full.
    const end = secondPlays.to;
    const swapBeat = 60 / tracks[1][0];
    const swap = end - (transitionBeats / 2) * swapBeat;
    const before = mean(thirdBass, swap - (transitionBeats / 2 - 1) * swapBeat, swap - swapBeat);
    const after = mean(thirdBass, swap + swapBeat, end - swapBeat);
    assert.ok(before < 0.5 * full && after > 0.8 * full,
      `the third track's low chord at ${before.toFixed(3)} before the swap at ${swap} s and ${after.toFixed(3)} after`);

    // The TSO FX step: the first track sounds as without it before the step, and otherwise during it.
    const difference = (fromSeconds, toSeconds) => {
      let energy = 0;
      let signal = 0;
      for (let frame = Math.round(fromSeconds * rate); frame < Math.round(toSeconds * rate); frame += 1) {
        energy += (mixed[2 * frame] - withoutStep[2 * frame]) ** 2;
        signal += withoutStep[2 * frame] ** 2;
      }
      return db(Math.sqrt(energy / signal));
    };
    const stepFrom = tsoFxStep.effectOffset * beat;
    const stepTo = stepFrom + tsoFxStep.duration * beat;
    const beforeStep = difference(0.5, stepFrom - 0.5);
    assert.ok(beforeStep < -90, `before the step: ${beforeStep} dB`);
    const during = difference(stepFrom + 0.5, stepTo - 0.5);
    assert.ok(during > -20, `during the step: ${during} dB`);
  });
