'use strict';
// Rewrites in place of large files with a second name in another folder, as deduplicated and
// backed-up libraries hold them: a new file cannot stand in for such a file, so its writers rewrite
// it in place, and the audio moves within it. Each writer is killed at even points from its first
// write into the file itself to its end (killed_writer.js), where a kill tears the file; then the
// file is opened once more through either name, as the application next opens it (a read, a write,
// or the engine's open), and the file must hold the old or the new audio, whole, through the other
// name, with both names still one file. Nothing the killed writers left stays after the next write.
//
// Whole audio is compared as ffmpeg reads it: the MD5 of every audio packet of the file (the frames
// as stored, in order) with the stream's parameters that their decode follows (codec, sample format,
// rate, channels, bits), equal to the old file's or the new one's only when every frame is there and
// in its place and read as before, so that the samples decoded from them are those of the old or the
// new file; a file whose bytes are all the old or the new file's needs no second look. The new file of
// an encoder is decoded whole once.
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { trackdecode } = require('./fixtures');
const { runWriter } = require('./killed_writer');
const { engineSession } = require('../../testing/node-fixtures/engine_session');

const killPoints = 8;
const nextOpens = ['read', 'write', 'engine'];

// Files of 100 MB or more with noise in each channel of its own, so that audio moved by any distance,
// or torn, decodes to other samples: 400 s of 24-bit FLAC, 600 s of 16-bit WAV, and 2,640 s of
// 320-kbit/s MP3 (one minute, its frames repeated).
function largeFiles(folder) {
  const noise = (seconds) => `anoisesrc=d=${seconds}:c=white:a=0.5:r=44100:seed=1[l];` +
    `anoisesrc=d=${seconds}:c=white:a=0.5:r=44100:seed=2[r];[l][r]amerge=inputs=2`;
  const ffmpeg = (...args) => {
    const run = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args]);
    assert.strictEqual(run.status, 0, String(run.stderr));
  };
  const files = { flac: folder.path('large.flac'), wav: folder.path('large.wav'), mp3: folder.path('large.mp3') };
  ffmpeg('-filter_complex', noise(400), '-c:a', 'flac', '-sample_fmt', 's32', files.flac);
  ffmpeg('-filter_complex', noise(600), '-c:a', 'pcm_s16le', files.wav);
  const minute = folder.path('minute.mp3');
  ffmpeg('-filter_complex', noise(60), '-c:a', 'libmp3lame', '-b:a', '320k', minute);
  ffmpeg('-stream_loop', '43', '-i', minute, '-c', 'copy', files.mp3);
  fs.rmSync(minute);
  for (const file of Object.values(files)) assert.ok(fs.statSync(file).size >= 100e6, file);
  return files;
}

// The MD5 of the audio packets that ffmpeg reads from the file with the parameters it decodes them
// by, or with `decoded` the MD5 of the samples it decodes from them. (The covers are no images, which
// ffmpeg says while it probes them.)
function audioMd5(file, decoded = false) {
  const run = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', file, '-map', '0:a', ...(decoded ? [] : ['-c', 'copy']), '-f', 'md5', '-'],
    { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, `${file}: ${run.stderr}`);
  if (decoded) return run.stdout.trim();
  const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'a',
    '-show_entries', 'stream=codec_name,sample_fmt,sample_rate,channels,bits_per_sample,bits_per_raw_sample', '-of', 'csv=p=0', file],
  { encoding: 'utf8' });
  assert.strictEqual(probe.status, 0, `${file}: ${probe.stderr}`);
  return `${run.stdout.trim()} ${probe.stdout.trim()}`;
}

// The MD5 of the file's bytes, read in blocks.
function bytesMd5(file) {
  const hash = crypto.createHash('md5');
  const block = Buffer.alloc(8 << 20);
  const descriptor = fs.openSync(file, 'r');
  try {
    for (let count; (count = fs.readSync(descriptor, block, 0, block.length, null)) > 0;) hash.update(block.subarray(0, count));
  } finally {
    fs.closeSync(descriptor);
  }
  return hash.digest('hex');
}

// The engine's open of a track: a decode job, cancelled once it has started.
function engineOpener() {
  let session;
  let jobs = 0;
  return {
    async open(file) {
      session ??= engineSession();
      const id = `next-open-${++jobs}`;
      session.post({ type: 'decode', id, path: file, sampleRate: 44100 });
      const ended = (e) => e.id === id && e.type === 'decodeResult';
      const { event } = await session.next((e) => ended(e) || (e.id === id && e.type === 'decodeStarted'));
      if (event.type === 'decodeStarted') {
        session.post({ type: 'cancel', id });
        await session.next(ended);
      }
      return event;
    },
    close() {
      session?.engine.close();
    },
  };
}

async function openNext(kind, file, engine) {
  if (kind === 'read') {
    await trackdecode.readTags(file);
  } else if (kind === 'write') {
    assert.deepStrictEqual(await trackdecode.writeTags(file, { comment: 'next write' }), { success: true });
  } else {
    assert.strictEqual((await engine.open(file)).type, 'decodeStarted');
  }
}

// The file under a name in one folder and a second name in another, as copies of the original.
function linkedCopy(original, file, other) {
  for (const name of [file, other]) fs.rmSync(name, { force: true });
  fs.copyFileSync(original, file);
  fs.linkSync(file, other);
}

function assertOneFile(file, other, what) {
  const [a, b] = [fs.statSync(file), fs.statSync(other)];
  assert.ok(a.ino === b.ino && a.nlink === 2, `${what}: the names no longer lead to one file`);
}

// Runs the writer over the original's linked copy undisturbed, then killed at every point, each
// kill followed by the next open of its turn, the turns starting at `firstOpen` (the earliest kills
// tear the file most often, so that each test file's cases give each kind of open its turn at them).
// A kill that left the old file as it was hands it to the next point without a new copy. Returns the
// old audio packets' MD5 and the undisturbed write's.
async function killAtEveryPoint(t, { folder, original, writer, extra, engine, firstOpen }) {
  const name = path.basename(original);
  const file = folder.path(path.join(`library-${name}`, name));
  const other = folder.path(path.join(`backup-${name}`, name));
  for (const dir of [path.dirname(file), path.dirname(other)]) fs.mkdirSync(dir, { recursive: true });
  const oldAudio = audioMd5(original);
  const oldBytes = bytesMd5(original);
  linkedCopy(original, file, other);
  const { took, output } = await runWriter(writer, file, undefined, extra, 'itself');
  assert.strictEqual(output, 'go\ndone\n');
  assert.ok(took > 0, 'the writer changed the file');
  assertOneFile(file, other, 'undisturbed');
  const newAudio = audioMd5(other);
  const newBytes = bytesMd5(file);
  // New audio is heard whole once: every sample of it decodes.
  if (newAudio !== oldAudio) audioMd5(other, true);
  const tornBefore = [];
  let unchanged = false;
  for (let point = 0; point < killPoints; point++) {
    if (!unchanged) linkedCopy(original, file, other);
    const delay = (took * point) / killPoints;
    const run = await runWriter(writer, file, delay, extra, 'itself');
    const kind = nextOpens[(firstOpen + point) % nextOpens.length];
    // Opened next through either name, heard through the other.
    const [opened, heard] = point % 2 === 0 ? [file, other] : [other, file];
    const what = `killed ${delay.toFixed(0)} ms into a change of ${took.toFixed(0)} ms, then ` +
      `${kind === 'engine' ? "the engine's open" : `a ${kind}`} through ${path.basename(path.dirname(opened))}`;
    assert.ok(run.signal === 'SIGKILL' || run.output === 'go\ndone\n', `${what}: ${run.output}`);
    if (![oldBytes, newBytes].includes(bytesMd5(file))) tornBefore.push(kind);
    await openNext(kind, opened, engine);
    assertOneFile(file, other, what);
    const bytes = bytesMd5(heard);
    if (![oldBytes, newBytes].includes(bytes)) {
      const audio = audioMd5(heard);
      assert.ok(audio === oldAudio || audio === newAudio, `${what}: the audio is neither the old nor the new (${audio})`);
    }
    unchanged = bytes === oldBytes;
  }
  t.diagnostic(`${tornBefore.length} of ${killPoints} kills left ${name} neither old nor new until its next open: ${tornBefore}`);
  assert.deepStrictEqual(await trackdecode.writeTags(file, { album: 'After' }), { success: true });
  for (const dir of [path.dirname(file), path.dirname(other)]) assert.deepStrictEqual(fs.readdirSync(dir), [name], dir);
  assertOneFile(file, other, 'after the next write');
  for (const dir of [path.dirname(file), path.dirname(other)]) fs.rmSync(dir, { recursive: true });
  return { oldAudio, newAudio };
}

module.exports = { largeFiles, engineOpener, killAtEveryPoint };
