'use strict';
// Ranged renders through tso_audio_engine.node, measured in the decoded file: a track with a click
// on every beat, rendered over ranges that start anywhere, must hold every beat of its range, and a
// range that ends past the mix holds the rest of it.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix, render } = require('../../../testing/node-fixtures/engine_session.js');

const folder = fixtureFolder('tso-engine-ranges');
const rate = 44100;
const beatFrames = rate / 2;

function decodeLeft(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', String(rate), '-'], { maxBuffer: 1 << 28 });
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  return samples.filter((_, i) => i % 2 === 0);
}

// The first frame of each click: a sample above 0.3 at least a tenth of a beat after the last one.
function clickFrames(left) {
  const clicks = [];
  for (let i = 0; i < left.length; i += 1) {
    if (Math.abs(left[i]) > 0.3 && (clicks.length === 0 || i - clicks.at(-1) > beatFrames / 10)) clicks.push(i);
  }
  return clicks;
}

test('a range that starts anywhere holds each of its beats once, at its place, and exactly its length', async (t) => {
  // 64 beats at 120 bpm, a 5-ms 1-kHz click at the start of each.
  const click = 'if(lt(mod(t\\,0.5)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0)';
  const source = folder.generate('clicks.wav', `aevalsrc=${click}|${click}:sample_rate=${rate}:duration=32`,
    ['-c:a', 'pcm_s16le']);
  const mix = new MixRecords();
  mix.addAudio('a0', source, { beats: 64 });
  mix.addMixTrack('m0', 'a0', { endCue: 63 });
  const session = engineSession();
  t.after(() => session.engine.close());
  await loadMix(session, mix);
  const leads = [];
  for (const [startBeat, endBeat] of [[0, 8], [1, 9], [8, 12], [16, 40], [0.5, 8.5], [3, 4]]) {
    const name = `range ${startBeat}-${endBeat}`;
    const file = folder.path(`range-${startBeat}-${endBeat}.wav`);
    const result = await render(session, name, { options: { startBeat, endBeat }, output: { path: file, format: 'wav' } });
    assert.strictEqual(result.status, 'done', `${name}: ${result.error}`);
    const left = decodeLeft(file);
    const rangeFrames = (endBeat - startBeat) * beatFrames;
    assert.strictEqual(left.length, rangeFrames, `${name}: the file holds the range`);
    const beats = [];
    for (let beat = Math.ceil(startBeat); beat < endBeat; beat += 1) beats.push(beat);
    const clicks = clickFrames(left);
    assert.strictEqual(clicks.length, beats.length, `${name}: clicks at ${clicks}`);
    const lead = clicks[0] - (beats[0] - startBeat) * beatFrames;
    clicks.forEach((frame, i) => {
      assert.ok(Math.abs(frame - lead - (beats[i] - startBeat) * beatFrames) <= 2, `${name}: beat ${beats[i]} at ${frame}`);
    });
    leads.push(lead);
    // Beats past the range are not planned.
    assert.strictEqual(result.report.beatPlayTimes.at(-1)[0], Math.ceil(endBeat) - 1, name);
    // The last progress event of the range reports all its beats.
    const progress = session.events.map(({ event }) => event).filter((e) => e.type === 'renderProgress' && e.id === name);
    assert.ok(progress.length > 0, `${name}: no progress`);
    assert.strictEqual(progress.at(-1).beat, progress.at(-1).beats, `${name}: last progress ${JSON.stringify(progress.at(-1))}`);
  }
  // Every range's first frame is its start: a click is heard within its first few samples.
  assert.ok(leads.every((lead) => lead >= 0 && lead < 8), `leads ${leads}`);
});

function decodeStereo(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', String(rate), '-'], { maxBuffer: 1 << 28 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// A stereo track that differs from frame to frame (a tone and a sweep), so that a frame played
// twice, a frame left out or a fade shows in the samples.
function sweepTrack(name, tone, seconds) {
  const left = `0.3*sin(2*PI*${tone}*t)+0.2*sin(2*PI*${4 * tone}*t*t)`;
  const right = `0.3*sin(2*PI*${1.5 * tone}*t)+0.1*sin(2*PI*${3 * tone}*t*t)`;
  return folder.generate(name, `aevalsrc=${left}|${right}:sample_rate=${rate}:duration=${seconds}`, ['-c:a', 'pcm_s16le']);
}

test('ranges joined end to end are the render of the range they span, sample for sample', async (t) => {
  // Each mix is cut on a whole beat and between two frames; at 123 bpm no beat falls on a frame.
  const cases = [
    {
      name: 'a clip at its own tempo', cuts: [2, 6, 9.3, 14],
      mix(records) {
        records.addAudio('a0', sweepTrack('own.wav', 220, 10), { bpm: 123, beats: 20 });
        records.addMixTrack('m0', 'a0', { endCue: 19 });
      },
    },
    {
      name: 'a stretched clip', cuts: [1.5, 5, 7.70001, 10],
      mix(records) {
        records.addAudio('a0', sweepTrack('stretched.wav', 250, 8), { bpm: 120, beats: 16 });
        records.addMixTrack('m0', 'a0', { endCue: 15, mixBpm: 127 });
      },
    },
    {
      // The first track fades out over beats 24 to 32 while the second fades in.
      name: 'across a transition', cuts: [22, 25, 27.40003, 31],
      mix(records) {
        records.addAudio('a0', sweepTrack('out.wav', 220, 16), { bpm: 120, beats: 32 });
        records.addAudio('a1', sweepTrack('in.wav', 330, 16), { bpm: 120, beats: 32 });
        records.addMixTrack('m0', 'a0', { endCue: 24 });
        records.addMixTrack('m1', 'a1', { startCue: 8 });
        records.addTransition('t0', 'm0', 8, ['AE_CrossFade']);
      },
    },
  ];
  for (const { name, cuts, mix } of cases) {
    const records = new MixRecords();
    mix(records);
    const session = engineSession();
    t.after(() => session.engine.close());
    await loadMix(session, records);
    const rendered = async (startBeat, endBeat) => {
      const id = `${name} ${startBeat}-${endBeat}`;
      const file = folder.path(`${id.replaceAll(' ', '-')}.wav`);
      const result = await render(session, id, {
        options: { startBeat, endBeat }, output: { path: file, format: 'wav', bitDepth: 24 },
      });
      assert.strictEqual(result.status, 'done', `${id}: ${result.error}`);
      return decodeStereo(file);
    };
    const whole = await rendered(cuts[0], cuts.at(-1));
    const joined = [];
    let frames = 0;
    for (let i = 0; i + 1 < cuts.length; i += 1) {
      const part = await rendered(cuts[i], cuts[i + 1]);
      // Every part holds its range to the nearest frame of its ends.
      const expected = Math.round(whole.length / 2 * (cuts[i + 1] - cuts[0]) / (cuts.at(-1) - cuts[0])) - frames;
      assert.ok(Math.abs(part.length / 2 - expected) <= 1, `${name}: part ${i} holds ${part.length / 2} frames`);
      frames += part.length / 2;
      joined.push(part);
    }
    assert.strictEqual(frames, whole.length / 2, `${name}: the parts hold the whole`);
    let at = 0;
    joined.forEach((part, i) => {
      const differing = part.findIndex((sample, k) => sample !== whole[at + k]);
      assert.strictEqual(differing, -1, `${name}: part ${i} (from beat ${cuts[i]}) differs at its frame `
        + `${differing >> 1} of ${part.length / 2}: ${part[differing]} against ${whole[at + differing]}`);
      at += part.length;
    });
    assert.ok(whole.some((sample) => Math.abs(sample) > 0.2), `${name}: the render is not silent`);
  }
});

test('a range that ends past the mix\'s last beat holds the rest of the mix, as the range to its end does', async (t) => {
  // A mix of 112 beats, the whole track.
  const records = new MixRecords();
  records.addAudio('a0', sweepTrack('end.wav', 220, 56), { bpm: 120, beats: 112 });
  records.addMixTrack('m0', 'a0', { endCue: 111 });
  const session = engineSession();
  t.after(() => session.engine.close());
  await loadMix(session, records);
  const rendered = async (startBeat, endBeat) => {
    const id = `end ${startBeat}-${endBeat}`;
    const file = folder.path(`${id.replaceAll(' ', '-')}.wav`);
    const result = await render(session, id, {
      options: { startBeat, endBeat }, output: { path: file, format: 'wav', bitDepth: 24 },
    });
    assert.strictEqual(result.status, 'done', `${id}: ${result.error}`);
    return decodeStereo(file);
  };
  for (const startBeat of [100, 104.5]) {
    const toTheEnd = await rendered(startBeat, 112);
    assert.strictEqual(toTheEnd.length / 2, (112 - startBeat) * beatFrames, `from ${startBeat}: the rest of the mix`);
    assert.ok(toTheEnd.some((sample) => Math.abs(sample) > 0.2), `from ${startBeat}: the render is not silent`);
    for (const endBeat of [113, 200, 1e6]) {
      const past = await rendered(startBeat, endBeat);
      assert.strictEqual(past.length, toTheEnd.length, `${startBeat}-${endBeat}: ${past.length / 2} frames`);
      const differing = past.findIndex((sample, k) => sample !== toTheEnd[k]);
      assert.strictEqual(differing, -1, `${startBeat}-${endBeat}: differs at frame ${differing >> 1}`);
    }
  }
  // A range that starts past the end holds nothing.
  assert.strictEqual((await rendered(113, 200)).length, 0);
});
