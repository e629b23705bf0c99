'use strict';
// Shared by the decoding benchmarks: the add-on, fixtures made with the ffmpeg CLI, timing.
const path = require('node:path');

const timing = require('../common/node_timing');

const trackdecode = require(path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'));
const folder = timing.benchFolder('decode-bench-');

// A five-minute stereo track with some movement in it.
const music = timing.music(44100);

const generate = (name, source, args) => timing.generate(folder, name, source, args);
const { run, compare } = timing;

// Prints both medians and worst times, and their ratio with its goal: a worst time far above the
// median shows a reading taken on a busy machine.
function report(name, ours, peer, peerName) {
  console.log(`${name}: trackdecode ${ours.median.toFixed(1)} ms (worst ${ours.worst.toFixed(1)}), ` +
    `${peerName} ${peer.median.toFixed(1)} ms (worst ${peer.worst.toFixed(1)})`);
  timing.printRatio(`${name} / ${peerName}`, ours, peer);
}

module.exports = { trackdecode, folder, music, generate, run, compare, report };
