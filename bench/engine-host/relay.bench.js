'use strict';
// A streamed render (blocks to JavaScript under a window of 8, each acknowledged) of the ten-minute
// two-track mix of render.bench.js relayed through an export helper, against the same render in this
// process, in turns in the same run. The helper is a stand-in that renders with an
// engine session of its own, so both sides mix the same project: the difference is the helper's start,
// its pipes and the relay.
const path = require('node:path');
const { benchFolder, compare, spread, printRatio } = require('../common/node_timing');
const { rate, fadeWindow, twoTrackMix, checkCrossfade } = require('./two_track_mix');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const helper = path.join(process.env.TSO_TEST_DIR || path.join(process.env.TSO_OUT_DIR, '..', 'tests'),
  'tso-bench-session-export-helper');
const folder = benchFolder('engine-relay-bench-');
const { mix } = twoTrackMix(folder);
const fadeFrames = { from: fadeWindow.from * rate, to: fadeWindow.to * rate };

// An engine with the mix loaded; render() streams one render, acknowledging every block, and resolves
// with its frame count, a checksum of its samples and the crossfade's seconds of them.
async function streamingEngine(options) {
  let current = null;
  const engine = addon.createEngine(options, (text, buffer) => {
    const event = JSON.parse(text);
    if (!current) return;
    if (event.type === 'renderBlock') {
      if (current.firstBlockMs === undefined) {
        current.firstBlockMs = Number(process.hrtime.bigint() - current.start) / 1e6;
      }
      const samples = new Float32Array(buffer);
      // The block's frames inside the crossfade's seconds.
      const first = Math.max(fadeFrames.from, current.frames);
      const end = Math.min(fadeFrames.to, current.frames + event.frames);
      if (first < end) {
        current.fade.set(samples.subarray(2 * (first - current.frames), 2 * (end - current.frames)),
          2 * (first - fadeFrames.from));
      }
      current.frames += event.frames;
      for (let i = 0; i < samples.length; i += 97) current.sum += samples[i];
      engine.post(JSON.stringify({ type: 'renderAck', id: event.id, seq: event.seq }));
    } else if (event.type === 'recordsApplied' || event.type === 'renderResult' || event.type === 'error') {
      const { resolve, reject } = current;
      const done = { frames: current.frames, sum: current.sum, firstBlockMs: current.firstBlockMs, fade: current.fade };
      current = null;
      if (event.type === 'error' || (event.type === 'renderResult' && event.status !== 'done')) {
        reject(new Error(JSON.stringify(event)));
      } else {
        resolve(done);
      }
    }
  });
  const answer = () => new Promise((resolve, reject) => {
    current = {
      resolve, reject, frames: 0, sum: 0, start: process.hrtime.bigint(),
      fade: new Float32Array(2 * (fadeFrames.to - fadeFrames.from)),
    };
  });
  const firstBlocks = [];
  engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'bench' }));
  let waiting = answer();
  engine.post(mix.loadProject(1, 1));
  await waiting;
  let round = 0;
  return {
    firstBlocks,
    close: () => engine.close(),
    async render() {
      waiting = answer();
      engine.post(JSON.stringify({ type: 'render', id: `r${round++}`, mode: 'export', epoch: 1, rev: 1, window: 8 }));
      const done = await waiting;
      firstBlocks.push(done.firstBlockMs);
      return done;
    },
  };
}

(async () => {
  const inProcess = await streamingEngine({});
  const relayed = await streamingEngine({ exportHelper: helper });
  const first = await inProcess.render();
  const through = await relayed.render();
  // Like for like: the helper relays the very blocks the engine renders here.
  if (first.frames !== through.frames || first.sum !== through.sum) {
    throw new Error(`the relayed render differs: ${through.frames} frames (sum ${through.sum}) against `
      + `${first.frames} (sum ${first.sum})`);
  }
  checkCrossfade(first.fade);
  const { ours, peer, rounds } = await compare(5, () => relayed.render(), () => inProcess.render());
  inProcess.close();
  relayed.close();
  console.log(`streamed two-track render, ${(first.frames / 44100 / 60).toFixed(1)} min mix, window 8, ${rounds} ` +
    `rounds: relayed through the export helper median ${ours.median.toFixed(0)} ms (worst ` +
    `${ours.worst.toFixed(0)}); in process median ${peer.median.toFixed(0)} ms (worst ${peer.worst.toFixed(0)}); ` +
    `first block after ` +
    `${spread(relayed.firstBlocks).median.toFixed(0)} ms relayed (a new helper process and its engine each ` +
    `render), ${spread(inProcess.firstBlocks).median.toFixed(0)} ms in process`);
  printRatio('relayed render / in-process render', ours, peer);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
