'use strict';
// Prepares a small crate for a USB stick: synthesises tracks with the ffmpeg CLI, orders them
// harmonically with tessaro-harmonize, tags and measures each with trackdecode (duration, waveform
// preview, fingerprint, audio hash), and writes each track's DAT, EXT and 2EX analysis files (path,
// beat grid and the waveforms of its audio) into the stick's analysis folders with tessaro-export;
// the analysis program fingerprints each track, measures its waveform views, reads its tags, finds
// its tempo and first beat and runs the key module over it with a tiny generated key model
// (tessaro-inference).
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
  // A tone with a click on every beat, so the file carries the tempo it claims, fading in over
  // four seconds and dropping to a breakdown in the middle, so its waveform has a shape.
  const beat = (60 / track.bpm).toFixed(6);
  const envelope = `min(1\\,t/4)*(1-0.7*between(t\\,${seconds * 0.4}\\,${seconds * 0.6}))`;
  const expression = `(0.3*sin(2*PI*${track.tone}*t)+0.6*sin(2*PI*60*t)*exp(-40*mod(t\\,${beat})))*${envelope}`;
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

// A coarse text picture of a waveform preview: one character per slice.
function sparkline(peaks) {
  const shades = ' .:-=+*#%@';
  const loudest = Math.max(...peaks, 1e-9);
  return Array.from(peaks, (peak) => shades[Math.min(shades.length - 1, Math.floor((peak / loudest) * shades.length))]).join('');
}

async function describe(trackdecode, track, audio) {
  await trackdecode.writeTags(audio, { title: track.id, artist: 'Tessaro Demo', bpm: track.bpm });
  const [tags, duration, preview, fingerprint, hash] = await Promise.all([
    trackdecode.readTags(audio), trackdecode.getAudioDuration(audio), trackdecode.getWaveformPreview(audio, 48),
    trackdecode.getAudioFingerprint(audio), trackdecode.getAudioHash(audio)]);
  console.log(`demo: "${tags.title}" by ${tags.artist}: ${duration.duration.toFixed(2)} s ${duration.codec.codecName} ` +
    `at ${duration.sampleRate} Hz, fingerprint ${fingerprint.rawFingerprint.length} words, audio hash ${hash.hash.slice(0, 16)}…`);
  console.log(`demo:   [${sparkline(preview.peaks)}]`);
}

// The key module's model: no trained model ships, so the demo generates the test suite's tiny one,
// whose answer is always A minor, the way the tests do (Debian's python3 with python3-onnx).
function keyModel() {
  const models = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-demo-models-'));
  const file = path.join(models, 'key.onnx');
  execFileSync('/usr/bin/python3', [path.join(__dirname, '..', 'testing', 'models', 'make_tiny_model.py'), 'key_per_frame', file]);
  console.log(`demo: wrote ${file} (${fs.statSync(file).size} bytes, a test model)`);
  return models;
}

// The track's content identity, display gain, tags, key and tempo from the analysis program.
async function analyse(worker, track, audio) {
  const results = await worker.analyze(audio, ['fingerprint', 'audioview', 'tags', 'key', 'veskfeatures']);
  const fingerprint = JSON.parse(results.fingerprint);
  const views = JSON.parse(results.audioview);
  const tags = JSON.parse(results.tags);
  const key = JSON.parse(results.key);
  console.log(`demo:   analysis program: sha256 ${fingerprint.sha256.slice(0, 16)}… over ${fingerprint.wavBytes} WAV bytes, ` +
    `${fingerprint.duration} s; ${views.audioViewLength} view values, display gain ${views.autoGain.toFixed(2)}`);
  console.log(`demo:   tags: ${tags.error ?? `"${tags.title}" ${tags.codec} ${tags.sampleRate} Hz ${tags.bitRate} b/s, ` +
    `tag BPM "${tags.tagBpm}", tag key "${tags.tagKey}"`}`);
  console.log(`demo:   key (test model): ${key.error ?? `${key.key} (${key.camelot}) over ${key.frameCount} frames`}`);
  const vesk = JSON.parse(results.veskfeatures);
  console.log(`demo:   tempo ${vesk.tempo.toFixed(2)} BPM (synthesised at ${track.bpm}), first beat at ` +
    `${vesk.downbeatTime.toFixed(3)} s`);
}

async function main() {
  const harmonize = load('tessaro-harmonize');
  const trackdecode = load('trackdecode');
  const { rekordbox } = load('tessaro-export');
  const stick = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-demo-stick-'));
  const seconds = 20;
  const inference = load('tessaro-inference');
  const models = keyModel();
  const worker = new inference.Worker({ workerBinary: path.join(outDir, inference.workerBinaryName), sessionId: `demo${process.pid}`,
    modelsDir: models });
  try {
    await crateToStick(harmonize, trackdecode, rekordbox, worker, stick, seconds);
  } finally {
    worker.shutdown();
    fs.rmSync(models, { recursive: true, force: true });
  }
}

// Orders the crate harmonically, then writes each track and its analysis files to the stick.
async function crateToStick(harmonize, trackdecode, rekordbox, worker, stick, seconds) {

  const result = harmonize.harmonize({ timeLimit: 200 }, crate.map(({ id, bpm, key }) => ({ id, bpm, key })));
  console.log(`demo: harmonic order of the crate: ${result.order.join(' -> ')}`);

  for (const [position, id] of result.order.entries()) {
    const track = crate.find((candidate) => candidate.id === id);
    const relative = `Contents/Tessaro Demo/${String(position + 1).padStart(2, '0')} ${track.id}.mp3`;
    const audio = path.join(stick, relative);
    fs.mkdirSync(path.dirname(audio), { recursive: true });
    synthesise(track, audio, seconds);
    await describe(trackdecode, track, audio);
    await analyse(worker, track, audio);

    const location = rekordbox.usbAnlzPath(relative);
    const files = { datPath: path.join(stick, location.dat), extPath: path.join(stick, location.ext),
      ex2Path: path.join(stick, location.ex2) };
    fs.mkdirSync(path.join(stick, location.dir), { recursive: true });
    const { grid, audio: analysis } = rekordbox.generateAnlzFiles(audio, files,
      { path: `/${relative}`, beatGrid: beatGrid(track, seconds), tempoMode: 'given' });
    if (grid.errors.length > 0) throw new Error(`the beat grid of ${track.id} is refused: ${JSON.stringify(grid.errors)}`);
    const { errors, warnings } = rekordbox.validateAnlz({ dat: fs.readFileSync(files.datPath),
      ext: fs.readFileSync(files.extPath), ex2: fs.readFileSync(files.ex2Path) });
    if (errors.length > 0) throw new Error(`the analysis files of ${track.id} do not validate: ${JSON.stringify(errors)}`);
    console.log(`demo: wrote ${audio}`);
    for (const file of Object.values(files)) console.log(`demo: wrote ${file} (${fs.statSync(file).size} bytes)`);
    console.log(`demo:   ${warnings.length} validation warnings, ${analysis.warnings.length} analysis warnings`);
  }
}

module.exports = { main };
