'use strict';
// Long sources at 48 kHz against their 44.1-kHz twins (the same music at the engine's own rate), a
// WAV and a FLAC of 20 and 40 minutes each: the peak memory of an export that plays the source
// whole, and the time a live play takes to be heard 6 s from the source's middle and a seek to
// three quarters of it, every figure taken in a process of its own, in turns with the twin's.
// Prints the ratio of the peak memories (the twin's is the floor) and the differences of the
// start and seek times in seconds.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { benchFolder, generate, spread, printFigure } = require('../common/node_timing');

const folder = benchFolder('engine-long-sources-bench-');
const runner = path.join(__dirname, 'long_source_run.js');
const rounds = 3;
// The peak memory hardly moves from run to run; the times do.
const memoryRounds = 2;

// Five minutes of stepped tones with some noise, so that the FLAC compresses as music does; the
// long sources repeat them.
function music(rate) {
  return `aevalsrc=0.3*sin(2*PI*(220+55*mod(floor(t)\\,12))*t)+0.02*(random(0)-0.5)|` +
    `0.3*sin(2*PI*(330+40*mod(floor(2*t)\\,9))*t)+0.02*(random(1)-0.5):s=${rate}:d=300`;
}
const pieces = new Map([48000, 44100].map((rate) => [rate, generate(folder, `music-${rate}.wav`, music(rate),
  ['-c:a', 'pcm_s16le'])]));

const formats = { WAV: { ending: 'wav', encode: ['-c:a', 'pcm_s16le'] }, FLAC: { ending: 'flac', encode: ['-c:a', 'flac'] } };

function longSource(rate, minutes, format) {
  const file = path.join(folder, `${minutes}-${rate}.${format.ending}`);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-stream_loop', String(minutes / 5 - 1), '-i',
    pieces.get(rate), ...format.encode, file]);
  return file;
}

function measure(mode, file, minutes) {
  const output = path.join(folder, 'out.wav');
  const text = execFileSync(process.execPath, [runner, mode, file, String(minutes), output],
    { encoding: 'utf8', maxBuffer: 1 << 20 });
  return JSON.parse(text.trim().split('\n').pop());
}

for (const minutes of [20, 40]) {
  for (const [name, format] of Object.entries(formats)) {
    const files = [48000, 44100].map((rate) => longSource(rate, minutes, format));
    const runs = { memory: [[], []], start: [[], []], seek: [[], []] };
    for (let round = 0; round < rounds; round++) {
      files.forEach((file, side) => {
        if (round < memoryRounds) runs.memory[side].push(measure('export', file, minutes).peakMB);
        const live = measure('live', file, minutes);
        runs.start[side].push(live.startMs / 1000);
        runs.seek[side].push(live.seekMs / 1000);
      });
    }
    const source = `${minutes}-min ${name}`;
    const [memory, twinMemory] = runs.memory.map(spread);
    console.log(`${source}: export peak ${memory.median.toFixed(0)} MB at 48 kHz, ${twinMemory.median.toFixed(0)} MB ` +
      `at 44.1 kHz; start ${spread(runs.start[0]).median.toFixed(2)} s and ${spread(runs.start[1]).median.toFixed(2)} s, ` +
      `seek ${spread(runs.seek[0]).median.toFixed(2)} s and ${spread(runs.seek[1]).median.toFixed(2)} s`);
    printFigure(`48-kHz / 44.1-kHz export peak memory, ${source}`, memory.median / twinMemory.median,
      'worst 48-kHz / median 44.1-kHz', memory.worst / twinMemory.median);
    for (const [what, label] of [['start', 'play start from the middle'], ['seek', 'seek']]) {
      const [ours, twin] = runs[what].map(spread);
      printFigure(`48-kHz - 44.1-kHz ${label} (s), ${source}`, ours.median - twin.median,
        'worst 48-kHz - median 44.1-kHz', ours.worst - twin.median);
    }
    files.forEach((file) => fs.rmSync(file));
  }
}
