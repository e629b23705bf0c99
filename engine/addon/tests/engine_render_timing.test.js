'use strict';
// Renders through tso_audio_engine.node and measures the decoded files against the records: where
// each beat of a clip is heard, where the file starts and ends, when a volume change is heard (a
// step to silence inside a clip too), the samples of a 24-bit file, and a mix with nothing to play.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-render-timing');
const rate = 44100;
const blockFrames = 2048;

// One render of the mix on an engine of its own; the render result with the decoded file (stereo
// float frames, interleaved) when it wrote one.
async function renderFile(mix, { options, output } = {}) {
  let finish;
  const result = new Promise((resolve) => { finish = resolve; });
  const engine = addon.createEngine({}, (text) => {
    const event = JSON.parse(text);
    if (event.type === 'recordsApplied') {
      engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1, options, output }));
    }
    if (event.type === 'renderResult' || event.type === 'error') finish(event);
  });
  engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
  engine.post(mix.loadProject(1, 1));
  const event = await result;
  engine.close();
  assert.strictEqual(event.status, 'done', JSON.stringify(event));
  return event;
}

function decode(file, format = 'f32le') {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', format, '-ac', '2', '-'],
    { maxBuffer: 1 << 30 });
  return format === 's32le' ? new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4)
    : new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// A 16-bit track of `beats` beats at 120 bpm made by an aevalsrc expression for both sides.
function track(name, expression, beats = 32) {
  return folder.generate(name, `aevalsrc=${expression}:sample_rate=${rate}:duration=${beats / 2}`,
    ['-c:a', 'pcm_s16le']);
}

function oneClip(file, beats = 32, mixBpm = -1) {
  const mix = new MixRecords();
  mix.addAudio('a0', file, { beats });
  const clip = mix.addMixTrack('m0', 'a0', { mixBpm });
  return { mix, clip };
}

// A 1-ms click on every beat (the cosine starts at its peak), silence between.
const clicks = track('clicks.wav', '0.8*cos(2*PI*3000*t)*lt(mod(t\\,0.5)\\,0.001)|0.6*cos(2*PI*3000*t)*lt(mod(t\\,0.5)\\,0.001)');

// Where each click begins: the first frame above a quarter of the click's level in a rise that
// follows 10 ms of quiet (what a stretcher leaves between clicks stays well below).
function onsets(samples) {
  const found = [];
  let quiet = 441;
  let rising = false;
  for (let i = 0; i < samples.length / 2; i += 1) {
    const level = Math.abs(samples[2 * i]);
    if (level >= 0.05) {
      rising = rising || quiet >= 441;
      quiet = 0;
    } else {
      quiet += 1;
    }
    if (rising && level > 0.2) {
      found.push(i);
      rising = false;
    }
  }
  return found;
}

test('a clip\'s beats are heard where the beat play times put them, from the range start at frame 0 to the mix end',
  async () => {
    const cases = [
      { name: 'wav', output: { format: 'wav' }, startBeat: 0 },
      { name: 'wav 24, from beat 1', output: { format: 'wav', bitDepth: 24 }, startBeat: 1 },
      { name: 'flac, from beat 1.5', output: { format: 'flac' }, startBeat: 1.5 },
      { name: 'equaliser off', output: { format: 'wav' }, startBeat: 0, options: { disableEqualizer: true } },
      { name: 'elastique', output: { format: 'flac' }, startBeat: 0, options: { elastique: true } },
      { name: 'stretched to 128 bpm', output: { format: 'wav' }, startBeat: 0, mixBpm: 128, stretched: true },
      { name: 'mp3', output: { format: 'mp3' }, startBeat: 0, lossy: true },
    ];
    for (const { name, output, startBeat, options = {}, mixBpm = -1, stretched = false, lossy = false } of cases) {
      const { mix } = oneClip(clicks, 32, mixBpm);
      const target = folder.path(`clicks-${name.replace(/\W+/g, '-')}.${output.format}`);
      const result = await renderFile(mix, { options: { ...options, startBeat }, output: { path: target, ...output } });
      const samples = decode(target);
      const frames = samples.length / 2;
      const beatSeconds = mixBpm > 0 ? 60 / mixBpm : 0.5;
      const times = result.report.beatPlayTimes;
      // Beat b of the mix lies b - startBeat beats into the file.
      for (const [beat, seconds] of times) {
        assert.ok(Math.abs(seconds - (beat - startBeat) * beatSeconds) < 1e-6, `${name}: beat ${beat} at ${seconds} s`);
      }
      if (!lossy) assert.strictEqual(frames, result.report.writtenFrames, name);
      const mixFrames = Math.round((32 - startBeat) * beatSeconds * rate);
      assert.ok(Math.abs(frames - mixFrames) <= (lossy ? 1152 : 0), `${name}: ${frames} frames, the mix has ${mixFrames}`);

      // Every beat in the file is heard where its play time says, the first at frame 0 when the
      // range starts on it; a stretched click lands within a millisecond.
      const heard = onsets(samples);
      const expected = times.filter(([, seconds]) => seconds >= 0 && seconds * rate < frames - 441)
        .map(([, seconds]) => Math.round(seconds * rate));
      assert.strictEqual(heard.length, expected.length, `${name}: ${heard.length} clicks, ${expected.length} beats`);
      const tolerance = stretched ? 44 : lossy ? 8 : 1;
      expected.forEach((frame, i) => {
        assert.ok(Math.abs(heard[i] - frame) <= tolerance, `${name}: beat ${i} heard at frame ${heard[i]}, not ${frame}`);
      });
      if (Number.isInteger(startBeat)) assert.ok(heard[0] <= tolerance, `${name}: the first beat at ${heard[0]}`);
    }
  });

// A tone whose volume steps from 0 to -20 dB at `beat` (clip beats), or fades over beats 8 to 12.
function volumeMix(points) {
  const { mix, clip } = oneClip(tone);
  clip.automations = ['v'];
  mix.record('automations', 'v', { controlName: 'volume', points: points.map(([time, value]) => ({ time, value })) });
  return mix;
}
const tone = track('tone.wav', '0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t)');

// The gain around each frame: the tone's peak over a window of two periods, against its own.
function gains(samples) {
  const frames = samples.length / 2;
  const out = new Float64Array(frames);
  for (let i = 0; i < frames; i += 1) {
    let peak = 0;
    for (let j = Math.max(0, i - 44); j < Math.min(frames, i + 44); j += 1) peak = Math.max(peak, Math.abs(samples[2 * j]));
    out[i] = peak / 0.5;
  }
  return out;
}

test('a volume step is heard within half a block of its beat, and a fade follows its records', async () => {
  for (const options of [{}, { disableEqualizer: true }]) {
    // Steps at eight places across one block of output: block quantising moves each by at most half a
    // block, and none leads on average.
    const errors = [];
    for (let k = 0; k < 8; k += 1) {
      const beat = 8 + (k * blockFrames) / 8 / (rate / 2);
      const mix = volumeMix([[0, 0], [beat - 1e-4, 0], [beat, -20], [32, -20]]);
      const target = folder.path(`step-${k}.wav`);
      await renderFile(mix, { options, output: { path: target, format: 'wav' } });
      const gain = gains(decode(target));
      // Where the gain is half way from 1 to 0.1.
      const stepFrame = Math.round(beat * (rate / 2));
      let crossing = stepFrame - 3 * blockFrames;
      while (crossing < stepFrame + 3 * blockFrames && gain[crossing] > 0.55) crossing += 1;
      errors.push(crossing - stepFrame);
    }
    const mean = errors.reduce((sum, error) => sum + error, 0) / errors.length;
    assert.ok(errors.every((error) => Math.abs(error) <= blockFrames / 2 + 100), `steps off by ${errors} frames`);
    assert.ok(Math.abs(mean) <= 0.005 * rate, `steps off by ${mean} frames on average (${errors})`);

    // A fade of 30 dB over two seconds: the level at every frame is the records', best matched with no
    // shift.
    const mix = volumeMix([[0, 0], [8, 0], [12, -30], [32, -30]]);
    const target = folder.path('fade.wav');
    await renderFile(mix, { options, output: { path: target, format: 'wav' } });
    const level = Array.from(gains(decode(target)), (gain) => 20 * Math.log10(Math.max(gain, 1e-9)));
    const recorded = (frame) => {
      const beat = frame / (rate / 2);
      return beat <= 8 ? 0 : beat >= 12 ? -30 : (-30 * (beat - 8)) / 4;
    };
    const from = 8 * (rate / 2) - 4000;
    const to = 12 * (rate / 2) + 4000;
    let best = { error: Infinity, shift: 0 };
    for (let shift = -2000; shift <= 2000; shift += 10) {
      let error = 0;
      for (let i = from; i < to; i += 11) error += (level[i] - recorded(i - shift)) ** 2;
      if (error < best.error) best = { error, shift };
    }
    assert.ok(Math.abs(best.shift) <= 0.002 * rate, `the fade is heard ${best.shift} frames off`);
    let worst = 0;
    for (let i = from; i < to; i += 1) worst = Math.max(worst, Math.abs(level[i] - recorded(i)));
    assert.ok(worst < 0.5, `the level is up to ${worst} dB off the records`);
  }
});

test('a step to -60 dB inside a clip and back is heard within half a block of its beats', async () => {
  // The control evaluator gives -144 for a volume at or below -50 dB, as where no clip plays: inside
  // the clip it is silence that a step goes to and comes back from, not the lane's.
  for (const options of [{}, { disableEqualizer: true }]) {
    const errors = { down: [], up: [] };
    for (let k = 0; k < 8; k += 1) {
      const down = 8 + (k * blockFrames) / 8 / (rate / 2);
      const up = down + 4;
      const mix = volumeMix([[0, 0], [down - 1e-4, 0], [down, -60], [up - 1e-4, -60], [up, 0], [32, 0]]);
      const target = folder.path(`silence-step-${k}.wav`);
      await renderFile(mix, { options, output: { path: target, format: 'wav' } });
      const gain = gains(decode(target));
      // Where the gain passes half way between 1 and 0.001, each way.
      const downFrame = Math.round(down * (rate / 2));
      let crossing = downFrame - 3 * blockFrames;
      while (crossing < downFrame + 3 * blockFrames && gain[crossing] > 0.5) crossing += 1;
      errors.down.push(crossing - downFrame);
      const upFrame = Math.round(up * (rate / 2));
      crossing = upFrame - 3 * blockFrames;
      while (crossing < upFrame + 3 * blockFrames && gain[crossing] < 0.5) crossing += 1;
      errors.up.push(crossing - upFrame);
      // Silent in between: the step went to -60 dB, not to the clip's own level.
      const quiet = gain.subarray(downFrame + 2 * blockFrames, upFrame - 2 * blockFrames);
      assert.ok(Math.max(...quiet) < 0.002, `the clip is up to ${Math.max(...quiet)} between its steps`);
    }
    for (const [way, found] of Object.entries(errors)) {
      const mean = found.reduce((sum, error) => sum + error, 0) / found.length;
      assert.ok(found.every((error) => Math.abs(error) <= blockFrames / 2 + 100),
        `steps ${way} off by ${found} frames`);
      assert.ok(Math.abs(mean) <= 0.005 * rate, `steps ${way} off by ${mean} frames on average (${found})`);
    }
  }
});

test('a 16-bit clip at unity gain comes out sample for sample in 24-bit WAV and FLAC, as in 16-bit', async () => {
  const source = track('chirps.wav',
    '0.4*sin(2*PI*(100+50*t)*t)+0.3|0.3*sin(2*PI*(300+20*t)*t)-0.2', 16);
  const original = decode(source, 's32le');
  for (const output of [{ format: 'wav', bitDepth: 24 }, { format: 'flac', bitDepth: 24 }, { format: 'wav' }]) {
    const { mix } = oneClip(source, 16);
    const target = folder.path(`exact-${output.bitDepth || 16}.${output.format}`);
    await renderFile(mix, { output: { path: target, ...output } });
    const written = decode(target, 's32le');
    // The file's frame i holds the source's frame i + 1 (the nearest-frame read), past the note's
    // attack in the first block and before its release in the last two.
    let off = 0;
    let compared = 0;
    for (let i = 2 * blockFrames; i < written.length - 4 * blockFrames; i += 1) {
      compared += 1;
      if (written[i] !== original[i + 2]) off += 1;
    }
    assert.ok(compared > 600000);
    assert.strictEqual(off, 0, `${target}: ${off} of ${compared} samples differ`);
  }
});

test('a mix with nothing to play renders done, with the warning and an empty file', async () => {
  const empty = new MixRecords();
  const missing = oneClip(tone).mix;
  missing.records.delete('audio/a0');
  for (const [name, mix] of [['no mix tracks', empty], ['a mix track without its audio record', missing]]) {
    const target = folder.path(`nothing-${name.replace(/\W+/g, '-')}.wav`);
    const result = await renderFile(mix, { output: { path: target, format: 'wav' } });
    assert.ok(result.report.diagnostics.includes('the recording ended before the latency trim applied'), name);
    assert.deepStrictEqual(result.output, { path: target, bytes: fs.statSync(target).size }, name);
    assert.strictEqual(decode(target).length, 0, name);
  }
  // Streamed to the application: done, and no block.
  const result = await renderFile(empty);
  assert.strictEqual(result.report.writtenFrames, 0);
});
