'use strict';
// A dry ten-minute mix of two five-minute tracks rendered to a 16-bit WAV through tso_audio_engine,
// against ffmpeg mixing the same two files with amix into a 16-bit WAV, in turns in the same run
// (ffmpeg's time is the floor).
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { benchFolder, run, compare, printRatio } = require('../common/node_timing');
const { rate, fadeWindow, twoTrackMix, checkCrossfade } = require('./two_track_mix');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = benchFolder('engine-render-bench-');
const { tracks, mix } = twoTrackMix(folder);

// The crossfade's seconds of a rendered file, decoded.
function decodeFade(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-ss', String(fadeWindow.from),
    '-t', String(fadeWindow.to - fadeWindow.from), '-f', 'f32le', '-ac', '2', '-ar', String(rate), '-'],
  { maxBuffer: 1 << 26 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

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
    return path.join(folder, `${id}.wav`);
  };
  const peer = () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', tracks[0], '-i', tracks[1],
    '-filter_complex', 'amix', '-c:a', 'pcm_s16le', path.join(folder, 'amix.wav')]);
  // What is timed renders the crossfade.
  checkCrossfade(decodeFade(await ours()));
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
