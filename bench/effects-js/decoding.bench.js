'use strict';
// decodeFullAudio of a five-minute 48 kHz FLAC (decoded and resampled to 44.1 kHz) against
// `ffmpeg -i f -ar 44100 -f f32le -`, in turns in this run. Prints both medians and their ratio.
const path = require('node:path');

const { benchFolder, music, generate, run, compare, printRatio } = require('../common/node_timing');

const fxrack = require(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'));

(async () => {
  const file = generate(benchFolder('fxrack-decode-bench-'), 'track.flac', music(48000), ['-c:a', 'flac']);
  await fxrack.decodeFullAudio(file);
  const { ours, peer } = await compare(7, () => fxrack.decodeFullAudio(file),
    () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-ar', '44100', '-f', 'f32le', '-']));
  console.log(`decodeFullAudio, 5 min 48 kHz FLAC: fxrack.node ${ours.median.toFixed(1)} ms ` +
    `(worst ${ours.worst.toFixed(1)}), ffmpeg ${peer.median.toFixed(1)} ms (worst ${peer.worst.toFixed(1)})`);
  printRatio('decodeFullAudio / ffmpeg', ours, peer);
})();
