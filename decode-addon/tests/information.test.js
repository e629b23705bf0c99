'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { trackdecode, fixtureFolder, ffprobe, arrayBufferOf, maxDifference } = require('./fixtures');

const folder = fixtureFolder('information');
const source = 'sine=frequency=500:duration=2,aformat=channel_layouts=stereo';

test('getAudioInformation gives the frame table ffprobe reports', async () => {
  const input = folder.generate('i.mp3', source, ['-ar', '44100', '-c:a', 'libmp3lame']);
  const { frames: probed } = ffprobe(input, 'frame=pts,pkt_pos,pkt_size,nb_samples');
  const info = await trackdecode.getAudioInformation(input);
  assert.deepStrictEqual(Object.keys(info), ['duration', 'totalSamples', 'sampleRate', 'channels', 'codec', 'frames']);
  assert.deepStrictEqual(Object.keys(info.codec), ['codecId', 'codecName', 'sampleRate', 'channels', 'bitRate', 'frameSize',
    'channelLayout', 'sampleFormat', 'timeBaseDeb', 'timeBaseNum', 'statefulCodec']);
  assert.strictEqual(info.codec.codecName, 'mp3');
  assert.strictEqual(info.codec.statefulCodec, false);
  assert.strictEqual(info.frames.length, probed.length);
  info.frames.forEach((frame, i) => {
    assert.deepStrictEqual(Object.keys(frame), ['index', 'pts', 'byteOffset', 'byteLength', 'samples', 'actualSamples', 'seekable']);
    assert.strictEqual(frame.pts, probed[i].pts, `frame ${i}`);
    assert.strictEqual(frame.byteOffset, Number(probed[i].pkt_pos), `frame ${i}`);
    assert.strictEqual(frame.byteLength, Number(probed[i].pkt_size), `frame ${i}`);
    assert.strictEqual(frame.actualSamples, probed[i].nb_samples, `frame ${i}`);
    assert.strictEqual(frame.samples, frame.actualSamples, `frame ${i}`);
  });
  assert.strictEqual(info.totalSamples, info.frames.reduce((sum, frame) => sum + frame.samples, 0));
  assert.strictEqual(info.duration, info.totalSamples / 44100);

  const resampled = await trackdecode.getAudioInformation(arrayBufferOf(input), 48000);
  assert.ok(Math.abs(resampled.totalSamples - (info.totalSamples * 48000) / 44100) < 64);
  assert.strictEqual(resampled.sampleRate, 44100);
});

test('getAudioInformation checks its input', async () => {
  const message = 'Expected an ArrayBuffer or a string as input';
  assert.throws(() => trackdecode.getAudioInformation(), { name: 'TypeError', message });
  assert.throws(() => trackdecode.getAudioInformation(7), { name: 'TypeError', message });
  assert.throws(() => trackdecode.getAudioInformation(Buffer.alloc(4)), { name: 'TypeError', message });
  await assert.rejects(trackdecode.getAudioInformation(new ArrayBuffer(0)), { message: 'bad variant access' });
  const ogg = folder.generate('i.ogg', source, ['-c:a', 'libvorbis']);
  assert.strictEqual((await trackdecode.getAudioInformation(ogg, 'x')).codec.statefulCodec, true);
});

test('chunks decoded by frame index join into the whole decode', async () => {
  const input = folder.generate('c.mp3', source, ['-ar', '44100', '-c:a', 'libmp3lame']);
  const whole = new Float32Array((await trackdecode.decodeAudioData(input, 48000)).data[0]);
  const info = await trackdecode.getAudioInformation(input, 48000);
  const first = await trackdecode.decodeChunkAudioData(input, 0, 30, 48000);
  const second = await trackdecode.decodeChunkAudioData(input, 30, 30, 48000);
  assert.deepStrictEqual(Object.keys(first), ['sampleRate', 'channels', 'samples', 'actualStartPts', 'actualLastPts', 'data']);
  assert.strictEqual(second.actualStartPts, info.frames[30].pts);
  assert.strictEqual(second.actualLastPts, info.frames[59].pts);
  const joined = new Float32Array(first.samples + second.samples);
  joined.set(new Float32Array(first.data[0]));
  joined.set(new Float32Array(second.data[0]), first.samples);
  assert.ok(maxDifference(joined, whole.subarray(0, joined.length)) < 1e-6);

  const end = await trackdecode.decodeChunkAudioData(input, info.frames.length, 10, 48000);
  assert.strictEqual(end.samples, 0);
  assert.strictEqual(end.actualStartPts, -1);
  assert.strictEqual(end.data.length, 2);

  const byPts = await trackdecode.decodeChunkByPts(input, info.frames[30].pts, info.frames[59].pts, 48000);
  assert.deepStrictEqual(new Float32Array(byPts.data[1]), new Float32Array(second.data[1]));
  const late = await trackdecode.decodeChunkByPts(input, info.frames.at(-1).pts + 1, info.frames.at(-1).pts + 2, 48000);
  assert.strictEqual(late.actualStartPts, info.frames[0].pts);
});

test('chunk decoding checks its arguments', async () => {
  assert.throws(() => trackdecode.decodeChunkAudioData('x', 0, 1), { name: 'TypeError', message: 'Expected (filePath, startFrameIdx, frameCount, sampleRate)' });
  assert.throws(() => trackdecode.decodeChunkAudioData(1, 0, 1, 44100), { name: 'TypeError', message: 'Expected string filePath' });
  assert.throws(() => trackdecode.decodeChunkAudioData('x', 'a', 1, 44100), { name: 'TypeError', message: 'A number was expected' });
  assert.throws(() => trackdecode.decodeChunkAudioData('x', -1, 1, 44100), { name: 'RangeError', message: 'startFrameIdx must not be negative' });
  assert.throws(() => trackdecode.decodeChunkByPts('x', 0, 1), { name: 'TypeError', message: 'Expected (filePath, startPts, lastPts, sampleRate)' });
  const missing = folder.path('none.flac');
  await assert.rejects(trackdecode.decodeChunkAudioData(missing, 0, 1, 44100), { message: `Could not open input file: ${missing}` });
});

test('decodePacketAudioData decodes whole packets of a time-stamp range', async () => {
  const input = folder.generate('p.flac', source, ['-ar', '44100', '-c:a', 'flac']);
  const { packets } = ffprobe(input, 'packet=pts,duration');
  const start = packets[3].pts;
  const result = await trackdecode.decodePacketAudioData(input, start, packets[6].pts - 1);
  assert.deepStrictEqual(Object.keys(result), ['sampleRate', 'channels', 'data']);
  const expected = packets.slice(3, 7).reduce((sum, packet) => sum + packet.duration, 0);
  assert.strictEqual(result.data[0].byteLength / 4, expected);
  const single = await trackdecode.decodePacketAudioData(fs.readFileSync(input).buffer.slice(0), start, 0, 44100);
  assert.strictEqual(single.data[0].byteLength / 4, packets[3].duration);

  assert.throws(() => trackdecode.decodePacketAudioData(input, 0), { name: 'TypeError', message: 'Expected at least 4 arguments' });
  assert.throws(() => trackdecode.decodePacketAudioData(Buffer.alloc(1), 0, 1), { name: 'TypeError', message: 'Expected an ArrayBuffer or a string as the first argument' });
  assert.throws(() => trackdecode.decodePacketAudioData(input, '0', 1), { name: 'TypeError', message: 'Expected numbers for pts, byteOffset, and byteLength arguments' });
  assert.throws(() => trackdecode.decodePacketAudioData(input, 0, 1, '44100'), { name: 'TypeError', message: 'Expected a number for sampleRate argument' });
});

test('previews: an excerpt from 20 % in, and the whole track with a position mark', async () => {
  const input = folder.generate('v.wav', 'sine=duration=20', ['-ar', '44100', '-c:a', 'pcm_s16le']);
  const preview = await trackdecode.getAudioPreview(input);
  assert.deepStrictEqual(Object.keys(preview), ['startPts', 'endPts', 'actualStartPts', 'actualLastPts', 'totalPts',
    'duration', 'previewData', 'sampleRate', 'channels', 'previewStartPercent']);
  assert.strictEqual(preview.totalPts, 20 * 44100);
  assert.strictEqual(preview.startPts, 4 * 44100);
  assert.strictEqual(preview.endPts, 14 * 44100);
  assert.strictEqual(preview.previewStartPercent, 0.2);
  assert.ok(preview.actualStartPts <= preview.startPts && preview.actualLastPts >= preview.endPts);
  const seconds = preview.previewData[0].byteLength / 4 / 44100;
  assert.ok(seconds >= 10 && seconds < 10.5, String(seconds));

  const full = await trackdecode.getFullAudioPreview(input, 44100, 5 * 44100);
  assert.deepStrictEqual(Object.keys(full), ['sampleRate', 'channels', 'sampleCountAtPTS', 'data']);
  assert.ok(Math.abs(full.sampleCountAtPTS - 5 * 44100) < 4096);
  assert.strictEqual((await trackdecode.getFullAudioPreview(input)).sampleCountAtPTS, 0);
  assert.strictEqual((await trackdecode.getFullAudioPreview(input, 44100, 100 * 44100)).sampleCountAtPTS, -1);

  assert.throws(() => trackdecode.getAudioPreview(), { name: 'TypeError', message: 'Expected an ArrayBuffer or a string as input' });
  assert.throws(() => trackdecode.getFullAudioPreview(3), { name: 'TypeError', message: 'Expected an ArrayBuffer or a string as the first argument' });
});
