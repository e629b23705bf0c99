'use strict';
// Render progress through tso_audio_engine.node against the work done: with stretched tracks the
// stretchers work ahead of the render, and the progress events still move with the export's time.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../../testing/node-fixtures/engine_session.js');
const { toneLevel } = require('../../../testing/node-fixtures/tone_level.js');

const folder = fixtureFolder('tso-engine-progress');

// Four 60-second tracks at 120 bpm, each with a tone of its own (220, 260, 300 and 340 Hz), with
// 16-beat transitions between them, all played at 127 bpm, so that each is stretched.
const tones = [220, 260, 300, 340];
// A crossfade, a fade-out (the incoming track comes in at its level) and a fade-in (the outgoing
// one keeps its level).
const transitionKinds = ['AE_CrossFade', 'AE_FadeOut', 'AE_FadeIn'];

function stretchedMix() {
  const mix = new MixRecords();
  for (let i = 0; i < 4; i += 1) {
    const kick = '0.6*sin(2*PI*55*t)*exp(-18*mod(t\\,0.5))';
    const tone = `0.2*sin(2*PI*${tones[i]}*t)`;
    const file = folder.generate(`track${i}.wav`, `aevalsrc=${kick}+${tone}|${kick}+${tone}:sample_rate=44100:duration=60`,
      ['-c:a', 'pcm_s16le']);
    mix.addAudio(`a${i}`, file, { bpm: 120, beats: 120 });
    mix.addMixTrack(`m${i}`, `a${i}`, { startCue: i === 0 ? 0 : 16, mixBpm: 127 });
    if (i < 3) mix.addTransition(`t${i}`, `m${i}`, 16, [transitionKinds[i]]);
  }
  return mix;
}

// The streamed blocks of a render, joined.
function streamed(session, id) {
  const blocks = session.events.filter(({ event }) => event.type === 'renderBlock' && event.id === id);
  const samples = new Float32Array(blocks.reduce((sum, { payload }) => sum + payload.byteLength, 0) / 4);
  let offset = 0;
  for (const { payload } of blocks) {
    samples.set(new Float32Array(payload), offset);
    offset += payload.byteLength / 4;
  }
  return samples;
}

test('with stretched tracks the share of the progress follows the share of the export\'s time', async (t) => {
  const session = engineSession();
  t.after(() => session.engine.close());
  await loadMix(session, stretchedMix());
  const started = Date.now();
  const reports = [];
  let result;
  session.post({ type: 'render', id: 'stretched', mode: 'export', epoch: 1, rev: 1 });
  for (;;) {
    const { event } = await session.next((e) => e.id === 'stretched' && (e.type === 'renderProgress'
      || e.type === 'renderResult'));
    if (event.type === 'renderResult') {
      assert.strictEqual(event.status, 'done', event.error);
      result = event;
      break;
    }
    reports.push({ at: Date.now() - started, beat: event.beat, beats: event.beats, mixSeconds: event.mixSeconds });
  }
  const wall = Date.now() - started;
  assert.ok(reports.length > 100, `${reports.length} progress events`);
  const beats = reports[0].beats;
  reports.forEach((report, i) => {
    assert.strictEqual(report.beats, beats);
    if (i > 0) {
      assert.ok(report.beat >= reports[i - 1].beat && report.mixSeconds >= reports[i - 1].mixSeconds, `event ${i}`);
    }
  });
  assert.strictEqual(reports.at(-1).beat, beats);
  // The share of beats done at each tenth of the wall time.
  const shares = [];
  for (let tenth = 1; tenth < 10; tenth += 1) {
    const last = reports.filter((report) => report.at <= (wall * tenth) / 10).at(-1);
    shares.push(last ? last.beat / beats : 0);
  }
  t.diagnostic(`shares at each tenth of ${wall} ms: ${shares.map((share) => Math.round(100 * share)).join(' ')} %`);
  shares.forEach((share, i) => {
    assert.ok(Math.abs(share - (i + 1) / 10) <= 0.25, `at ${(i + 1) * 10} % of the time ${Math.round(100 * share)} % done`);
  });

  // The stretched tracks fade as their transitions' kinds say: over the 16 beats from the outgoing
  // track's end cue (mix beats 103, 190 and 277), a fading track's tone goes between its level 0.2
  // and a tenth of it (-20 dB mixed with full level as amplitudes) and the other holds its level.
  const samples = streamed(session, 'stretched');
  const starts = new Map(result.report.beatPlayTimes.map(([beat, time]) => [beat, Math.round(time * 44100)]));
  const level = (beat, frequency) => {
    const length = starts.get(beat + 1) - starts.get(beat);
    return toneLevel(samples, { start: starts.get(beat) + Math.round(0.1 * length), frames: Math.round(0.8 * length), frequency });
  };
  const falling = (progress) => 0.2 * (1 - 0.9 * progress);
  const rising = (progress) => 0.2 * (0.1 + 0.9 * progress);
  const holding = () => 0.2;
  [[103, falling, rising], [190, falling, holding], [277, holding, rising]].forEach(([cue, outgoing, incoming], i) => {
    for (let beat = cue; beat < cue + 16; beat += 1) {
      const progress = (beat + 0.5 - cue) / 16;
      const out = level(beat, tones[i]);
      const into = level(beat, tones[i + 1]);
      assert.ok(Math.abs(out - outgoing(progress)) < 0.01, `${transitionKinds[i]}, beat ${beat}: outgoing at ${out}`);
      assert.ok(Math.abs(into - incoming(progress)) < 0.01, `${transitionKinds[i]}, beat ${beat}: incoming at ${into}`);
    }
  });
});
