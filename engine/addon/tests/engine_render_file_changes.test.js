'use strict';
// A track whose file changes on disk while tso_audio_engine.node exports it: a 300-s WAV and MP3
// at 44.1 kHz, and a WAV (read in place, converted a window at a time), FLAC and MP3 at 48 kHz,
// whose mode, attributes or names change 30 s into the render, or whose rating and title
// trackdecode's writeTags writes in place (the same file, within the room its tag has) once or every
// 400 ms from then on, which another process touches or mutagen retitles in place every 400 ms, or
// which has a second name in another folder and is given a cover, which
// trackdecode rewrites in place through its journal, moving the audio within the file. None of them
// changes the audio: the export is done, and its decoded file is the undisturbed render's byte for
// byte, which carries the source's tones as ffmpeg converts them; only the export of audio that
// moved may instead fail, naming the file and saying it changed. The undisturbed render of a WAV
// reads the file's bytes about once. A change of the audio bytes
// themselves is read whole as the file now is, or fails the export naming the file and saying it
// changed; an overwrite of audio the export read already fails it (a WAV read in place, a FLAC, an
// MP3), also a WAV's or an MP3's rewrite 6 dB lower in place that puts the file's date back, as a
// gain tool keeping the date does, and for a WAV one of audio it has not read yet is read as the
// file now is. A file renamed into place under the track's name and the records sent again: the
// export plays the new file.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFile, execFileSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../../testing/node-fixtures/engine_session.js');
const { toneLevel } = require('../../../testing/node-fixtures/tone_level.js');

const trackdecode = require(path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'));
const folder = fixtureFolder('tso-engine-file-changes');
const trackSeconds = 300;
const stepSeconds = 30;
const bpm = 120;
// Where the change comes: far enough into the render that its reads of the file are under way.
const changeAtSeconds = 30;

// Tones that step up every 30 s (left from `base`, right from `base` + 220 Hz), so that audio from
// another place of the file differs.
function steppedTones(base, rate) {
  const steps = trackSeconds / stepSeconds;
  const side = (name, from) => {
    const parts = [];
    for (let i = 0; i < steps; i += 1) {
      parts.push(`sine=frequency=${from + 20 * i}:sample_rate=${rate}:duration=${stepSeconds}[${name}${i}]`);
    }
    const inputs = [...Array(steps).keys()].map((i) => `[${name}${i}]`).join('');
    return `${parts.join(';')};${inputs}concat=n=${steps}:v=0:a=1[${name}]`;
  };
  return `${side('l', base)};${side('r', base + 220)};[l][r]join=inputs=2:channel_layout=stereo`;
}
const formats = {
  wav: ['-c:a', 'pcm_s16le'],
  flac: ['-c:a', 'flac'],
  mp3: ['-c:a', 'libmp3lame', '-b:a', '192k'],
};
// Each source costs about ten exports of 300 s: the sanitized run, several times slower, keeps the
// 44.1-kHz ones and the 48-kHz WAV that is converted a window at a time.
const sources = process.env.TSO_SANITIZE
  ? [['wav', 44100], ['mp3', 44100], ['wav', 48000]]
  : [['wav', 44100], ['mp3', 44100], ['wav', 48000], ['flac', 48000], ['mp3', 48000]];

// The file's tags written once beforehand, renamed into place with room to spare, so that the
// later writes of a rating or a title fit in place. Made beside other work: an encode of 300 s
// takes a while.
async function trackFile(name, format, rate, base) {
  const file = folder.path(`${name}-${rate}.${format}`);
  await new Promise((resolve, reject) => {
    execFile('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-filter_complex', steppedTones(base, rate),
      ...formats[format], file], (error) => (error ? reject(error) : resolve()));
  });
  assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'before the export', artist: 'someone' }),
    { success: true });
  return file;
}

// A second of a file from `start` seconds on, as ffmpeg decodes it (interleaved stereo).
function decodeSecond(file, start) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-ss', String(start), '-t', '1', '-i', file,
    '-f', 'f32le', '-ac', '2', '-ar', '44100', '-']);
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

function frameCount(file) {
  const answer = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_packets', '-select_streams', 'a:0',
    '-show_entries', 'stream=duration_ts', '-print_format', 'json', file]).toString());
  return Number(answer.streams[0].duration_ts);
}

// A digest of a written file's bytes, so that two renders compare sample for sample (and header
// for header) without holding both.
function fileDigest(file) {
  return new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    fs.createReadStream(file).on('data', (data) => hash.update(data)).on('error', reject)
      .on('end', () => resolve(hash.digest('hex')));
  });
}

function setAttribute(file) {
  execFileSync('/usr/bin/python3', ['-c', 'import os, sys; os.setxattr(sys.argv[1], "user.sync", b"1")', file],
    { stdio: 'ignore' });
}

// Whether the temporary folder's file system keeps user attributes (tmpfs may not).
function attributesKept() {
  try {
    setAttribute(folder.write('attributes', Buffer.alloc(1)));
    return true;
  } catch {
    return false;
  }
}

// The file (at `rate`) as the one track of a mix, played to 4 beats before its end.
function trackMix(file, rate) {
  const mix = new MixRecords();
  mix.addAudio('a0', file, { bpm, beats: trackSeconds * bpm / 60, sampleRate: rate });
  mix.addMixTrack('m0', 'a0', { endCue: trackSeconds * bpm / 60 - 4 });
  return mix;
}

// What this process has read so far (through read calls, whether from the drive or the page cache).
function bytesRead() {
  return Number(/^rchar: (\d+)$/m.exec(fs.readFileSync('/proc/self/io', 'utf8'))[1]);
}

// Exports the file (at `rate`) as a track of its own to a 32-bit float WAV at 44.1 kHz; `during`
// (ended, made) starts once the render has passed `changeAtSeconds` of the mix, calls `made` once
// its change is made, and must finish before the result counts. Returns the result, the output's
// path, whether the change was made before the render ended and what this process read from the
// render's request to its result.
async function exportFile(file, rate, name, during = null) {
  const session = engineSession();
  try {
    await loadMix(session, trackMix(file, rate));
    const target = folder.path(`${name}.wav`);
    const readBefore = bytesRead();
    session.post({ type: 'render', id: name, mode: 'export', epoch: 1, rev: 1,
      output: { path: target, format: 'wav', bitDepth: 32 } });
    let started = null;
    let ended = false;
    let madeInTime = false;
    const made = () => { madeInTime = madeInTime || !ended; };
    for (;;) {
      const { event } = await session.next((e) => e.id === name && (e.type === 'renderProgress' || e.type === 'renderResult'));
      if (event.type === 'renderResult') {
        ended = true;
        const read = bytesRead() - readBefore;
        if (started) await started;
        return { result: event, target, madeInTime, read };
      }
      if (!started && during && event.mixSeconds >= changeAtSeconds) {
        started = Promise.resolve(during(() => ended, made));
      }
    }
  } finally {
    session.engine.close();
  }
}

// Exports the file (at `rate`) as a track of its own, streamed to this process under a window of
// acknowledgements; once the blocks sent reach `changeAtSeconds`, they are left unacknowledged, so
// that the render and its reads of the file pause, while `whilePaused` runs a while after. Returns
// the result.
async function exportPausedForAChange(file, rate, name, whilePaused) {
  const session = engineSession();
  try {
    await loadMix(session, trackMix(file, rate));
    session.post({ type: 'render', id: name, mode: 'export', epoch: 1, rev: 1, window: 8 });
    let frames = 0;
    let paused = false;
    for (;;) {
      const { event } = await session.next((e) => e.id === name && (e.type === 'renderBlock' || e.type === 'renderResult'));
      if (event.type === 'renderResult') return event;
      frames += event.frames;
      if (!paused && frames >= changeAtSeconds * 44100) {
        paused = true;
        // The render waits for this block's acknowledgement; what reads ahead of it finishes.
        await new Promise((resolve) => setTimeout(resolve, 500));
        await whilePaused();
      }
      session.post({ type: 'renderAck', id: name, seq: event.seq });
    }
  } finally {
    session.engine.close();
  }
}

// The undisturbed render lasts as long as the source and carries its tones, every other step, as
// ffmpeg decodes (and converts) the source.
function assertCarriesTheSource(rendered, source) {
  assert.strictEqual(frameCount(rendered), trackSeconds * 44100);
  for (let step = 0; step < trackSeconds / stepSeconds - 1; step += 2) {
    const at = (step + 0.5) * stepSeconds;
    const [output, reference] = [decodeSecond(rendered, at), decodeSecond(source, at)];
    for (const [channel, frequency] of [[0, 300 + 20 * step], [1, 520 + 20 * step]]) {
      const window = { start: 0, frames: 44100, channel };
      const heard = toneLevel(output, { ...window, frequency });
      const wanted = toneLevel(reference, { ...window, frequency });
      assert.ok(Math.abs(20 * Math.log10(heard / wanted)) < 0.5, `step ${step}: ${heard} against ${wanted}`);
      assert.ok(toneLevel(output, { ...window, frequency: frequency + 20 }) < wanted / 100, `step ${step} alone`);
    }
  }
}

// trackdecode's write of a rating or a title, in turn.
let writes = 0;
async function writeTag(file) {
  writes += 1;
  const tags = writes % 2 === 0 ? { rating: 1 + (writes % 5) } : { title: `take ${writes}` };
  assert.deepStrictEqual(await trackdecode.writeTags(file, tags), { success: true });
}

// Debian's python3 with its mutagen: a title of the same length written into the file's own tag in
// place (an MP3's ID3v2 tag, a FLAC's comments, a WAV's id3 chunk, which the first write may add
// after the audio).
const mutagenTitle = `
import sys
path, take = sys.argv[1], int(sys.argv[2])
title = 'take %06d' % take
if path.endswith('.flac'):
    from mutagen.flac import FLAC
    tagged = FLAC(path)
    tagged['title'] = title
    tagged.save()
else:
    from mutagen.id3 import ID3, TIT2
    if path.endswith('.wav'):
        from mutagen.wave import WAVE
        tagged = WAVE(path)
        if tagged.tags is None:
            tagged.add_tags()
        tagged.tags.add(TIT2(encoding=3, text=title))
        tagged.save()
    else:
        tags = ID3(path)
        tags.add(TIT2(encoding=3, text=title))
        tags.save(path)
`;
let takes = 0;
function mutagenWrite(file) {
  takes += 1;
  execFileSync('/usr/bin/python3', ['-c', mutagenTitle, file, String(takes)]);
}

// A cover of 2 MiB, more than the room a tag keeps: a FLAC's or MP3's audio moves behind it.
const cover = { data: Buffer.alloc(2 << 20, 0x5a), mimeType: 'image/jpeg' };

const changes = [
  { name: 'its mode changed', change: (file) => fs.chmodSync(file, 0o600) },
  { name: 'a user attribute set', change: setAttribute, skip: !attributesKept() && 'the file system keeps none' },
  { name: 'a hard link made', change: (file) => fs.linkSync(file, `${file}.link`) },
  { name: 'renamed within its folder', change: (file) => fs.renameSync(file, `${file}.renamed`) },
  { name: 'a rating or a title written in place', change: writeTag, inPlace: true },
  { name: 'a title and a rating written in place every 400 ms', change: writeTag, inPlace: true, repeated: true },
  { name: 'touched by another process every 400 ms', change: (file) => execFileSync('touch', [file]), inPlace: true,
    repeated: true },
  { name: 'a title written into its tag in place by mutagen every 400 ms', change: mutagenWrite, inPlace: true,
    repeated: true },
  {
    name: 'a cover given to it while it has a second name elsewhere (rewritten in place)',
    prepare: (file) => {
      const elsewhere = folder.path(`elsewhere-${path.basename(file)}`);
      fs.mkdirSync(elsewhere);
      fs.linkSync(file, path.join(elsewhere, path.basename(file)));
    },
    change: async (file) => {
      assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'with a cover', coverArt: cover }),
        { success: true });
    },
    inPlace: true,
    // Its audio moved within the file: an export that reads on from where the audio was may fail,
    // naming the file and saying it changed.
    mayFail: true,
  },
];

// The file's bytes with its audio 6 dB lower, as a gain tool writes them: a 16-bit WAV's samples
// halved; every granule's global_gain of an MP3 lowered by 4 (steps of 1.5 dB).
function lowered(format, bytes) {
  const out = Buffer.from(bytes);
  if (format === 'wav') {
    for (let at = 12; at + 8 <= out.length; at += 8 + out.readUInt32LE(at + 4) + (out.readUInt32LE(at + 4) & 1)) {
      if (out.toString('latin1', at, at + 4) !== 'data') continue;
      const end = Math.min(out.length, at + 8 + out.readUInt32LE(at + 4));
      for (let i = at + 8; i + 2 <= end; i += 2) out.writeInt16LE(out.readInt16LE(i) >> 1, i);
      return out;
    }
    throw new Error('no data chunk');
  }
  let at = 0;
  if (out.toString('latin1', 0, 3) === 'ID3') {
    at = 10 + ((out[6] << 21) | (out[7] << 14) | (out[8] << 7) | out[9]) + ((out[5] & 0x10) ? 10 : 0);
  }
  const bitrates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  const rates = [44100, 48000, 32000];
  let granules = 0;
  while (at + 4 <= out.length && out[at] === 0xff && out[at + 1] === 0xfb) {
    // MPEG-1 layer III without CRC: the side information follows the header.
    const bitrate = bitrates[out[at + 2] >> 4];
    const rate = rates[(out[at + 2] >> 2) & 3];
    if (!bitrate || !rate) break;
    const length = Math.floor((144000 * bitrate) / rate) + ((out[at + 2] >> 1) & 1);
    const channels = (out[at + 3] >> 6) === 3 ? 1 : 2;
    let bit = (at + 4) * 8 + 9 + (channels === 1 ? 5 : 3) + 4 * channels + 21;
    for (let granule = 0; granule < 2 * channels; granule += 1, bit += 59) {
      const word = out.readUInt16BE(bit >> 3);
      const shift = 8 - (bit & 7);
      const gain = (word >> shift) & 0xff;
      if (gain < 4) continue;
      out.writeUInt16BE((word & ~(0xff << shift)) | ((gain - 4) << shift), bit >> 3);
      granules += 1;
    }
    at += length;
  }
  if (granules === 0) throw new Error('no granules');
  return out;
}

// Rewrites the file in place with these bytes, then puts its times back to the nanosecond: its size
// and modification time are as before, only its status time moved.
function rewriteKeepingTheDate(file, bytes) {
  const before = fs.statSync(file, { bigint: true });
  const descriptor = fs.openSync(file, 'r+');
  fs.writeSync(descriptor, bytes, 0, bytes.length, 0);
  fs.closeSync(descriptor);
  execFileSync('/usr/bin/python3', ['-c', 'import os, sys; os.utime(sys.argv[1], ns=(int(sys.argv[2]), int(sys.argv[3])))',
    file, String(before.atimeNs), String(before.mtimeNs)]);
  const after = fs.statSync(file, { bigint: true });
  assert.strictEqual(after.size, before.size);
  assert.strictEqual(after.mtimeNs, before.mtimeNs);
  assert.notStrictEqual(after.ctimeNs, before.ctimeNs);
}

// Makes the change, then again every 400 ms until the render ends when it is a repeated one.
async function changeDuring(file, { change, repeated }, ended, made) {
  await change(file);
  made();
  while (repeated && !ended()) {
    await new Promise((resolve) => setTimeout(resolve, 400));
    await change(file);
  }
}

for (const [format, rate] of sources) {
  test(`an export of a ${trackSeconds}-s ${format} at ${rate} Hz whose file changes on disk meanwhile`, async (t) => {
    const [original, other] = await Promise.all([trackFile('original', format, rate, 300),
      trackFile('other', format, rate, 700)]);
    const kind = `${format}-${rate}`;
    const undisturbed = await exportFile(original, rate, `undisturbed-${kind}`);
    assert.strictEqual(undisturbed.result.status, 'done', undisturbed.result.error);
    assert.deepStrictEqual(undisturbed.result.report.diagnostics, []);
    assertCarriesTheSource(undisturbed.target, original);
    if (format === 'wav') {
      // Read from the file as the render goes: each frame once, but for the few that two notes
      // meeting at a beat both sound. (The engine's opening of the others for live play reads them
      // meanwhile.)
      const size = fs.statSync(original).size;
      assert.ok(undisturbed.read <= 1.1 * size, `${undisturbed.read} bytes read for a file of ${size}`);
    }
    const wanted = await fileDigest(undisturbed.target);

    for (const [index, change] of changes.entries()) {
      const title = `${change.name}: done, the undisturbed render's samples${change.mayFail ? ', or failed naming the file' : ''}`;
      await t.test(title, { skip: change.skip }, async (s) => {
        // A loaded machine may finish the export before a slow change is made (a cover rewritten in
        // place waits its turn behind the export's reads): that try shows nothing, and the export is
        // made again, a few times at most.
        let file, inode, exported;
        for (let attempt = 1; attempt <= 3 && !exported?.madeInTime; attempt += 1) {
          file = folder.path(`changed-${index}-${rate}-${attempt}.${format}`);
          fs.copyFileSync(original, file);
          if (change.prepare) change.prepare(file);
          inode = fs.statSync(file).ino;
          exported = await exportFile(file, rate, `changed-${kind}-${index}-${attempt}`,
            (ended, made) => changeDuring(file, change, ended, made));
        }
        const { result, target, madeInTime } = exported;
        // A failure may come while the change is still being written, before it returns.
        if (change.mayFail && result.status === 'failed') {
          assert.ok(String(result.error).includes(file) && String(result.error).includes('changed on disk'), result.error);
          s.diagnostic(`failed: ${result.error}`);
          return;
        }
        assert.strictEqual(result.status, 'done', result.error);
        assert.deepStrictEqual(result.report.diagnostics, []);
        if (change.inPlace) assert.strictEqual(fs.statSync(file).ino, inode, 'written in place, into the same file');
        assert.strictEqual(await fileDigest(target), wanted);
        // Every export ended before its change was made: what was read is right, but the change met
        // no export, which says nothing of it.
        if (!madeInTime) s.skip('each of 3 exports ended before its change was made');
      });
    }

    await t.test('its audio overwritten: read whole as the file now is, or failed naming the file', async (s) => {
      // The file's bytes from its first hundredth on from another file made the same way, so that
      // its audio lies where this file's did: audio the render read already changes too.
      const otherBytes = fs.readFileSync(other);
      const overwrite = (file) => {
        const descriptor = fs.openSync(file, 'r+');
        const from = Math.floor(otherBytes.length / 100);
        fs.writeSync(descriptor, otherBytes, from, otherBytes.length - from, from);
        fs.closeSync(descriptor);
      };
      const nowIs = folder.path(`now-${rate}.${format}`);
      fs.copyFileSync(original, nowIs);
      overwrite(nowIs);
      const asItIsNow = await exportFile(nowIs, rate, `now-${kind}`);
      assert.strictEqual(asItIsNow.result.status, 'done', asItIsNow.result.error);

      const file = folder.path(`overwritten-${rate}.${format}`);
      fs.copyFileSync(original, file);
      const { result, target, madeInTime } = await exportFile(file, rate, `overwritten-${kind}`, (ended, made) => {
        overwrite(file);
        made();
      });
      assert.ok(madeInTime, 'overwritten while the export ran');
      if (result.status === 'done') {
        assert.strictEqual(await fileDigest(target), await fileDigest(asItIsNow.target));
        s.diagnostic('read whole as the file is now');
      } else {
        assert.strictEqual(result.status, 'failed');
        assert.ok(result.error.includes(file), result.error);
        assert.ok(result.error.includes('changed on disk'), result.error);
        s.diagnostic(result.error);
      }
    });

    // The audio is fingerprinted as it is read, a PCM source's read in place as a compressed
    // one's: an overwrite of a stretch the export read already is seen and fails it (for a
    // compressed file the same stretch of another encode: the same length, other audio); for a WAV
    // one of a stretch it has not read yet is read as the file now is. Neither lies at the layout
    // chunks, a tag or a sampled packet (the first few, at a quarter, a half, three quarters and
    // the last ones).
    const otherBytes = fs.readFileSync(other);
    const stretch = (from, to) => (file) => {
      const [start, end] = [from, to].map((fraction) => Math.floor(otherBytes.length * fraction));
      const descriptor = fs.openSync(file, 'r+');
      fs.writeSync(descriptor, otherBytes, start, end - start, start);
      fs.closeSync(descriptor);
    };
    await t.test('audio it read already overwritten in place: failed naming the file', async () => {
      // 3 s to 9 s of the track, read by the time the render passes 30 s.
      const file = folder.path(`read-overwritten-${rate}.${format}`);
      fs.copyFileSync(original, file);
      const size = fs.statSync(file).size;
      assert.ok(otherBytes.length * 0.01 >= 65536 && otherBytes.length * 0.03 < size / 4, 'clear of tags and samples');
      const { result, madeInTime } = await exportFile(file, rate, `read-overwritten-${kind}`, (ended, made) => {
        stretch(0.01, 0.03)(file);
        made();
      });
      assert.ok(madeInTime, 'overwritten while the export ran');
      assert.strictEqual(result.status, 'failed', 'the export took audio from before and after the overwrite');
      assert.ok(result.error.includes(file), result.error);
      assert.ok(result.error.includes('changed on disk'), result.error);
    });
    if (format === 'wav' || format === 'mp3') {
      await t.test('its audio rewritten 6 dB lower in place, its date put back: failed naming the file', async () => {
        // The rewrite is 6 dB lower, as ffmpeg decodes it.
        const bytes = lowered(format, fs.readFileSync(original));
        const lower = folder.path(`lower-${rate}.${format}`);
        fs.copyFileSync(original, lower);
        rewriteKeepingTheDate(lower, bytes);
        const at = trackSeconds / 2 + 5;
        const window = { start: 0, frames: 44100, channel: 0, frequency: 300 + 20 * Math.floor(at / stepSeconds) };
        const gain = 20 * Math.log10(toneLevel(decodeSecond(lower, at), window) / toneLevel(decodeSecond(original, at), window));
        assert.ok(Math.abs(gain + 6) < 0.5, `${gain} dB`);

        // Made while the export's reads of the file pause: no read sees the modification time the
        // write gave it before it is put back.
        const file = folder.path(`rewritten-${rate}.${format}`);
        fs.copyFileSync(original, file);
        const result = await exportPausedForAChange(file, rate, `rewritten-${kind}`,
          () => rewriteKeepingTheDate(file, bytes));
        assert.strictEqual(result.status, 'failed', 'the export took audio from before and after the rewrite');
        assert.ok(result.error.includes(file), result.error);
        assert.ok(result.error.includes('changed on disk'), result.error);
      });
    }
    if (format === 'wav') {
      await t.test('audio it has not read yet overwritten in place: done, the file as it now is', async () => {
        // 240 s to 255 s of the track, while the render is at 30 s.
        const overwrite = stretch(0.8, 0.85);
        const nowIs = folder.path(`unread-now-${rate}.${format}`);
        fs.copyFileSync(original, nowIs);
        overwrite(nowIs);
        const asItIsNow = await exportFile(nowIs, rate, `unread-now-${kind}`);
        assert.strictEqual(asItIsNow.result.status, 'done', asItIsNow.result.error);
        const file = folder.path(`unread-overwritten-${rate}.${format}`);
        fs.copyFileSync(original, file);
        const { result, target, madeInTime } = await exportFile(file, rate, `unread-overwritten-${kind}`,
          (ended, made) => {
            overwrite(file);
            made();
          });
        assert.ok(madeInTime, 'overwritten while the export ran');
        assert.strictEqual(result.status, 'done', result.error);
        assert.deepStrictEqual(result.report.diagnostics, []);
        assert.strictEqual(await fileDigest(target), await fileDigest(asItIsNow.target));
        // Within the stretch the other file's tones, as ffmpeg decodes (and converts) the file now.
        const at = 0.825 * trackSeconds;
        const step = Math.floor(at / stepSeconds);
        const [output, reference] = [decodeSecond(target, at), decodeSecond(file, at)];
        for (const [channel, frequency] of [[0, 700 + 20 * step], [1, 920 + 20 * step]]) {
          const window = { start: 0, frames: 44100, channel };
          const heard = toneLevel(output, { ...window, frequency });
          const wanted = toneLevel(reference, { ...window, frequency });
          assert.ok(wanted > 0.05 && Math.abs(20 * Math.log10(heard / wanted)) < 0.5, `${heard} against ${wanted}`);
          assert.ok(toneLevel(output, { ...window, frequency: 300 + 20 * step }) < wanted / 100, 'the old audio gone');
        }
      });
    }
  });
}

test('a track replaced by a file renamed into place, the records sent again: the export plays the new file', async () => {
  const file = folder.generate('replaced.wav', 'sine=frequency=440:sample_rate=44100:duration=30', ['-ac', '2',
    '-c:a', 'pcm_s16le']);
  const replacement = folder.generate('replacement.wav', 'sine=frequency=660:sample_rate=44100:duration=30', ['-ac',
    '2', '-c:a', 'pcm_s16le']);
  const mix = new MixRecords();
  mix.addAudio('a0', file, { bpm, beats: 60, sampleRate: 44100 });
  mix.addMixTrack('m0', 'a0', { endCue: 56 });
  const session = engineSession();
  try {
    await loadMix(session, mix);
    fs.renameSync(replacement, file);
    session.post({ type: 'applyRecords', epoch: 1, baseRev: 1, rev: 2, upserts: mix.upserts(), removes: [] });
    const { event: applied } = await session.next((e) => e.type === 'recordsApplied' || e.type === 'recordsRejected');
    assert.strictEqual(applied.type, 'recordsApplied');
    const target = folder.path('replaced-out.wav');
    session.post({ type: 'render', id: 'replaced', mode: 'export', epoch: 1, rev: 2,
      output: { path: target, format: 'wav', bitDepth: 32 } });
    const { event } = await session.next((e) => e.id === 'replaced' && e.type === 'renderResult');
    assert.strictEqual(event.status, 'done', event.error);
    const output = decodeSecond(target, 10);
    const window = { start: 0, frames: 44100, channel: 0 };
    const [newTone, oldTone] = [660, 440].map((frequency) => toneLevel(output, { ...window, frequency }));
    assert.ok(newTone > 0.05 && oldTone < newTone / 1000, `660 Hz at ${newTone}, 440 Hz at ${oldTone}`);
  } finally {
    session.engine.close();
  }
});
