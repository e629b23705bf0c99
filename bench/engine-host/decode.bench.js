'use strict';
// The engine's decode job on a five-minute FLAC, from posting `decode` to its `decodeResult`, against
// `ffmpeg -i f -f f32le -` (output discarded) on the same file in the same run.
const path = require('node:path');

const timing = require('../common/node_timing');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'bench' });

// One engine for every round; each decode resolves at its result.
function decoder() {
  const waiting = new Map();
  const engine = addon.createEngine({}, (text) => {
    const event = JSON.parse(text);
    if (event.type === 'decodeResult' && waiting.has(event.id)) {
      const { resolve, reject } = waiting.get(event.id);
      waiting.delete(event.id);
      if (event.status === 'done') resolve(); else reject(new Error(`decode ${event.status}: ${event.error}`));
    }
  });
  engine.post(hello);
  let next = 0;
  const decode = (file) => new Promise((resolve, reject) => {
    const id = `d${next += 1}`;
    waiting.set(id, { resolve, reject });
    engine.post(JSON.stringify({ type: 'decode', id, path: file, sampleRate: 44100 }));
  });
  return { engine, decode };
}

(async () => {
  const folder = timing.benchFolder('engine-host-bench-');
  const flac = timing.generate(folder, 'track.flac', timing.music(44100), ['-c:a', 'flac']);
  const { engine, decode } = decoder();
  try {
    await decode(flac);
    const result = await timing.compare(7, () => decode(flac),
      () => timing.run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', flac, '-f', 'f32le', '-']));
    console.log(`decode job, 5 min FLAC: engine ${result.ours.median.toFixed(1)} ms (worst ` +
      `${result.ours.worst.toFixed(1)}), ffmpeg to f32le ${result.peer.median.toFixed(1)} ms (worst ` +
      `${result.peer.worst.toFixed(1)})`);
    timing.printRatio('decode job / ffmpeg to f32le', result.ours, result.peer);
  } finally {
    engine.close();
  }
})().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
