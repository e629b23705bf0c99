'use strict';
// Reads of a file while another program writes it, as a library scanner or a player reads a track
// that a tagger or an export is writing: every read and decode gives the old file or the new one,
// whole, and never a file part written. A file with a second name is rewritten in place, its audio
// moved: a read then gives the audio as it was or fails saying the file was rewritten meanwhile.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { trackdecode, fixtureFolder } = require('./fixtures');

const folder = fixtureFolder('reads-during-writes');
const addon = path.join(process.env.TSO_OUT_DIR, 'trackdecode.node');
const bigCover = 6 * 1048576;
const smallCover = 1024;
const writes = 30;

// Runs a script with the add-on, the file and the extra arguments in another process; resolves with
// its output when it exits.
function startWriter(script, file, ...extra) {
  const child = spawn(process.execPath, ['-e', script, addon, file, ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => { output += text; });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', () => resolve(output));
  });
}

function channelsOf(decoded) {
  return decoded.data.map((channel) => Buffer.from(channel));
}

// Decodes and reads the file again and again until the writer is done, or makes the reads of `read`;
// checks each result.
async function readWhileWriting(writer, file, check,
  read = () => Promise.all([trackdecode.decodeAudioData(file), trackdecode.readTags(file)])) {
  let done = false;
  const finished = writer.then((output) => { done = true; return output; });
  let reads = 0;
  while (!done) {
    const [decoded, tags] = await read();
    check(decoded, tags, reads++);
  }
  return { output: await finished, reads };
}

const tagWriter = `
const [addon, file, count, big, small] = process.argv.slice(1);
const trackdecode = require(addon);
(async () => {
  for (let i = 0; i < Number(count); i++) {
    const large = i % 2 === 0;
    const cover = { data: Buffer.alloc(Number(large ? big : small), large ? 0x5a : 0x33), mimeType: 'image/png' };
    await trackdecode.writeTags(file, { title: large ? 'Big' : 'Small', coverArt: cover });
  }
  process.stdout.write('done\\n');
})().catch((error) => process.stdout.write(error.message + '\\n'));`;

for (const [name, args] of [['track.mp3', ['-c:a', 'libmp3lame']], ['track.flac', ['-c:a', 'flac']],
  ['track.wav', ['-c:a', 'pcm_s16le']], ['track.m4a', ['-c:a', 'aac']]]) {
  test(`reads and decodes of ${name} while another process writes tags that grow and shrink by 6 MB are whole`, async () => {
    const file = folder.generate(name, 'sine=frequency=440:duration=10', [...args, '-ac', '2', '-metadata', 'title=Old']);
    const reference = channelsOf(await trackdecode.decodeAudioData(file));
    // readTags gives a WAV's ID3v2 title only, so a WAV starts with none.
    const coverOf = new Map([[(await trackdecode.readTags(file)).title, 0], ['Big', bigCover], ['Small', smallCover]]);
    const { output, reads } = await readWhileWriting(startWriter(tagWriter, file, writes, bigCover, smallCover), file,
      (decoded, tags, read) => {
        const channels = channelsOf(decoded);
        assert.deepStrictEqual(channels.map((c) => c.length), reference.map((c) => c.length), `read ${read}: length`);
        assert.ok(channels.every((channel, c) => channel.equals(reference[c])), `read ${read}: samples`);
        assert.ok(coverOf.has(tags.title), `read ${read}: title ${tags.title}`);
        assert.strictEqual(tags.coverArt ? tags.coverArt.data.length : 0, coverOf.get(tags.title), `read ${read}: cover`);
      });
    assert.strictEqual(output, 'done\n');
    assert.ok(reads >= 5, `${reads} reads`);
  });
}

test('decodes of a WAV while another process encodes over it again and again give one whole version', async () => {
  const file = folder.path('encoded.wav');
  const encoder = `
const [addon, file, count] = process.argv.slice(1);
const trackdecode = require(addon);
const tone = (f) => Float32Array.from({ length: 3 * 44100 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * f * i) / 44100));
(async () => {
  for (let i = 0; i < Number(count); i++) {
    const block = tone(i % 2 === 0 ? 440 : 660);
    const { encoderId } = await trackdecode.startEncoder(file);
    for (let n = 0; n < 10; n++) await trackdecode.processEncoder(encoderId, block, block);
    await trackdecode.flushEncoder(encoderId);
    await trackdecode.closeEncoder(encoderId);
    process.stdout.write(i < 2 ? 'version\\n' : '');
  }
  process.stdout.write('done\\n');
})().catch((error) => process.stdout.write(error.message + '\\n'));`;
  const versions = [];
  for (const count of [1, 2]) {
    await startWriter(encoder, file, count);
    versions.push(channelsOf(await trackdecode.decodeAudioData(file))[0]);
  }
  assert.ok(!versions[0].equals(versions[1]));
  const { output, reads } = await readWhileWriting(startWriter(encoder, file, writes), file, (decoded, tags, read) => {
    const [left] = channelsOf(decoded);
    const version = versions.findIndex((samples) => samples.equals(left));
    assert.ok(version >= 0, `read ${read}: ${left.length} bytes of neither version`);
  });
  assert.strictEqual(output, 'version\nversion\ndone\n');
  assert.ok(reads >= 5, `${reads} reads`);
});

// Writes covers of two sizes in turn, each through the file's other name, so that each write rewrites
// the file in place and moves its audio; a pause after each write leaves the reads room to finish.
// Prints "done", or the first failure.
const inPlaceWriter = `
const [addon, file, count, big, small, pause] = process.argv.slice(1);
const trackdecode = require(addon);
(async () => {
  for (let i = 0; i < Number(count); i++) {
    const large = i % 2 === 0;
    const cover = { data: Buffer.alloc(Number(large ? big : small), large ? 0x5a : 0x33), mimeType: 'image/png' };
    const result = await trackdecode.writeTags(file, { title: large ? 'Big' : 'Small', coverArt: cover });
    if (!result.success) throw new Error(JSON.stringify(result));
    await new Promise((resolve) => setTimeout(resolve, Number(pause)));
  }
  process.stdout.write('done\\n');
})().catch((error) => process.stdout.write(error.message + '\\n'));`;

const rewrittenText = / was rewritten while it was read, \d+ times in a row$/;

// Noise in each channel of its own, so that audio read across a move decodes to other samples.
function noiseTrack(name, seconds, args) {
  const noise = `anoisesrc=d=${seconds}:c=white:a=0.5:r=44100:seed=1[l];anoisesrc=d=${seconds}:c=white:a=0.5:r=44100:seed=2[r];` +
    '[l][r]amerge=inputs=2';
  const file = folder.path(name);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-filter_complex', noise, ...args, '-metadata', 'title=Old', file]);
  return file;
}

// A result's numbers and sample arrays as text.
const comparable = (result) => JSON.stringify(result, (key, value) =>
  (ArrayBuffer.isView(value) ? Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString('base64') : value));

// What each reader gives, in a form to compare: a read across a move of the audio gives other samples.
// The chunk readers place their reads by a frame table that an earlier read of the file made.
const linkedReaders = {
  hash: (file) => trackdecode.getAudioHash(file).then(({ hash }) => hash),
  decode: (file) => trackdecode.decodeAudioData(file).then((decoded) => channelsOf(decoded).map((c) => c.toString('base64')).join()),
  fingerprint: (file) => trackdecode.getAudioFingerprint(file).then(({ fingerprint }) => fingerprint),
  waveform: (file) => trackdecode.getWaveformPreview(file, 400).then((peaks) => JSON.stringify(peaks)),
  preview: (file) => trackdecode.getAudioPreview(file).then(({ startPts, previewData }) =>
    [startPts, ...previewData.map((channel) => Buffer.from(channel).toString('base64'))].join()),
  information: (file) => trackdecode.getAudioInformation(file).then(({ totalSamples, frames }) =>
    JSON.stringify([totalSamples, frames.map((frame) => [frame.pts, frame.byteLength, frame.samples])])),
  tags: (file) => trackdecode.readTags(file).then((tags) => `${tags.title} ${tags.coverArt ? tags.coverArt.data.length : 0}`),
  chunk: (file) => trackdecode.decodeChunkAudioData(file, 40, 100, 48000).then(comparable),
  chunkByPts: (file) => trackdecode.decodeChunkByPts(file, 200000, 400000, 48000).then(comparable),
  packets: (file) => trackdecode.decodePacketAudioData(file, 200000, 400000).then(comparable),
};

for (const [name, seconds, args] of [['linked.flac', 30, ['-c:a', 'flac']], ['linked.mp3', 90, ['-c:a', 'libmp3lame', '-b:a', '320k']]]) {
  test(`reads of ${name} with a second name while another process rewrites it in place give its own audio or fail saying so`, async (t) => {
    const file = noiseTrack(name, seconds, args);
    const other = folder.path(`other-${name}`);
    fs.linkSync(file, other);
    const untouched = {};
    for (const [kind, read] of Object.entries(linkedReaders)) untouched[kind] = await read(file);
    // The tags as each write leaves them: a title and a cover of its size.
    const tagsOf = new Set([untouched.tags, `Big ${4 << 20}`, `Small ${1 << 20}`]);
    const writer = startWriter(inPlaceWriter, other, 12, 4 << 20, 1 << 20, 150);
    const counts = Object.fromEntries(Object.keys(linkedReaders).map((kind) => [kind, { right: 0, failed: 0 }]));
    const outcome = (kind) => linkedReaders[kind](file).then((value) => {
      assert.ok(kind === 'tags' ? tagsOf.has(value) : value === untouched[kind], `${kind}: other audio or tags, reported as done`);
      counts[kind].right++;
    }, (error) => {
      assert.match(error.message, rewrittenText, kind);
      assert.ok(error.message.startsWith(file), error.message);
      counts[kind].failed++;
    });
    const { output, reads } = await readWhileWriting(writer, file, () => {},
      () => Promise.all(Object.keys(linkedReaders).map(outcome)));
    assert.strictEqual(output, 'done\n');
    // A round waits for its slowest reader: under a sanitizer a round of the long MP3 spans several writes.
    assert.ok(reads >= 1, 'no round of reads met the writes');
    t.diagnostic(`while written: ${JSON.stringify(counts)}`);
    // Once the writes are done, every read gives the audio again, through either name.
    assert.strictEqual(fs.statSync(file).nlink, 2);
    for (const kind of ['hash', 'decode', 'information']) assert.strictEqual(await linkedReaders[kind](other), untouched[kind], kind);
  });
}
