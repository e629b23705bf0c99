'use strict';
// Prepares a small crate for a USB stick: synthesises tracks with the ffmpeg CLI, orders them
// harmonically with tessaro-harmonize, and writes each track's ANLZ0000.DAT (path and beat grid)
// into the stick's analysis folders with tessaro-export.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const outDir = process.env.TSO_OUT_DIR;
const load = (name) => require(path.join(outDir, `${name}.node`));

// Tempo and key (Camelot wheel index) of each synthesised track.
const crate = [
  { id: 'Dawn Pulse', bpm: 124, key: 8, tone: 440 },
  { id: 'Night Drive', bpm: 126, key: 9, tone: 494 },
  { id: 'Low Tide', bpm: 122, key: 3, tone: 330 },
  { id: 'Glass Steps', bpm: 125, key: 8, tone: 523 },
  { id: 'Far Signal', bpm: 123, key: 2, tone: 392 },
];

function synthesise(track, file, seconds) {
  // A tone with a click on every beat, so the file carries the tempo it claims.
  const beat = 60 / track.bpm;
  const expression = `0.3*sin(2*PI*${track.tone}*t)+0.6*sin(2*PI*60*t)*exp(-40*mod(t\\,${beat.toFixed(6)}))`;
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    `aevalsrc=${expression}:s=44100:d=${seconds}`, '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '192k', file]);
}

function beatGrid(track, seconds) {
  const beats = [];
  for (let i = 0; i * 60 / track.bpm < seconds; ++i) {
    beats.push({ beatNumber: (i % 4) + 1, tempo: Math.round(track.bpm * 100), time: Math.round((i * 60000) / track.bpm) });
  }
  return beats;
}

async function main() {
  const harmonize = load('tessaro-harmonize');
  const { rekordbox } = load('tessaro-export');
  const stick = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-demo-stick-'));
  const seconds = 20;

  const result = harmonize.harmonize({ timeLimit: 200 }, crate.map(({ id, bpm, key }) => ({ id, bpm, key })));
  console.log(`demo: harmonic order of the crate: ${result.order.join(' -> ')}`);

  for (const [position, id] of result.order.entries()) {
    const track = crate.find((candidate) => candidate.id === id);
    const relative = `Contents/Tessaro Demo/${String(position + 1).padStart(2, '0')} ${track.id}.mp3`;
    const audio = path.join(stick, relative);
    fs.mkdirSync(path.dirname(audio), { recursive: true });
    synthesise(track, audio, seconds);

    const location = rekordbox.usbAnlzPath(relative);
    const datFile = path.join(stick, location.dat);
    fs.mkdirSync(path.dirname(datFile), { recursive: true });
    rekordbox.saveAnlz(datFile, {
      sections: [
        { fourcc: 'PPTH', type: 'path', path: `/${relative}` },
        { fourcc: 'PQTZ', type: 'beatGrid', beats: beatGrid(track, seconds) },
      ],
    });
    const { errors, warnings } = rekordbox.validateAnlz(datFile);
    if (errors.length > 0) throw new Error(`${datFile} does not validate: ${JSON.stringify(errors)}`);
    console.log(`demo: wrote ${audio}`);
    console.log(`demo: wrote ${datFile} (${fs.statSync(datFile).size} bytes, ${warnings.length} warnings)`);
  }
}

module.exports = { main };
