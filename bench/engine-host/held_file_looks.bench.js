'use strict';
// What looking at a source file that changes during an export costs: a WAV exported played whole
// while another process touches its modification time every 400 ms (10 and 60 minutes, so that a
// longer file shows whether the cost grows with its length), rewrites a frame of its id3 chunk in
// place with mutagen every 400 ms (60 minutes), or appends 4 bytes after its data chunk every 5 ms
// (5 minutes), in turns with the same export of the undisturbed file: each round in a process of
// its own (held_file_looks_run.js) that exports a fresh copy of the file both ways, in one order or
// the other by turns. Prints the ratios of the export times (request to result) and of the bytes
// the process read meanwhile (/proc/self/io rchar), and the undisturbed export's bytes read against
// the file's size. Last, what a process that loads the 60-min WAV, lets the engine open it for live
// play and exports it undisturbed reads from the load to the result, against the file's size: all
// it read (rchar) and what of it came from the drive (read_bytes; the copy is dropped from the page
// cache first, as a file not played for a while is). Then what a 2-GiB WAV that cannot be decoded (a
// format tag nobody knows, as a file of a codec the decoder lacks) costs to read in a 3-track mix
// beyond the same mix with one of 30 bytes, each export in a process of its own
// (testing/node-fixtures/export_read_bytes.js), against the file's size.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { benchFolder, generate, spread, printFigure } = require('../common/node_timing');
const { silentWav } = require('../../testing/node-fixtures/silent_wav.js');

const folder = benchFolder('engine-held-file-looks-bench-');
const runner = path.join(__dirname, 'held_file_looks_run.js');
const rounds = 3;

// Five minutes of stepped tones with some noise; the long sources repeat them.
const piece = generate(folder, 'music.wav', 'aevalsrc=0.3*sin(2*PI*(220+55*mod(floor(t)\\,12))*t)+0.02*(random(0)-0.5)|' +
  '0.3*sin(2*PI*(330+40*mod(floor(2*t)\\,9))*t)+0.02*(random(1)-0.5):s=44100:d=300', ['-c:a', 'pcm_s16le']);

// A WAV of the minutes given, with an id3 chunk after its data that has room for a longer title.
function longSource(minutes) {
  const file = path.join(folder, `${minutes}.wav`);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-stream_loop', String(minutes / 5 - 1), '-i', piece,
    '-c:a', 'pcm_s16le', file]);
  execFileSync('/usr/bin/python3', ['-c', [
    'import sys', 'from mutagen.wave import WAVE', 'from mutagen.id3 import TIT2', 'track = WAVE(sys.argv[1])',
    'track.add_tags()', 'track.tags.add(TIT2(encoding=3, text="before the export"))',
    'track.save(padding=lambda info: 4096)'].join('\n'), file]);
  return file;
}

// One round's exports, in the order of the changes given, in a process of its own over a fresh copy
// of the file (the changes write into it); FFmpeg's remarks on the file are left out.
function measure(file, minutes, changes, { fromTheDrive = false } = {}) {
  const copy = path.join(folder, `copy-${path.basename(file)}`);
  fs.copyFileSync(file, copy);
  if (fromTheDrive) {
    execFileSync('/usr/bin/python3', ['-c', ['import os, sys', 'f = os.open(sys.argv[1], os.O_RDONLY)', 'os.fsync(f)',
      'os.posix_fadvise(f, 0, 0, os.POSIX_FADV_DONTNEED)', 'os.close(f)'].join('\n'), copy]);
  }
  const text = execFileSync(process.execPath, [runner, copy, String(minutes * 60), path.join(folder, 'out.wav'),
    changes.join(',')], { encoding: 'utf8', maxBuffer: 1 << 20, stdio: ['ignore', 'pipe', 'pipe'] });
  fs.rmSync(copy);
  const figures = JSON.parse(text.trim().split('\n').pop());
  for (const run of figures) {
    if (run.status !== 'done') throw new Error(`export of ${minutes} min (${run.change}): ${JSON.stringify(run)}`);
  }
  return figures;
}

const cases = [
  { minutes: 10, change: 'touch', what: 'touched every 400 ms' },
  { minutes: 60, change: 'touch', what: 'touched every 400 ms' },
  { minutes: 60, change: 'retag', what: 'retagged every 400 ms' },
  { minutes: 5, change: 'append', what: 'appended every 5 ms' },
];
const sources = new Map();
for (const { minutes } of cases) if (!sources.has(minutes)) sources.set(minutes, longSource(minutes));

for (const { minutes, change, what } of cases) {
  const file = sources.get(minutes);
  const runs = { seconds: [[], []], bytes: [[], []] };
  for (let round = 0; round < rounds; round++) {
    for (const run of measure(file, minutes, round % 2 === 0 ? [change, 'none'] : ['none', change])) {
      const side = run.change === 'none' ? 1 : 0;
      runs.seconds[side].push(run.seconds);
      runs.bytes[side].push(run.readBytes);
    }
  }
  const source = `${minutes}-min WAV`;
  const [time, undisturbedTime] = runs.seconds.map(spread);
  const [bytes, undisturbedBytes] = runs.bytes.map(spread);
  console.log(`${source} ${what}: ${time.median.toFixed(2)} s and ${(bytes.median / 1e9).toFixed(2)} GB read, ` +
    `undisturbed ${undisturbedTime.median.toFixed(2)} s and ${(undisturbedBytes.median / 1e9).toFixed(2)} GB read ` +
    `(the file ${(fs.statSync(file).size / 1e9).toFixed(2)} GB)`);
  printFigure(`${what} / undisturbed export time, ${source}`, time.median / undisturbedTime.median,
    `worst ${what} / median undisturbed`, time.worst / undisturbedTime.median);
  printFigure(`${what} / undisturbed bytes read, ${source}`, bytes.median / undisturbedBytes.median,
    `worst ${what} / median undisturbed`, bytes.worst / undisturbedBytes.median);
  if (change === 'touch') {
    const size = fs.statSync(file).size;
    printFigure(`undisturbed export's bytes read / the file's size, ${source}`, undisturbedBytes.median / size,
      'worst undisturbed / the file\'s size', undisturbedBytes.worst / size);
  }
}

{
  const minutes = 60;
  const file = sources.get(minutes);
  const size = fs.statSync(file).size;
  const read = { rchar: [], readBytes: [] };
  for (let round = 0; round < rounds; round++) {
    const [run] = measure(file, minutes, ['none'], { fromTheDrive: true });
    read.rchar.push(run.processRead.rchar);
    read.readBytes.push(run.processRead.readBytes);
  }
  const [all, drive] = [read.rchar, read.readBytes].map(spread);
  const source = `${minutes}-min WAV`;
  console.log(`${source} loaded, opened for live play and exported undisturbed: ${(all.median / 1e9).toFixed(2)} GB ` +
    `read, ${(drive.median / 1e9).toFixed(2)} GB of it from the drive (the file ${(size / 1e9).toFixed(2)} GB)`);
  printFigure(`undisturbed process's bytes read / the file's size, ${source}`, all.median / size,
    'worst / the file\'s size', all.worst / size);
  printFigure(`undisturbed process's bytes from the drive / the file's size, ${source}`, drive.median / size,
    'worst / the file\'s size', drive.worst / size);
}

{
  const size = 2 ** 31;
  const exporter = path.join(__dirname, '../../testing/node-fixtures/export_read_bytes.js');
  const tones = [440, 660].map((frequency) => generate(folder, `tone-${frequency}.wav`,
    `sine=frequency=${frequency}:duration=30`, ['-ac', '2', '-c:a', 'pcm_s16le']));
  // Its format tag nobody knows; 30 bytes that are no WAV.
  const files = { large: silentWav(path.join(folder, 'undecodable-large.wav'), size - 44, { formatTag: 0x4242 }),
    small: path.join(folder, 'undecodable-small.wav') };
  fs.writeFileSync(files.small, Buffer.from('RIFF\x16\x00\x00\x00WAVEnot any chunk here', 'latin1'));
  const read = { large: [], small: [] };
  for (let round = 0; round < rounds; round++) {
    for (const kind of round % 2 === 0 ? ['large', 'small'] : ['small', 'large']) {
      const text = execFileSync(process.execPath, [exporter, JSON.stringify([files[kind], ...tones])],
        { encoding: 'utf8', maxBuffer: 1 << 20, stdio: ['ignore', 'pipe', 'pipe'] });
      const run = JSON.parse(text.trim().split('\n').pop());
      if (run.result.status !== 'done') throw new Error(`export with the ${kind} undecodable file: ${JSON.stringify(run.result)}`);
      read[kind].push(run.readBytes);
    }
  }
  const beyond = read.large.map((bytes, round) => bytes - read.small[round]);
  const [extra, small] = [beyond, read.small].map(spread);
  console.log(`3-track mix with a 2-GiB WAV that cannot be decoded: ${(extra.median / 2 ** 20).toFixed(1)} MiB read beyond ` +
    `the same mix with a 30-byte one (${(small.median / 2 ** 20).toFixed(1)} MiB)`);
  printFigure('undecodable 2-GiB WAV\'s bytes read beyond a 30-byte one\'s / its size', extra.median / size,
    'worst / its size', extra.worst / size);
}
