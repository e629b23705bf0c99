'use strict';
// Ranged renders through tso_audio_engine.node, measured in the decoded file: a track with a click
// on every beat, rendered over ranges that start anywhere, must hold every beat of its range.
const test = require('node:test');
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
