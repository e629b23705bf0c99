'use strict';
// Tracks at their own sample rates rendered through tso_audio_engine.node, each audio record giving
// its file's rate as the application writes it: 22.05, 44.1, 48 and 96 kHz, mono and stereo, WAV,
// 24-bit FLAC and MP3, at the clip's own tempo and stretched to another. Measured in the decoded
// file against the track's own numbers: each side's tone within 0.1 % of its pitch, each beat's
// click on the beat's place in the mix.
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

const folder = fixtureFolder('tso-engine-sample-rates');
const outputRate = 44100;
const trackBpm = 120;
const trackBeats = 12;
const endCue = 10;

// A side of the track: a click on each beat (a 4-ms 2-kHz burst under a raised cosine, its centre
// 2 ms after the beat), and a tone from a fifth to four fifths of each beat, so that the clicks
// stand alone.
const clickCentre = 0.002;
function side(frequency) {
  const phase = 'mod(t\\,0.5)';
  return `0.8*sin(2*PI*2000*t)*lt(${phase}\\,0.004)*(0.5-0.5*cos(2*PI*${phase}/0.004))` +
    `+0.3*sin(2*PI*${frequency}*t)*between(${phase}\\,0.1\\,0.4)`;
}
const tones = { mono: [220], stereo: [220, 330] };
const codecs = {
  wav: ['-c:a', 'pcm_s16le'],
  flac: ['-c:a', 'flac', '-sample_fmt', 's32', '-bits_per_raw_sample', '24'],
  mp3: ['-c:a', 'libmp3lame', '-b:a', '160k'],
};

function makeTrack(rate, format, channels) {
  const expression = tones[channels].map(side).join('|');
  return folder.generate(`track-${rate}-${channels}.${format}`,
    `aevalsrc=${expression}:sample_rate=${rate}:duration=${trackBeats / 2}`, codecs[format]);
}

// ffmpeg's own conversion of a file to a 44.1-kHz float WAV: what the engine's decoder should make of it.
function convertedTwin(file) {
  const twin = folder.path(`twin-${path.basename(file)}.wav`);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', file, '-ar', String(outputRate),
    '-c:a', 'pcm_f32le', twin]);
  return twin;
}

function probe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', file]).toString())
    .streams[0];
}

// The file's sides as float planes at the output rate.
function decodeSides(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', String(outputRate), '-'], { maxBuffer: 1 << 28 });
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  return [0, 1].map((channel) => samples.filter((_, i) => i % 2 === channel));
}

// The pitch of a side over the middle of each beat's tone: rising zero crossings, interpolated.
function pitch(plane, beatTimes, beatSeconds) {
  let cycles = 0;
  let seconds = 0;
  for (const start of beatTimes) {
    const from = Math.ceil((start + 0.3 * beatSeconds) * outputRate);
    const to = Math.floor((start + 0.7 * beatSeconds) * outputRate);
    let first = null;
    let last = null;
    let count = 0;
    for (let i = from + 1; i < to; i += 1) {
      if (plane[i - 1] < 0 && plane[i] >= 0) {
        const at = i - 1 + plane[i - 1] / (plane[i - 1] - plane[i]);
        if (first === null) first = at;
        last = at;
        count += 1;
      }
    }
    if (count < 2) continue;
    cycles += count - 1;
    seconds += (last - first) / outputRate;
  }
  return cycles / seconds;
}

// Where the click near a time lies: the centre of the side's energy within 20 ms of that time (the
// tone is silent around each beat), less the click's own centre.
function clickAt(plane, seconds) {
  const from = Math.max(0, Math.round((seconds - 0.02) * outputRate));
  const to = Math.min(plane.length, Math.round((seconds + 0.02) * outputRate));
  let energy = 0;
  let moment = 0;
  for (let i = from; i < to; i += 1) {
    energy += plane[i] * plane[i];
    moment += plane[i] * plane[i] * i;
  }
  return energy > 0.01 ? moment / energy / outputRate - clickCentre : null;
}

// The least-squares slope of the clicks' offsets from their beats against the beats' times.
function drift(times, offsets) {
  const n = times.length;
  const meanTime = times.reduce((a, b) => a + b, 0) / n;
  const meanOffset = offsets.reduce((a, b) => a + b, 0) / n;
  let covariance = 0;
  let variance = 0;
  times.forEach((time, i) => {
    covariance += (time - meanTime) * (offsets[i] - meanOffset);
    variance += (time - meanTime) ** 2;
  });
  return covariance / variance;
}

// An engine for the case: a streamed preview's bytes come from the application, stems from the
// stem worker.
function caseSession({ preview, stems }, file) {
  if (stems) {
    return engineSession({ stemCache: folder.path(`stems-${path.basename(file)}`),
      stems: { helper: path.join(process.env.TSO_OUT_DIR, 'tso-stems'), models: stemModelsFolder(folder) } });
  }
  if (!preview) return engineSession();
  const bytes = fs.readFileSync(file);
  return engineSession({}, (request, engine) => {
    if (request.op === 'previewOpen') {
      engine.streamingAnswer({ answer: 'preview', track: request.track, size: bytes.length });
    }
    if (request.op === 'previewRead') {
      const part = bytes.subarray(request.offset, request.offset + request.count);
      engine.streamingAnswer({ answer: 'bytes', id: request.id, result: part.length, bytes: part,
        eof: request.offset + part.length >= bytes.length });
    }
  });
}

// Renders the case and checks it; resolves with how far its clicks drift from the grid over the clip.
async function renderCase(testCase) {
  const { rate, format, channels, mixBpm, preview = false, stems = false, twinOf } = testCase;
  const name = `${rate} Hz ${channels} ${format}${preview ? ' preview' : ''}${stems ? ' with stems' : ''}` +
    `${twinOf ? ` converted from ${path.basename(twinOf)}` : ''}${mixBpm > 0 ? `, stretched to ${mixBpm} bpm` : ''}`;
  const file = twinOf ? convertedTwin(twinOf) : makeTrack(rate, format, channels);
  const made = probe(file);
  assert.strictEqual(Number(made.sample_rate), rate, name);
  assert.strictEqual(made.channels, tones[channels].length, name);
  if (format === 'flac') assert.strictEqual(made.bits_per_raw_sample, '24', name);
  const mix = new MixRecords();
  // A preview is named by its stream's URL, and its rate is the application's to give.
  const audio = preview ? mix.addAudio('a0', 'tso-stream://beatport-preview/5', { bpm: trackBpm, beats: trackBeats,
    sampleRate: rate }) : mix.addAudio('a0', file, { bpm: trackBpm, beats: trackBeats });
  assert.strictEqual(audio.sampleRate, rate, `${name}: the record gives the file's rate`);
  mix.addMixTrack('m0', 'a0', { endCue, mixBpm });
  if (stems) {
    // The vocals turned down over the whole clip: the export plays the track's stems.
    mix.record('automations', 'v0', { controlName: 'virtual-stems-vocals',
      points: [{ time: 0, value: 0.6 }, { time: trackBeats, value: 0.6 }] });
    mix.record('mixData', 'm0').automations = ['v0'];
  }
  const session = caseSession(testCase, file);
  try {
    await loadMix(session, mix);
    const target = folder.path(`out-${name.replace(/\W+/g, '-')}.wav`);
    const result = await render(session, 'r', { output: { path: target, format: 'wav' } });
    assert.strictEqual(result.status, 'done', `${name}: ${result.error}`);
    assert.deepStrictEqual(result.report.diagnostics, [], name);
    const sides = decodeSides(target);
    const beatSeconds = 60 / (mixBpm > 0 ? mixBpm : trackBpm);
    // The beats between the clip's first and its end cue, where they play in the mix.
    const beats = result.report.beatPlayTimes.filter(([beat]) => beat >= 1 && beat < endCue);
    assert.strictEqual(beats.length, endCue - 1, `${name}: ${JSON.stringify(result.report.beatPlayTimes)}`);
    for (const [beat, seconds] of beats) {
      assert.ok(Math.abs(seconds - beat * beatSeconds) < 1e-6, `${name}: beat ${beat} plays at ${seconds} s`);
    }
    const beatTimes = beats.map(([, seconds]) => seconds);
    tones[channels].forEach((frequency, channel) => {
      const heard = pitch(sides[channel], beatTimes, beatSeconds);
      assert.ok(Math.abs(heard / frequency - 1) <= 0.001, `${name}: side ${channel} at ${heard} Hz, not ${frequency}`);
    });
    // Each click on its beat. Rubber Band sets a click on its own hop grid rather than on its
    // stretched time, moving it by up to about 1.3 ms at this stretch (its own program does the
    // same to the same file), and an MP3 click with its pre-echo by up to about 2.3 ms: there the
    // clicks keep within 2.5 ms of their beats and drift from the grid by less than 1 ms over the clip.
    const offsets = beats.map(([beat, seconds]) => {
      const heard = clickAt(sides[0], seconds);
      assert.ok(heard !== null, `${name}: no click near beat ${beat} (${seconds} s)`);
      const offset = heard - seconds;
      assert.ok(Math.abs(offset) <= (mixBpm > 0 ? 0.0025 : 0.001),
        `${name}: beat ${beat} heard at ${heard.toFixed(5)} s, not ${seconds.toFixed(5)} s`);
      return offset;
    });
    return drift(beatTimes, offsets) * (beatTimes.at(-1) - beatTimes[0]);
  } finally {
    session.engine.close();
  }
}

// The clicks drift from the grid by less than 1 ms over the clip. Where the stretcher's hop grid
// takes a source at another rate further, it must take ffmpeg's own 44.1-kHz conversion of that
// file just as far: the engine plays what that conversion holds.
async function checkCase(testCase) {
  const drifted = await renderCase(testCase);
  if (Math.abs(drifted) < 0.001) return;
  const name = `${testCase.rate} Hz ${testCase.format} at ${testCase.mixBpm} bpm`;
  assert.ok(testCase.rate !== outputRate && !testCase.preview && !testCase.stems,
    `${name}: the clicks drift by ${(drifted * 1000).toFixed(3)} ms`);
  const twinDrifted = await renderCase({ ...testCase, rate: outputRate, format: 'wav', twinOf: makeTrack(
    testCase.rate, testCase.format, testCase.channels) });
  assert.ok(Math.abs(drifted - twinDrifted) < 0.0001, `${name}: the clicks drift by ${(drifted * 1000).toFixed(3)} ms,` +
    ` those of its 44.1-kHz conversion by ${(twinDrifted * 1000).toFixed(3)} ms`);
}

// Every rate in every format it has (MP3 has no 96 kHz), mono and stereo in turn, at the clip's
// tempo and stretched.
const fileCases = [];
for (const rate of [22050, 44100, 48000, 96000]) {
  for (const format of ['wav', 'flac', 'mp3']) {
    if (format === 'mp3' && rate > 48000) continue;
    const channels = (fileCases.length / 2) % 2 === 0 ? 'stereo' : 'mono';
    for (const mixBpm of [-1, 100]) fileCases.push({ rate, format, channels, mixBpm });
  }
}

test('tracks at their own sample rates keep their pitch and beats, at their tempo and stretched', async () => {
  for (const testCase of fileCases) await checkCase(testCase);
});

test('a streamed preview and a track\'s stems at their own rates keep their pitch and beats', async () => {
  for (const testCase of [
    { rate: 48000, format: 'mp3', channels: 'stereo', mixBpm: -1, preview: true },
    { rate: 48000, format: 'mp3', channels: 'stereo', mixBpm: 100, preview: true },
    { rate: 48000, format: 'wav', channels: 'stereo', mixBpm: -1, stems: true },
    { rate: 96000, format: 'flac', channels: 'mono', mixBpm: -1, stems: true },
  ]) {
    await checkCase(testCase);
  }
});

// A clip with its vocals turned down plays its stems at their level to its end, and nothing of it
// past its end, at every rate. A clip's last read reaches past the clip's end, where no stem level
// is set (and, held to the audio's last sample, ended a frame past it at some lengths and rates);
// that used to mix the plain track in under the stems over the clip's last half second. Each case
// mixes two tracks of steady tones at its rate: the first ends 2 s before its audio, 4 beats after
// its end cue, where the second begins and plays to the end of its audio. Each tone's level over
// its clip's last half second is compared with its level in the middle of the clip.
test('a clip\'s stems keep their level to the clip\'s end and nothing plays past it, at every rate', async () => {
  const cases = [
    { rate: 44100, seconds: 2.5 }, { rate: 44100, seconds: 5 },
    { rate: 48000, seconds: 2.5 }, { rate: 48000, seconds: 5 },
    { rate: 88200, seconds: 2.5 }, { rate: 88200, seconds: 5 },
    { rate: 96000, seconds: 5 }, { rate: 96000, seconds: 20 },
  ];
  const beatSeconds = 60 / trackBpm;
  const first = { frequency: 220, seconds: 8, endCue: 8, transitionBeats: 4 };
  const secondStart = first.endCue * beatSeconds;
  const firstEnd = (first.endCue + first.transitionBeats) * beatSeconds;
  const secondFrequency = 440;
  // The amplitude of the tone of a frequency over [from, to) s of the plane.
  const levelOf = (plane, frequency, from, to) => {
    let re = 0;
    let im = 0;
    const [begin, end] = [Math.round(from * outputRate), Math.round(to * outputRate)];
    for (let i = begin; i < end; i += 1) {
      re += plane[i] * Math.cos(2 * Math.PI * frequency * i / outputRate);
      im += plane[i] * Math.sin(2 * Math.PI * frequency * i / outputRate);
    }
    return 2 * Math.hypot(re, im) / (end - begin);
  };
  const track = (mix, key, file, beats, endCue) => {
    mix.addAudio(`a${key}`, file, { bpm: trackBpm, beats });
    mix.addMixTrack(`m${key}`, `a${key}`, { endCue });
    mix.record('automations', `v${key}`, { controlName: 'virtual-stems-vocals',
      points: [{ time: 0, value: 0.6 }, { time: beats, value: 0.6 }] });
    mix.record('mixData', `m${key}`).automations = [`v${key}`];
  };
  const rows = [];
  for (const { rate, seconds } of cases) {
    const name = `${rate} Hz, ${seconds} s`;
    const tone = (frequency, length) => folder.generate(`tone-${frequency}-${rate}-${length}.wav`,
      `aevalsrc=0.3*sin(2*PI*${frequency}*t)|0.3*sin(2*PI*${frequency}*t):sample_rate=${rate}:duration=${length}`,
      codecs.wav);
    const firstFile = tone(first.frequency, first.seconds);
    const secondFile = tone(secondFrequency, seconds);
    const mix = new MixRecords();
    track(mix, 0, firstFile, first.seconds / beatSeconds, first.endCue);
    track(mix, 1, secondFile, seconds / beatSeconds, seconds / beatSeconds - 1);
    // A transition of no effects: the first track plays on unchanged until it ends.
    mix.addTransition('t0', 'm0', first.transitionBeats, []);
    const session = caseSession({ stems: true }, secondFile);
    try {
      await loadMix(session, mix);
      const target = folder.path(`out-tones-${rate}-${seconds}.wav`);
      const result = await render(session, 'r', { output: { path: target, format: 'wav' } });
      assert.strictEqual(result.status, 'done', `${name}: ${result.error}`);
      assert.deepStrictEqual(result.report.diagnostics, [], name);
      const [left] = decodeSides(target);
      const end = secondStart + seconds;
      rows.push({ name, frames: left.length, end,
        first: [levelOf(left, first.frequency, 0.5, secondStart - 0.5),
          levelOf(left, first.frequency, firstEnd - 0.4, firstEnd - 0.05),
          levelOf(left, first.frequency, firstEnd + 0.05, end)],
        second: [levelOf(left, secondFrequency, secondStart + 0.5, end - 1),
          levelOf(left, secondFrequency, end - 0.4, end - 0.05)] });
    } finally {
      session.engine.close();
    }
  }
  const table = rows.map((row) => `${row.name}: first ${row.first.map((v) => v.toFixed(4)).join(' ')}` +
    ` (middle, last, past its end), second ${row.second.map((v) => v.toFixed(4)).join(' ')} (middle, last)`).join('\n');
  for (const { frames, end, first: [middle, last, past], second: [secondMiddle, secondLast] } of rows) {
    assert.strictEqual(frames, end * outputRate, `the render ends with the second track:\n${table}`);
    assert.ok(middle > 0.01 && secondMiddle > 0.01, `the stems sound:\n${table}`);
    assert.ok(Math.abs(last / middle - 1) < 0.1 && Math.abs(secondLast / secondMiddle - 1) < 0.1,
      `the stems keep their level to the clip's end:\n${table}`);
    assert.ok(past < 0.05 * middle, `nothing of the first track plays past its clip's end:\n${table}`);
  }
});
