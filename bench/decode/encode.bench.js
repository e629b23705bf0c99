'use strict';
// Four encodes of one minute of stereo audio to MP3 at once, block by block, against four ffmpeg
// encoder processes reading the same samples.
const fs = require('node:fs');
const path = require('node:path');
const { trackdecode, folder, run, compare, report } = require('./bench_common');

const seconds = 60;
const rate = 44100;
const blockSize = 4096;

function channel(frequency) {
  return Float32Array.from({ length: seconds * rate }, (_, i) => 0.4 * Math.sin((2 * Math.PI * frequency * i) / rate));
}

async function encodeOne(file, left, right) {
  const { encoderId } = await trackdecode.startEncoder(file, { format: 'mp3', bitrate: 256 });
  for (let start = 0; start < left.length; start += blockSize) {
    await trackdecode.processEncoder(encoderId, left.subarray(start, start + blockSize), right.subarray(start, start + blockSize));
  }
  await trackdecode.flushEncoder(encoderId);
  await trackdecode.closeEncoder(encoderId);
}

(async () => {
  const left = channel(440);
  const right = channel(550);
  const raw = path.join(folder, 'samples.f32');
  const interleaved = new Float32Array(left.length * 2);
  for (let i = 0; i < left.length; i++) { interleaved[2 * i] = left[i]; interleaved[2 * i + 1] = right[i]; }
  fs.writeFileSync(raw, Buffer.from(interleaved.buffer));

  const four = [0, 1, 2, 3];
  const { ours, peer } = await compare(3,
    () => Promise.all(four.map((i) => encodeOne(path.join(folder, `ours${i}.mp3`), left, right))),
    () => Promise.all(four.map((i) => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'f32le', '-ar', String(rate),
      '-ac', '2', '-i', raw, '-c:a', 'libmp3lame', '-b:a', '256k', path.join(folder, `peer${i}.mp3`)]))));
  report('four parallel MP3 encodes of 1 min', ours, peer, 'four ffmpeg processes');
})();
