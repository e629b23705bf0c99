'use strict';
// Tracks whose files are not at the engine's 44.1 kHz, rendered through tso_audio_engine.node and
// measured in the decoded file against ffmpeg's own conversion of the same file: each case renders
// the track and its all-44.1-kHz twin (the track through `ffmpeg -ar 44100`, as float samples) in
// the same mix, and the track must carry its two tones within 6 dB of the twin's signal-to-noise,
// at the clip's tempo and stretched. A tone above the band of a high-rate file stays out of the
// band, and a record that gives a wrong rate sounds as one that gives the file's own.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');
const { toneFit, toneAmplitude } = require('../../../testing/node-fixtures/tone_fit.js');

const folder = fixtureFolder('tso-engine-resampling');
const outputRate = 44100;
const trackBpm = 120;
const trackBeats = 8;
const endCue = 6;
const tones = [997, 7919];

const codecs = {
  wav: { ending: 'wav', encode: ['-c:a', 'pcm_s24le'] },
  flac: { ending: 'flac', encode: ['-c:a', 'flac', '-sample_fmt', 's32', '-bits_per_raw_sample', '24'] },
  mp3: { ending: 'mp3', encode: ['-c:a', 'libmp3lame', '-b:a', '160k'] },
  aac: { ending: 'm4a', encode: ['-c:a', 'aac', '-b:a', '256k'] },
  opus: { ending: 'opus', encode: ['-c:a', 'libopus', '-b:a', '256k'] },
};
// The rates each codec takes: MP3 none above 48 kHz, AAC none above 96 kHz, Opus only its own.
const rates = {
  wav: [32000, 48000, 96000, 22050, 192000],
  flac: [32000, 48000, 96000, 22050, 192000],
  mp3: [32000, 48000, 22050],
  aac: [32000, 48000, 96000, 22050],
  opus: [48000],
};

function makeTrack(name, rate, format, expression) {
  return folder.generate(`${name}-${rate}.${codecs[format].ending}`,
    `aevalsrc=${expression}|${expression}:sample_rate=${rate}:duration=${trackBeats / 2}`, codecs[format].encode);
}

// ffmpeg's conversion of the file to 44.1 kHz, kept as 32-bit floats.
function twinOf(file) {
  const twin = `${file}.twin.wav`;
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', file, '-ar', String(outputRate),
    '-c:a', 'pcm_f32le', twin]);
  return twin;
}

function decodeLeft(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', String(outputRate), '-'], { maxBuffer: 1 << 28 });
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  return samples.filter((_, i) => i % 2 === 0);
}

// Renders the track in a mix of its own (its record giving `sampleRate`, the file's own when
// absent) and returns the output's left side.
async function renderTrack(file, { mixBpm = -1, sampleRate, name }) {
  const mix = new MixRecords();
  mix.addAudio('a0', file, { bpm: trackBpm, beats: trackBeats, sampleRate });
  mix.addMixTrack('m0', 'a0', { endCue, mixBpm });
  const session = engineSession();
  try {
    await loadMix(session, mix);
    const target = folder.path(`out-${name.replace(/\W+/g, '-')}.wav`);
    const result = await render(session, 'r', { output: { path: target, format: 'wav', bitDepth: 24 } });
    assert.strictEqual(result.status, 'done', `${name}: ${result.error}`);
    assert.deepStrictEqual(result.report.diagnostics, [], name);
    return decodeLeft(target);
  } finally {
    session.engine.close();
  }
}

// The steady middle of the clip: from its second beat to a beat before its end cue.
function steadyRange(mixBpm) {
  const beatSeconds = 60 / (mixBpm > 0 ? mixBpm : trackBpm);
  return { from: Math.round(beatSeconds * outputRate * 2), to: Math.round(beatSeconds * outputRate * (endCue - 1)) };
}

const twoTones = tones.map((frequency) => `0.35*sin(2*PI*${frequency}*t)`).join('+');

test('tracks at 22.05 to 192 kHz in every codec carry their tones as ffmpeg\'s conversion does', async () => {
  const rows = [];
  for (const format of Object.keys(rates)) {
    for (const rate of rates[format]) {
      const file = makeTrack('tones', rate, format, twoTones);
      const twin = twinOf(file);
      for (const mixBpm of [-1, 100]) {
        const name = `${rate} Hz ${format}${mixBpm > 0 ? `, stretched to ${mixBpm} bpm` : ''}`;
        const range = { frequencies: tones, ...steadyRange(mixBpm) };
        const track = toneFit(await renderTrack(file, { mixBpm, name }), range).snr;
        const reference = toneFit(await renderTrack(twin, { mixBpm, name: `${name} twin` }), range).snr;
        rows.push({ name, track, reference });
      }
    }
  }
  const table = rows.map(({ name, track, reference }) =>
    `${name}: ${track.toFixed(1)} dB, ffmpeg's conversion ${reference.toFixed(1)} dB`).join('\n');
  for (const { track, reference } of rows) {
    assert.ok(reference > 25, `the twin carries its tones:\n${table}`);
    assert.ok(track >= reference - 6, `within 6 dB of ffmpeg's conversion:\n${table}`);
  }
});

// A 30-kHz tone beside a 997-Hz one: sampled at 44.1 kHz without a filter it would fold to 14.1 kHz.
test('a tone above the band of an 88.2, 96 or 192-kHz file does not fold into it', async () => {
  const rows = [];
  for (const [rate, format] of [[88200, 'wav'], [96000, 'flac'], [192000, 'wav']]) {
    const file = makeTrack('ultrasonic', rate, format, '0.4*sin(2*PI*997*t)+0.4*sin(2*PI*30000*t)');
    for (const mixBpm of [-1, 100]) {
      const name = `${rate} Hz ${format}${mixBpm > 0 ? ', stretched' : ''}`;
      const left = await renderTrack(file, { mixBpm, name });
      const { from, to } = steadyRange(mixBpm);
      const folded = toneAmplitude(left, outputRate - 30000, { from, to });
      const kept = toneAmplitude(left, 997, { from, to });
      rows.push({ name, folded, kept });
    }
  }
  const table = rows.map(({ name, folded, kept }) =>
    `${name}: 997 Hz at ${kept.toFixed(3)}, 14.1 kHz at ${(20 * Math.log10(folded)).toFixed(1)} dB`).join('\n');
  for (const { folded, kept } of rows) {
    assert.ok(Math.abs(kept / 0.4 - 1) < 0.05, `the band's tone plays at its level:\n${table}`);
    assert.ok(folded < 1e-4, `nothing folds to 14.1 kHz:\n${table}`);
  }
});

test('a record that gives another rate than its file\'s sounds as one that gives the file\'s own', async () => {
  for (const [rate, told] of [[48000, 44100], [44100, 48000], [96000, 22050]]) {
    const file = makeTrack('told', rate, 'wav', twoTones);
    for (const mixBpm of [-1, 100]) {
      const name = `${rate} Hz${mixBpm > 0 ? ', stretched' : ''}`;
      const truth = await renderTrack(file, { mixBpm, name: `${name} told truly` });
      const lie = await renderTrack(file, { mixBpm, sampleRate: told, name: `${name} told ${told}` });
      assert.strictEqual(lie.length, truth.length, `${name}: as long told ${told} Hz`);
      const differing = truth.findIndex((value, i) => value !== lie[i]);
      assert.strictEqual(differing, -1, `${name}: told ${told} Hz, frame ${differing} differs`);
    }
  }
});
