'use strict';
// A dry ten-minute mix of two five-minute tracks rendered to a 16-bit WAV through tso_audio_engine,
// against ffmpeg mixing the same two files with amix into a 16-bit WAV, in turns in the same run
// (ffmpeg's time is the floor).
const path = require('node:path');
const { benchFolder, music, generate, run, compare, printRatio } = require('../common/node_timing');
const { MixRecords } = require('../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = benchFolder('engine-render-bench-');
const tracks = ['a.wav', 'b.wav'].map((name) => generate(folder, name, music(44100), ['-c:a', 'pcm_s16le']));

const mix = new MixRecords();
tracks.forEach((file, i) => {
  mix.addAudio(`a${i}`, file, { bpm: 120, beats: 600 });
  mix.addMixTrack(`m${i}`, `a${i}`, { startCue: i === 0 ? 0 : 16 });
});
mix.addTransition('t0', 'm0', 16, ['AE_VolumeFade']);

(async () => {
  const results = new Map();
  let answered = null;
  const engine = addon.createEngine({}, (text) => {
    const event = JSON.parse(text);
    if (event.type === 'recordsApplied' || event.type === 'renderResult' || event.type === 'error') {
      results.set(event.id, event);
      answered();
    }
  });
  const next = () => new Promise((resolve) => { answered = resolve; });
  let waiting = next();
  engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'bench' }));
  engine.post(mix.loadProject(1, 1));
  await waiting;
  let round = 0;
  let mixSeconds = 0;
  const ours = async () => {
    const id = `r${round++}`;
    waiting = next();
    engine.post(JSON.stringify({
      type: 'render', id, mode: 'export', epoch: 1, rev: 1,
      output: { path: path.join(folder, `${id}.wav`), format: 'wav' },
    }));
    await waiting;
    const result = results.get(id);
    if (!result || result.status !== 'done') throw new Error(`render ${id}: ${JSON.stringify(result)}`);
    mixSeconds = result.report.writtenFrames / result.report.sampleRate;
  };
  const peer = () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', tracks[0], '-i', tracks[1],
    '-filter_complex', 'amix', '-c:a', 'pcm_s16le', path.join(folder, 'amix.wav')]);
  await ours();
  const { ours: render, peer: amix, rounds } = await compare(3, ours, peer);
  engine.close();
  console.log(`dry two-track WAV render, ${(mixSeconds / 60).toFixed(1)} min mix, ${rounds} rounds: ` +
    `median ${render.median.toFixed(0)} ms (worst ${render.worst.toFixed(0)}); ffmpeg amix median ` +
    `${amix.median.toFixed(0)} ms (worst ${amix.worst.toFixed(0)})`);
  printRatio('dry two-track WAV render / ffmpeg amix', render, amix);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
