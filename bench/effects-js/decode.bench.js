'use strict';
// fxrack's decodeFullAudio of a five-minute 48 kHz stereo FLAC (decoded, low-pass filtered and
// resampled to 44100 Hz, handed to JavaScript as two Float32Arrays) against
// `ffmpeg -i f -ar 44100 -f f32le -` doing the same decode and rate change.
const path = require('node:path');

const timing = require('../common/node_timing');

const fxrack = require(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'));
const folder = timing.benchFolder('fxrack-decode-bench-');
const { music, run, compare } = timing;

(async () => {
  const goal = 1.5;
  const file = timing.generate(folder, 'track.flac', music(48000), ['-c:a', 'flac']);
  const [left] = await fxrack.decodeFullAudio(file);
  if (left.length < 300 * 44100 - 1) throw new Error(`decodeFullAudio gave ${left.length} samples per channel`);
  const { ours, peer } = await compare(5, () => fxrack.decodeFullAudio(file),
    () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-ar', '44100', '-f', 'f32le', '-']));
  const ratio = ours.median / peer.median;
  console.log(`decodeFullAudio, 5 min FLAC 48 kHz: ${ours.median.toFixed(1)} ms (worst ${ours.worst.toFixed(1)}), ` +
    `ffmpeg ${peer.median.toFixed(1)} ms (worst ${peer.worst.toFixed(1)}), ratio of medians ${ratio.toFixed(2)}x ` +
    `(goal ${goal}x: ${ratio <= goal ? 'met' : 'missed'}), worst ours / median ffmpeg ${(ours.worst / peer.median).toFixed(2)}x`);
})();
