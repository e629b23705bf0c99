'use strict';
// How a standalone export takes the application's audio: blocks of any length, samples that are not
// finite or past full scale, the fades when the description gives no duration, and pushes made
// before run on the thread that has to run the export.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const {
  addon, specJson, toneBlock, uniqueId, tempFolder, decodedFrame, decodedFrames, centrePixel, assertNearColour,
} = require('./video_fixtures.js');

const kRate = 48000;

// Two records drawn by the JavaScript background "mine": "a" from beat 0, "b" from beat 8, with
// beats of half a second (the scene changes at 4 s).
function twoScenes() {
  return JSON.stringify({
    width: 64, height: 36, fps: 30, codec: 'h264',
    settings: [
      { key: 'a', linkMixRecordKey: 't1', background: 'mine' },
      { key: 'b', linkMixRecordKey: 't1', background: 'mine' },
    ],
    timeline: [{ startBeat: 0, settingsKey: 'a' }, { startBeat: 8, settingsKey: 'b' }],
    tracks: [{ mixRecordKey: 't1', startBeat: 0, artist: 'Ann', title: 'Tide' }],
    global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 0 },
    beatSeconds: Array(64).fill(0.5),
    assets: {},
  });
}

// Runs an export of the description whose frames a JavaScript background records, the audio
// pushed in blocks of blockFrames; resolves to what each frame saw.
async function recordFrames(spec, samples, blockFrames) {
  const id = uniqueId('audio');
  const feed = addon.createVideoExport(id, { specJson: spec, sampleRate: kRate, sink: {} });
  const exported = addon.attachVideoExport(id, 0);
  const seen = [];
  exported.setBackground('mine', {
    draw(frame, scene) {
      seen.push({ seconds: frame.seconds, key: scene.settingsKey, bytes: Uint8Array.from(frame.timeBytesLeft) });
    },
  });
  const done = exported.run();
  const frames = samples.length / 2;
  for (let start = 0; start < frames; start += blockFrames) {
    const end = Math.min(frames, start + blockFrames);
    assert.strictEqual(feed.pushAudio(samples.subarray(2 * start, 2 * end), (start / kRate) * 2), true);
  }
  feed.endOfAudio();
  assert.strictEqual(await done, true);
  return seen;
}

test('the scene and the analysis follow the music whatever the block size', async (t) => {
  // 6 s: silence until 2 s, then noise, which no two frames hear alike.
  const seconds = 6;
  const samples = new Float32Array(2 * seconds * kRate);
  let state = 12345;
  for (let i = 2 * 2 * kRate; i < samples.length; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    samples[i] = (state / 4294967296 - 0.5) * 0.6;
  }
  for (const [name, blockFrames] of [['blocks of 4800', 4800], ['blocks of 3 s', 3 * kRate],
    ['the whole track at once', seconds * kRate]]) {
    await t.test(name, async () => {
      const seen = await recordFrames(twoScenes(), samples, blockFrames);
      assert.strictEqual(seen.length, seconds * 30);
      for (const frame of seen) {
        assert.strictEqual(frame.key, frame.seconds < 4 - 1e-9 ? 'a' : 'b', `the scene at ${frame.seconds} s`);
        const silent = frame.bytes.every((byte) => byte === 128);
        // Each frame is analysed from the tenth of a second of audio it lies in.
        if (frame.seconds < 1.9) assert.ok(silent, `silence at ${frame.seconds} s`);
        if (frame.seconds > 2.1) assert.ok(!silent, `the noise at ${frame.seconds} s`);
      }
      const pictures = new Set(seen.filter((frame) => frame.seconds > 2.1).map((frame) => frame.bytes.join(',')));
      assert.ok(pictures.size >= 35, `${pictures.size} different waveforms in 3.9 s of noise`);
    });
  }
});

// Without beat lengths in the description a frame's beat comes from the beats the blocks carry: it
// lies between the beat of its block and the next one's, however long the blocks. Beats at 2 a second
// put the change to the second record (beat 8.1, 4.05 s) at frame 122.
test('without beat lengths the picture changes scene at the frame of its beat, whatever the block size', async (t) => {
  for (const blockFrames of [12000, kRate]) {
    await t.test(`blocks of ${blockFrames}`, async () => {
      const output = path.join(tempFolder(), 'scenes.mp4');
      const spec = {
        width: 64, height: 36, fps: 30, codec: 'h264',
        settings: [
          { key: 'a', linkMixRecordKey: 't1', background: 'color', color: '#FF0000' },
          { key: 'b', linkMixRecordKey: 't1', background: 'color', color: '#0000FF' },
        ],
        timeline: [{ startBeat: 0, settingsKey: 'a' }, { startBeat: 8.1, settingsKey: 'b' }],
        tracks: [{ mixRecordKey: 't1', startBeat: 0, artist: 'Ann', title: 'Tide' }],
        global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 0 },
        assets: {},
      };
      const id = uniqueId('beats');
      const feed = addon.createVideoExport(id, { specJson: JSON.stringify(spec), sampleRate: kRate, output });
      const done = addon.attachVideoExport(id, 0).run();
      const frames = 5 * kRate;
      for (let start = 0; start < frames; start += blockFrames) {
        const block = toneBlock(Math.min(blockFrames, frames - start), start);
        assert.strictEqual(feed.pushAudio(block, (start / kRate) * 2), true);
      }
      feed.endOfAudio();
      assert.strictEqual(await done, true);
      const pictures = decodedFrames(output, 64, 36);
      assert.strictEqual(pictures.length, 150);
      const blue = pictures.map((picture) => {
        const [red, , blueLevel] = centrePixel(picture, 64, 36);
        return blueLevel > 200 && red < 50;
      });
      assert.strictEqual(blue.indexOf(true), 122);
      assert.ok(blue.slice(122).every(Boolean), 'blue from frame 122 to the end');
    });
  }
});

// Samples of the decoded AAC track, interleaved stereo floats.
function decodedAudio(file) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'f32le', '-ac', '2', '-ar', String(kRate), '-'],
    { maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  return new Float32Array(run.stdout.buffer, run.stdout.byteOffset, run.stdout.length / 4);
}

function rms(samples, fromSecond, toSecond) {
  let sum = 0;
  const from = Math.round(fromSecond * kRate) * 2;
  const to = Math.round(toSecond * kRate) * 2;
  for (let i = from; i < to; ++i) sum += samples[i] * samples[i];
  return Math.sqrt(sum / (to - from));
}

test('samples that are not finite become silence and levels past full scale are clipped', async () => {
  const folder = tempFolder();
  const output = path.join(folder, 'wild.mp4');
  const id = uniqueId('wild');
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: kRate, output });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  // 1 s of tone, 1 s of NaN and infinities, 1 s of 1e10, 1 s of tone.
  const wild = new Float32Array(2 * kRate);
  for (let i = 0; i < wild.length; ++i) wild[i] = [NaN, Infinity, -Infinity][i % 3];
  const loud = new Float32Array(2 * kRate).fill(1e10);
  const blocks = [toneBlock(kRate), wild, loud, toneBlock(kRate, 3 * kRate)];
  blocks.forEach((block, second) => assert.strictEqual(feed.pushAudio(block, second * 2), true));
  feed.endOfAudio();
  assert.strictEqual(await done, true);

  const audio = decodedAudio(output);
  assert.ok(Math.abs(rms(audio, 0.2, 0.8) - 0.3 / Math.SQRT2) < 0.02, 'the tone before');
  assert.ok(rms(audio, 1.2, 1.8) < 1e-3, `silence where the samples were not numbers: ${rms(audio, 1.2, 1.8)}`);
  assert.ok(Math.abs(rms(audio, 2.2, 2.8) - 1) < 0.1, `full scale where they were 1e10: ${rms(audio, 2.2, 2.8)}`);
  assert.ok(Math.abs(rms(audio, 3.2, 3.8) - 0.3 / Math.SQRT2) < 0.02, 'the tone after');
});

test('without a duration the video fades in from the start and out to the end of the audio', async () => {
  const folder = tempFolder();
  const output = path.join(folder, 'faded.mp4');
  const spec = JSON.parse(specJson({ width: 64, height: 36, color: '#FFFFFF' }));
  spec.global = { fadeInSeconds: 1, fadeOutSeconds: 1, durationSeconds: 0 };
  const id = uniqueId('faded');
  const feed = addon.createVideoExport(id, { specJson: JSON.stringify(spec), sampleRate: kRate, output });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  for (let pushed = 0; pushed < 3 * kRate; pushed += 4800) {
    assert.strictEqual(feed.pushAudio(toneBlock(4800, pushed), pushed / 24000), true);
  }
  feed.endOfAudio();
  assert.strictEqual(await done, true);
  const expected = [[0, 0], [15, 128], [45, 255], [75, 128], [89, 9]];
  for (const [frame, level] of expected) {
    assertNearColour(assert, centrePixel(decodedFrame(output, frame), 64, 36), [level, level, level], 8,
      `frame ${frame}`);
  }
});

test('a push that would wait for a run that only its own thread can start is refused', async () => {
  const id = uniqueId('early');
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: kRate, sink: {}, maxQueuedBlocks: 2 });
  const exported = addon.attachVideoExport(id, 0);
  assert.strictEqual(feed.pushAudio(toneBlock(4800), 0), true);
  assert.strictEqual(feed.pushAudio(toneBlock(4800, 4800), 0.2), true);
  assert.throws(() => feed.pushAudio(toneBlock(4800, 9600), 0.4), {
    name: 'Error',
    message: 'video export: the audio queue is full and the export has not been run; call run() before pushing more',
  });
  // The export itself is unharmed: run takes what was queued.
  const done = exported.run();
  assert.strictEqual(feed.pushAudio(toneBlock(4800, 9600), 0.4), true);
  feed.endOfAudio();
  assert.strictEqual(await done, true);
  assert.strictEqual(exported.progress().blocksDone, 3);
});

// With a variable frame rate still frames are held and read back once for their whole run; the
// video still lasts exactly as long as the audio, even when its last block is longer than the
// frames one block may plan.
test('a variable-rate video of one long block lasts as long as its audio', async () => {
  const spec = JSON.parse(specJson());
  spec.vfr = true;
  spec.global.durationSeconds = 0;
  const id = uniqueId('vfr');
  let durationUs = 0;
  let last = null;
  const feed = addon.createVideoExport(id, {
    specJson: JSON.stringify(spec), sampleRate: kRate,
    sink: { onFrame(pixels, frame) { durationUs += frame.durationUs; last = frame; } },
  });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  const seconds = 40;
  assert.strictEqual(feed.pushAudio(new Float32Array(2 * seconds * kRate), 0), true);
  feed.endOfAudio();
  assert.strictEqual(await done, true);
  assert.strictEqual(durationUs, seconds * 1e6);
  assert.strictEqual(last.timestampUs + last.durationUs, seconds * 1e6);
  assert.ok(exported.progress().framesDrawn < seconds * 30, 'still frames were held');
});
