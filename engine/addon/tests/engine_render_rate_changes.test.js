'use strict';
// Tracks whose rate or layout changes part way (MP3s joined byte for byte from files at two rates,
// a chained Ogg), and WAVs whose header gives a rate of a few hertz, rendered through
// tso_audio_engine.node. Each is measured in the decoded file against the render of ffmpeg's own
// conversion of the same file (its all-44.1-kHz twin, as float samples) in the same mix.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-rate-changes');
const outputRate = 44100;
const partSeconds = 3;

// ffmpeg's conversion of the file to 44.1 kHz, kept as 32-bit floats.
function twinOf(file) {
  const twin = `${file}.twin.wav`;
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'fatal', '-y', '-i', file, '-ar', String(outputRate),
    '-c:a', 'pcm_f32le', twin]);
  return twin;
}

function decodeSides(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-'], { maxBuffer: 1 << 29 });
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  return [0, 1].map((channel) => samples.filter((_, i) => i % 2 === channel));
}

// Renders the file as the one track of a mix (its record giving the rate its header gives) to a
// 32-bit WAV, and returns the output's two sides.
async function renderSides(file, { beats, name }) {
  const mix = new MixRecords();
  mix.addAudio('a0', file, { bpm: 120, beats });
  mix.addMixTrack('m0', 'a0', { endCue: beats - 1 });
  const session = engineSession();
  try {
    await loadMix(session, mix);
    const target = folder.path(`out-${name.replace(/\W+/g, '-')}.wav`);
    const result = await render(session, 'r', { output: { path: target, format: 'wav', bitDepth: 32 } });
    assert.strictEqual(result.status, 'done', `${name}: ${result.error}`);
    assert.deepStrictEqual(result.report.diagnostics, [], name);
    return decodeSides(target);
  } finally {
    session.engine.close();
  }
}

// The largest difference of `ours` from `theirs` moved by `offset` frames over [from, to).
function worstAt(ours, theirs, offset, from, to) {
  let worst = 0;
  for (let side = 0; side < 2; side += 1) {
    for (let i = from; i < to; i += 1) {
      const j = i - offset;
      if (j < 0 || j >= theirs[side].length || i >= ours[side].length) return Infinity;
      worst = Math.max(worst, Math.abs(ours[side][i] - theirs[side][j]));
    }
  }
  return worst;
}

// The offset within 50 ms at which `ours` is `theirs` over [from, to), or null.
function offsetAgainst(ours, theirs, from, to) {
  for (let offset = -0.05 * outputRate; offset <= 0.05 * outputRate; offset += 1) {
    if (worstAt(ours, theirs, offset, from, Math.min(to, from + 2000)) <= 1e-6 &&
        worstAt(ours, theirs, offset, from, to) <= 1e-6) {
      return offset;
    }
  }
  return null;
}

// The first frame of each half second's click on the left side over [from, to) frames.
function clicks(left, from, to) {
  const found = [];
  for (let i = from; i < Math.min(to, left.length); i += 1) {
    if (Math.abs(left[i]) > 0.3 && (found.length === 0 || i - found.at(-1) > outputRate / 4)) found.push(i);
  }
  return found;
}

// The tone's pitch from 0.15 to 0.35 s after each click: rising zero crossings after a swing below
// -0.2, interpolated.
function pitch(right, clickFrames) {
  let cycles = 0;
  let seconds = 0;
  for (const click of clickFrames) {
    let first = null;
    let last = null;
    let count = 0;
    let armed = false;
    for (let i = click + 0.15 * outputRate + 1; i < Math.min(right.length, click + 0.35 * outputRate); i += 1) {
      if (right[i] < -0.2) armed = true;
      if (armed && right[i - 1] < 0 && right[i] >= 0) {
        const at = i - 1 + right[i - 1] / (right[i - 1] - right[i]);
        if (first === null) first = at;
        last = at;
        count += 1;
        armed = false;
      }
    }
    if (count < 2) continue;
    cycles += count - 1;
    seconds += (last - first) / outputRate;
  }
  return cycles / seconds;
}

// A click track: on the left a click (2 ms) every half second, on the right a 330-Hz tone from 0.1
// to 0.4 s of each half second.
function clickTrack(name, rate, encode) {
  const click = '0.8*lt(mod(t\\,0.5)\\,0.002)';
  const tone = '0.4*sin(2*PI*330*t)*between(mod(t\\,0.5)\\,0.1\\,0.4)';
  return folder.generate(name, `aevalsrc=${click}|${tone}:sample_rate=${rate}:duration=${partSeconds}`, encode);
}

test('a track whose rate changes part way plays each part at its pitch, its clicks at a constant offset', async () => {
  const mp3 = ['-c:a', 'libmp3lame', '-b:a', '192k'];
  const vorbis = ['-c:a', 'libvorbis'];
  const cases = [
    { name: 'MP3 joined from 44.1 and 48 kHz', ending: 'mp3', rates: [44100, 48000], encode: mp3 },
    { name: 'MP3 joined from 48 and 44.1 kHz', ending: 'mp3', rates: [48000, 44100], encode: mp3 },
    { name: 'Ogg chained from 44.1 and 48 kHz', ending: 'ogg', rates: [44100, 48000], encode: vorbis },
  ];
  for (const { name, ending, rates, encode } of cases) {
    const slug = name.replace(/\W+/g, '-');
    const parts = rates.map((rate, i) => fs.readFileSync(clickTrack(`${slug}-${i}.${ending}`, rate, encode)));
    const file = folder.write(`${slug}.${ending}`, Buffer.concat(parts));
    const beats = 4 * partSeconds;
    const ours = await renderSides(file, { beats, name });
    const theirs = await renderSides(twinOf(file), { beats, name: `${name} twin` });
    const split = partSeconds * outputRate;
    const margin = outputRate / 10;
    // ffmpeg drops what the first part's resampler still holds where the rate changes, and a packet
    // its decoder refuses; the engine keeps that tail and puts silence of the packet's length.
    const offsets = [offsetAgainst(ours, theirs, margin, split - margin),
      offsetAgainst(ours, theirs, split + margin, 2 * split - margin)];
    assert.strictEqual(offsets[0], 0, `${name}: the first part is ffmpeg's conversion`);
    assert.notStrictEqual(offsets[1], null, `${name}: the second part is ffmpeg's conversion at one offset`);
    [[margin, split], [split + margin, 2 * split]].forEach(([from, to], part) => {
      const at = clicks(ours[0], from, to);
      assert.ok(at.length >= 4, `${name}: part ${part + 1} has ${at.length} clicks`);
      at.slice(1).forEach((frame, k) => {
        assert.ok(Math.abs(frame - at[k] - outputRate / 2) <= 1,
          `${name}: part ${part + 1}'s clicks ${frame - at[k]} frames apart`);
      });
      const heard = pitch(ours[1], at);
      assert.ok(Math.abs(heard / 330 - 1) <= 0.001, `${name}: part ${part + 1}'s tone at ${heard} Hz`);
    });
  }
});

// One frame of such a file lasts seconds to minutes at 44.1 kHz.
test('a WAV whose header gives a rate of 100 Hz or less renders as ffmpeg converts it', async () => {
  const seconds = 40;
  for (const rate of [1, 8, 50, 100]) {
    const name = `${rate} Hz`;
    const file = folder.generate(`low-${rate}.wav`,
      `aevalsrc=0.5*sin(2*PI*0.3*t)|0.4*cos(2*PI*0.2*t):sample_rate=${rate}:duration=${seconds}`,
      ['-c:a', 'pcm_s16le']);
    const beats = 2 * seconds;
    const ours = await renderSides(file, { beats, name });
    const theirs = await renderSides(twinOf(file), { beats, name: `${name} twin` });
    const to = Math.min(ours[0].length, theirs[0].length) - outputRate;
    assert.ok(to > (seconds - 2) * outputRate, `${name}: ${ours[0].length} frames`);
    const loudest = ours[0].subarray(outputRate, to).reduce((most, value) => Math.max(most, Math.abs(value)), 0);
    assert.ok(loudest > 0.1, `${name}: it sounds (${loudest} at most)`);
    const worst = worstAt(ours, theirs, 0, 0, to);
    assert.ok(worst <= 1e-6, `${name}: differs from ffmpeg's conversion by ${worst}`);
  }
});
