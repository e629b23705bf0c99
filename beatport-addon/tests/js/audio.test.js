'use strict';
// Track audio: information, sample windows and WAV files of served FLAC and MP3 tracks, against
// what ffprobe and the ffmpeg CLI make of the same files.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { serveFile, signedIn } = require('./track_support.js');

function generate(file, source, args) {
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', source, ...args, file]);
  return file;
}

function decoded(file, format) {
  return execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-map', '0:a:0', '-f', format, '-'],
    { maxBuffer: 64 * 1024 * 1024 });
}

function probe(file, entry) {
  return execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', `stream=${entry}`,
    '-of', 'csv=p=0', file]).toString().trim();
}

// The fmt and data chunks of a WAV file.
function parseWav(bytes) {
  const view = Buffer.from(bytes);
  assert.strictEqual(view.toString('latin1', 0, 4), 'RIFF');
  assert.strictEqual(view.readUInt32LE(4), view.length - 8);
  const wav = {};
  for (let at = 12; at + 8 <= view.length;) {
    const id = view.toString('latin1', at, at + 4);
    const length = view.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      wav.format = view.readUInt16LE(at + 8);
      wav.channels = view.readUInt16LE(at + 10);
      wav.sampleRate = view.readUInt32LE(at + 12);
      wav.bits = view.readUInt16LE(at + 22);
    } else if (id === 'data') {
      wav.data = view.subarray(at + 8, at + 8 + length);
      break;
    }
    at += 8 + length + (length & 1);
  }
  return wav;
}

test('track audio', async (t) => {
  const { service, folder } = await signedIn(t, BeatportClient, 4);
  t.after(() => BeatportClient.release());
  const flac = generate(path.join(folder, 'tone.flac'), 'sine=frequency=440:duration=6:sample_rate=44100',
    ['-af', 'pan=stereo|c0=c0|c1=0.25*c0', '-c:a', 'flac']);
  const mp3 = generate(path.join(folder, 'tone.mp3'), 'sine=frequency=330:duration=3:sample_rate=48000',
    ['-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k']);
  const tracks = [{ id: 51, file: flac }, { id: 52, file: mp3 }];
  for (const { id, file } of tracks) await serveFile(service, id, file, { chunkBytes: 65536, chunkDelayMs: 5 });

  await t.test('argument errors are thrown and start nothing', () => {
    for (const name of ['getTrackAudioInformation', 'getGuestTrackAudioInformation']) {
      for (const args of [[], ['51'], [51, 2]]) {
        assert.throws(() => BeatportClient[name](...args), { name: 'TypeError', message: 'Wrong arguments' }, name);
      }
    }
    for (const args of [[], ['51']]) {
      assert.throws(() => BeatportClient.getAudioData(...args), { name: 'TypeError', message: 'Wrong arguments' });
    }
    for (const name of ['getAudioSamples', 'getGuestAudioSamples']) {
      for (const args of [[51, 0], [51, 0, 10, 4], ['51', 0, 10], [51, '0', 10]]) {
        assert.throws(() => BeatportClient[name](...args), { name: 'TypeError', message: 'Invalid arguments' }, name);
      }
    }
  });

  await t.test('information of tracks still downloading', async () => {
    for (const { id, file } of tracks) {
      const reference = decoded(file, 's16le');
      const information = await BeatportClient.getTrackAudioInformation(id);
      assert.deepStrictEqual(Object.keys(information), ['sampleRate', 'channels', 'bitRate', 'totalSamples', 'frames']);
      assert.strictEqual(String(information.sampleRate), probe(file, 'sample_rate'));
      assert.strictEqual(information.channels, Number(probe(file, 'channels')));
      assert.strictEqual(information.totalSamples, reference.length / 4, file);
      assert.deepStrictEqual(Object.keys(information.frames[0]), ['byteOffset', 'byteLength', 'frameIx', 'samples']);
      assert.strictEqual(information.frames.reduce((sum, frame) => sum + frame.samples, 0), information.totalSamples);
      const last = information.frames[information.frames.length - 1];
      assert.ok(last.byteOffset + last.byteLength <= fs.statSync(file).size);
    }
    assert.strictEqual((await BeatportClient.getTrackAudioInformation(52)).bitRate, 128000);
  });

  await t.test('the WAV file holds the CLI decode of the track', async () => {
    for (const { id, file } of tracks) {
      const wav = parseWav(await BeatportClient.getAudioData(id));
      const information = await BeatportClient.getTrackAudioInformation(id);
      assert.deepStrictEqual([wav.format, wav.bits, wav.channels, wav.sampleRate],
        [1, 16, information.channels, information.sampleRate]);
      assert.ok(wav.data.equals(decoded(file, 's16le')), file);
    }
  });

  await t.test('sample windows match the CLI decode', async () => {
    for (const { id, file } of tracks) {
      const reference = new Float32Array(new Uint8Array(decoded(file, 'f32le')).buffer);
      const frames = reference.length / 2;
      for (const [start, length] of [[0, 44100], [100001, 5000], [frames - 300, 1000], [frames + 5, 100]]) {
        const channels = await BeatportClient.getAudioSamples(id, start, length);
        assert.strictEqual(channels.length, 2);
        const expected = Math.max(0, Math.min(length, frames - start));
        for (let c = 0; c < 2; ++c) {
          assert.ok(channels[c] instanceof Float32Array);
          assert.strictEqual(channels[c].length, expected, `${file} at ${start}`);
          for (let i = 0; i < expected; ++i) {
            if (channels[c][i] !== reference[(start + i) * 2 + c]) {
              assert.fail(`${file} channel ${c} frame ${start + i}: ${channels[c][i]} != ${reference[(start + i) * 2 + c]}`);
            }
          }
        }
      }
      for (const [start, length] of [[-1, 10], [0, 0]]) {
        await assert.rejects(BeatportClient.getAudioSamples(id, start, length), { message: 'Invalid start or length' });
      }
      // Numbers past the 32-bit range saturate: they never wrap round to a window elsewhere in the track.
      const whole = await BeatportClient.getAudioSamples(id, 5, 2 ** 32 + 10);
      assert.strictEqual(whole[0].length, frames - 5, `${file} with a length past the range`);
      const beyond = await BeatportClient.getAudioSamples(id, 2 ** 32 + 5, 10);
      assert.deepStrictEqual(beyond.map((channel) => channel.length), [0, 0], `${file} from a start past the range`);
      for (const [start, length] of [[-(2 ** 32) + 5, 10], [NaN, 10], [0, NaN]]) {
        await assert.rejects(BeatportClient.getAudioSamples(id, start, length), { message: 'Invalid start or length' });
      }
    }
  });

  await t.test('guest mode reads previews', async () => {
    await serveFile(service, 53, flac, { chunkBytes: 65536, chunkDelayMs: 5 });
    const information = await BeatportClient.getGuestTrackAudioInformation(53);
    assert.strictEqual(information.totalSamples, decoded(flac, 's16le').length / 4);
    const [left, right] = await BeatportClient.getGuestAudioSamples(53, 1000, 64);
    const reference = new Float32Array(new Uint8Array(decoded(flac, 'f32le')).buffer);
    assert.deepStrictEqual(Array.from(left), Array.from(reference.filter((_, i) => i % 2 === 0).slice(1000, 1064)));
    assert.strictEqual(right.length, 64);
    const grants = (await service.requests()).filter((request) => request.path === '/o/token/' &&
      request.body.includes('client_credentials'));
    assert.strictEqual(grants.length, 1, 'guest mode is enabled once');
  });

  await t.test('three decodes at once', async () => {
    const expected = decoded(flac, 's16le');
    const results = await Promise.all([
      BeatportClient.getAudioData(51), BeatportClient.getAudioData(51), BeatportClient.getTrackAudioInformation(52),
    ]);
    assert.ok(parseWav(results[0]).data.equals(expected));
    assert.ok(parseWav(results[1]).data.equals(expected));
    assert.strictEqual(results[2].totalSamples, decoded(mp3, 's16le').length / 4);
  });

  await t.test('bytes that are not audio', async () => {
    const noise = path.join(folder, 'noise.bin');
    fs.writeFileSync(noise, crypto.randomBytes(30000));
    await serveFile(service, 54, noise);
    await assert.rejects(BeatportClient.getTrackAudioInformation(54), { message: 'Could not open input' });
    await assert.rejects(BeatportClient.getAudioData(54), { message: 'Could not open input' });
    await assert.rejects(BeatportClient.getAudioSamples(54, 0, 10), { message: 'Could not open input' });
  });

  await t.test('a failed track', async () => {
    await service.route('GET', '/v4/catalog/tracks/55/download/', { status: 404, json: { detail: 'Not found.' } });
    await assert.rejects(BeatportClient.getTrackAudioInformation(55), { message: 'Unable to get audio information for track' });
  });

  await t.test('signed out', async () => {
    await BeatportClient.logout();
    await assert.rejects(BeatportClient.getAudioData(51), { message: 'Client is not valid' });
    await assert.rejects(BeatportClient.getAudioSamples(51, 0, 10), { message: 'Client is not valid' });
    await assert.rejects(BeatportClient.getTrackAudioInformation(51), { message: 'Client is not valid or user is not logged in.' });
  });
});

test('a release while decodes wait for their download', async (t) => {
  const { service, folder } = await signedIn(t, BeatportClient, 4);
  t.after(() => BeatportClient.release());
  const flac = generate(path.join(folder, 'slow.flac'), 'sine=frequency=440:duration=4:sample_rate=44100',
    ['-ac', '2', '-c:a', 'flac']);
  await serveFile(service, 56, flac, { chunkBytes: 16384, chunkDelayMs: 40 });
  const pending = [BeatportClient.getAudioData(56), BeatportClient.getTrackAudioInformation(56),
    BeatportClient.getAudioSamples(56, 0, 100)].map((promise) => promise.then(() => 'resolved', (failure) => failure.message));
  await new Promise((resolve) => setTimeout(resolve, 100));
  BeatportClient.release();
  const outcomes = await Promise.all(pending);
  for (const outcome of outcomes) assert.strictEqual(typeof outcome, 'string');
  assert.ok(outcomes.some((outcome) => outcome !== 'resolved'), outcomes.join(', '));
});
