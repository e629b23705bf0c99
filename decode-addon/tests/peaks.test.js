'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { trackdecode, fixtureFolder, ffmpegSamples, arrayBufferOf } = require('./fixtures');

const folder = fixtureFolder('peaks');

// Mean absolute value of the mono mix per slice, from the ffmpeg CLI's own mono decode.
function expectedPeaks(file, peakCount) {
  const samples = ffmpegSamples(file, ['-ac', '1']);
  const sums = new Float64Array(peakCount);
  const counts = new Float64Array(peakCount);
  for (let i = 0; i < samples.length; i++) {
    const slice = Math.min(peakCount - 1, Math.floor((i * peakCount) / samples.length));
    sums[slice] += Math.abs(samples[i]);
    counts[slice] += 1;
  }
  return Array.from(sums, (sum, i) => (counts[i] ? sum / counts[i] : 0));
}

test('getWaveformPreview gives the mean absolute level of each slice', async () => {
  // A level that rises over the track, so every slice differs.
  const input = folder.generate('ramp.wav', 'sine=frequency=300:duration=4,volume=eval=frame:volume=t/4', ['-c:a', 'pcm_s16le', '-ar', '44100']);
  const result = await trackdecode.getWaveformPreview(input, 100);
  assert.deepStrictEqual(Object.keys(result), ['peaks', 'duration', 'sampleRate', 'peakCount']);
  assert.ok(result.peaks instanceof Float32Array);
  assert.strictEqual(result.peaks.length, 100);
  assert.strictEqual(result.sampleRate, 44100);
  assert.ok(Math.abs(result.duration - 4) < 1e-3);
  const expected = expectedPeaks(input, 100);
  for (let i = 0; i < 100; i++) assert.ok(Math.abs(result.peaks[i] - expected[i]) < 2e-3, `slice ${i}`);
  const fromBytes = await trackdecode.getWaveformPreview(arrayBufferOf(input), 100);
  assert.deepStrictEqual(fromBytes.peaks, result.peaks);
});

test('the sparse mode of a long compressed file still fills every slice', async () => {
  const input = folder.generate('long.mp3', 'sine=frequency=300:duration=60,volume=eval=frame:volume=t/60', ['-c:a', 'libmp3lame', '-ar', '44100']);
  const dense = await trackdecode.getWaveformPreview(input, 50, 44100, { sparse: false });
  const sparse = await trackdecode.getWaveformPreview(input, 50, 44100, { sparse: true });
  const expected = expectedPeaks(input, 50);
  for (let i = 1; i < 50; i++) {
    assert.ok(sparse.peaks[i] > 0, `slice ${i} received samples`);
    assert.ok(Math.abs(dense.peaks[i] - expected[i]) < 5e-3, `dense slice ${i}`);
    assert.ok(Math.abs(sparse.peaks[i] - expected[i]) < 0.03, `sparse slice ${i}`);
  }
});

test('getWaveformPreview checks its ranges and its input', async () => {
  const input = folder.generate('short.flac', 'sine=duration=0.2', ['-c:a', 'flac']);
  for (const [args, message] of [[[0], 'peakCount out of range (1..100000)'], [[100001], 'peakCount out of range (1..100000)'],
    [[10, 7999], 'sampleRate out of range (8000..384000)'], [[10, 384001], 'sampleRate out of range (8000..384000)']]) {
    assert.throws(() => trackdecode.getWaveformPreview(input, ...args), { name: 'TypeError', message });
  }
  assert.throws(() => trackdecode.getWaveformPreview(), { name: 'TypeError', message: 'Expected ArrayBuffer or string as input' });
  assert.throws(() => trackdecode.getWaveformPreview(5), { name: 'TypeError', message: 'Expected ArrayBuffer or string' });
  const edge = await trackdecode.getWaveformPreview(input, 10, 384000);
  assert.strictEqual(edge.sampleRate, 44100);
  // More slices than samples: the slices that no sample reaches report 0.
  const many = await trackdecode.getWaveformPreview(input, 100000);
  assert.ok(many.peaks.some((value) => value === 0));
});
