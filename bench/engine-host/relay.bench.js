'use strict';
// A streamed render (blocks to JavaScript under a window of 8, each acknowledged) of the ten-minute
// two-track mix of render.bench.js relayed through an export helper, against the same render in this
// process, in turns in the same run. The helper is a stand-in that renders with an
// engine session of its own, so both sides mix the same project: the difference is the helper's start,
// its pipes and the relay.
const path = require('node:path');
const { benchFolder, music, generate, compare, spread, printRatio } = require('../common/node_timing');
const { MixRecords } = require('../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const helper = path.join(process.env.TSO_TEST_DIR || path.join(process.env.TSO_OUT_DIR, '..', 'tests'),
  'tso-bench-session-export-helper');
const folder = benchFolder('engine-relay-bench-');
const tracks = ['a.wav', 'b.wav'].map((name) => generate(folder, name, music(44100), ['-c:a', 'pcm_s16le']));

const mix = new MixRecords();
tracks.forEach((file, i) => {
  mix.addAudio(`a${i}`, file, { bpm: 120, beats: 600 });
  mix.addMixTrack(`m${i}`, `a${i}`, { startCue: i === 0 ? 0 : 16 });
});
mix.addTransition('t0', 'm0', 16, ['AE_VolumeFade']);

// An engine with the mix loaded; render() streams one render, acknowledging every block, and resolves
// with its frame count and a checksum of its samples.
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
      current.frames += event.frames;
      for (let i = 0; i < samples.length; i += 97) current.sum += samples[i];
      engine.post(JSON.stringify({ type: 'renderAck', id: event.id, seq: event.seq }));
    } else if (event.type === 'recordsApplied' || event.type === 'renderResult' || event.type === 'error') {
      const { resolve, reject } = current;
      const done = { frames: current.frames, sum: current.sum, firstBlockMs: current.firstBlockMs };
      current = null;
      if (event.type === 'error' || (event.type === 'renderResult' && event.status !== 'done')) {
        reject(new Error(JSON.stringify(event)));
      } else {
        resolve(done);
      }
    }
  });
  const answer = () => new Promise((resolve, reject) => {
    current = { resolve, reject, frames: 0, sum: 0, start: process.hrtime.bigint() };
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
    throw new Error(`the relayed render differs: ${JSON.stringify(through)} against ${JSON.stringify(first)}`);
  }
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
