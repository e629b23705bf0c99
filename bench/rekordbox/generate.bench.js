'use strict';
// generateAnlzFiles for a five-minute track (decode, analysis at rekordbox's rate, the three files
// written) against `ffmpeg -i f -f s16le -` decoding the same file: a 320 kbit/s MP3 at 44.1 kHz,
// and a 24-bit FLAC at 96 kHz, which also passes the emulation of rekordbox's converter.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rekordbox-bench-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

// Five minutes of stereo with some movement in it.
const music = (rate) => `aevalsrc=0.4*sin(2*PI*(220+55*floor(t))*t)|0.4*sin(2*PI*(330+40*floor(2*t))*t):s=${rate}:d=300`;

function generate(name, source, args) {
  const file = path.join(folder, name);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', source, ...args, file]);
  return file;
}

function run(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', () => resolve());
  });
}

async function timed(action) {
  const start = process.hrtime.bigint();
  await action();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// Timings of each in turns, so that both see the same load: their median and worst, in ms.
async function compare(rounds, ours, peer) {
  const times = { ours: [], peer: [] };
  for (let i = 0; i < rounds; i++) {
    times.ours.push(await timed(ours));
    times.peer.push(await timed(peer));
  }
  const spread = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
  };
  return { ours: spread(times.ours), peer: spread(times.peer) };
}

(async () => {
  const inputs = [
    ['MP3 320 kbit/s 44.1 kHz', generate('track.mp3', music(44100), ['-c:a', 'libmp3lame', '-b:a', '320k']), 1.8],
    ['FLAC 24-bit 96 kHz', generate('track.flac', music(96000), ['-c:a', 'flac', '-sample_fmt', 's32']), 3],
  ];
  const paths = {
    datPath: path.join(folder, 'ANLZ0000.DAT'),
    extPath: path.join(folder, 'ANLZ0000.EXT'),
    ex2Path: path.join(folder, 'ANLZ0000.2EX'),
  };
  for (const [name, file, goal] of inputs) {
    rekordbox.generateAnlzFiles(file, paths);
    const { ours, peer } = await compare(5, () => rekordbox.generateAnlzFiles(file, paths),
      () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 's16le', '-']));
    const ratio = ours.median / peer.median;
    console.log(`generateAnlzFiles, 5 min ${name}: ${ours.median.toFixed(1)} ms (worst ${ours.worst.toFixed(1)}), ` +
      `ffmpeg decode ${peer.median.toFixed(1)} ms (worst ${peer.worst.toFixed(1)}), ratio of medians ${ratio.toFixed(2)}x ` +
      `(goal ${goal}x: ${ratio <= goal ? 'met' : 'missed'}), worst ours / median ffmpeg ${(ours.worst / peer.median).toFixed(2)}x`);
  }
})();
