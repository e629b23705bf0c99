'use strict';
// generateAnlzFiles for a five-minute track (decode, analysis at rekordbox's rate, the three files
// written) against `ffmpeg -i f -f s16le -` decoding the same file: a 320 kbit/s MP3 at 44.1 kHz,
// and a 24-bit FLAC at 96 kHz, which also passes the emulation of rekordbox's converter.
const path = require('node:path');

const timing = require('../common/node_timing');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));
const folder = timing.benchFolder('rekordbox-bench-');
const { music, run, compare, printRatio } = timing;
const generate = (name, source, args) => timing.generate(folder, name, source, args);

(async () => {
  const inputs = [
    ['MP3 320 kbit/s 44.1 kHz', generate('track.mp3', music(44100), ['-c:a', 'libmp3lame', '-b:a', '320k'])],
    ['FLAC 24-bit 96 kHz', generate('track.flac', music(96000), ['-c:a', 'flac', '-sample_fmt', 's32'])],
  ];
  const paths = {
    datPath: path.join(folder, 'ANLZ0000.DAT'),
    extPath: path.join(folder, 'ANLZ0000.EXT'),
    ex2Path: path.join(folder, 'ANLZ0000.2EX'),
  };
  for (const [name, file] of inputs) {
    rekordbox.generateAnlzFiles(file, paths);
    const { ours, peer } = await compare(5, () => rekordbox.generateAnlzFiles(file, paths),
      () => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 's16le', '-']));
    console.log(`generateAnlzFiles, 5 min ${name}: ${ours.median.toFixed(1)} ms (worst ${ours.worst.toFixed(1)}), ` +
      `ffmpeg decode ${peer.median.toFixed(1)} ms (worst ${peer.worst.toFixed(1)})`);
    printRatio(`generateAnlzFiles ${name} / ffmpeg decode`, ours, peer);
  }
})();
