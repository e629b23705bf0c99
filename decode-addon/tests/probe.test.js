'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { trackdecode, fixtureFolder, ffprobe, arrayBufferOf } = require('./fixtures');

const folder = fixtureFolder('probe');

test('getAudioDuration reports what ffprobe reports', async () => {
  for (const [file, args] of [['a.flac', ['-c:a', 'flac']], ['a.mp3', ['-c:a', 'libmp3lame']], ['a.m4a', ['-c:a', 'aac']],
    ['a.ogg', ['-c:a', 'libvorbis']], ['a.wav', ['-c:a', 'pcm_s24le']]]) {
    const input = folder.generate(file, 'sine=duration=3:sample_rate=48000,aformat=channel_layouts=stereo', args);
    const { streams: [stream] } = ffprobe(input, 'stream=codec_name,sample_rate,channels,time_base,duration_ts,duration');
    const result = await trackdecode.getAudioDuration(input);
    assert.deepStrictEqual(Object.keys(result), ['duration', 'totalPts', 'sampleRate', 'channels', 'codec']);
    assert.strictEqual(result.codec.codecName, stream.codec_name, file);
    assert.strictEqual(result.sampleRate, Number(stream.sample_rate), file);
    assert.strictEqual(result.channels, stream.channels, file);
    assert.strictEqual(result.codec.channelLayout, 3, file);
    const [num, den] = stream.time_base.split('/').map(Number);
    assert.strictEqual(result.codec.timeBaseNum, num, file);
    assert.strictEqual(result.codec.timeBaseDeb, den, file);
    if (stream.duration_ts !== undefined) {
      assert.strictEqual(result.totalPts, Number(stream.duration_ts), file);
      assert.ok(Math.abs(result.duration - Number(stream.duration)) < 1e-6, file);
    }
    assert.ok(Math.abs(result.duration - 3) < 0.1, file);
    assert.deepStrictEqual(await trackdecode.getAudioDuration(arrayBufferOf(input)), result, file);
  }
});

test('getAudioDuration of a raw stream gives its estimate in the stream time base', async () => {
  const input = folder.generate('raw.aac', 'sine=duration=2', ['-c:a', 'aac', '-f', 'adts']);
  const result = await trackdecode.getAudioDuration(input);
  assert.ok(result.duration > 1.5 && result.duration < 2.5);
  assert.ok(Math.abs(result.totalPts * result.codec.timeBaseNum / result.codec.timeBaseDeb - result.duration) < 1e-6);
  assert.strictEqual(result.codec.sampleFormat, 8);
});

test('getAudioDuration takes only an ArrayBuffer or a path', async () => {
  const message = 'Expected an ArrayBuffer or a string as input';
  assert.throws(() => trackdecode.getAudioDuration(), { name: 'TypeError', message });
  assert.throws(() => trackdecode.getAudioDuration(Buffer.from('abc')), { name: 'TypeError', message });
  assert.throws(() => trackdecode.getAudioDuration(new Uint8Array(4)), { name: 'TypeError', message });
  await assert.rejects(trackdecode.getAudioDuration(new ArrayBuffer(0)), { message: 'Could not open input' });
  const video = folder.generate('v.mkv', 'testsrc=duration=0.2:size=32x32:rate=10', ['-c:v', 'mpeg4']);
  await assert.rejects(trackdecode.getAudioDuration(video), { message: 'Could not find audio stream' });
});
