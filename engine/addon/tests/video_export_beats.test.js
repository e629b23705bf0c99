'use strict';
// The beats of a standalone export's frames: a frame whose time is a beat's time is on that beat,
// so the beats hold their frames and the scenes and transitions that start on a beat start on its
// frame, whatever the length of the pushed blocks; a block whose beat is no number is refused.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const {
  addon, specJson, toneBlock, uniqueId, tempFolder, decodedFrames, centrePixel, assertNearColour,
} = require('./video_fixtures.js');

const kRate = 48000;
const kBlockSizes = [512, 4096, 4800, 8192, 44100];

// Red from beat 0, blue from beat `blueBeat`, at 2 beats a second; the blue record comes in with a
// crossfade of `transitionLength` beats. With beatLengths the description lists the beats' lengths.
function redThenBlue({ blueBeat, transitionLength = 0, beatLengths = false }) {
  return JSON.stringify({
    width: 64, height: 36, fps: 30, codec: 'h264',
    settings: [
      { key: 'red', linkMixRecordKey: 't1', background: 'color', color: '#FF0000' },
      { key: 'blue', linkMixRecordKey: 't1', background: 'color', color: '#0000FF',
        transitionStyle: transitionLength > 0 ? 'crossfade' : '', transitionLength },
    ],
    timeline: [{ startBeat: 0, settingsKey: 'red' }, { startBeat: blueBeat, settingsKey: 'blue' }],
    tracks: [{ mixRecordKey: 't1', startBeat: 0, artist: 'Ann', title: 'Tide' }],
    global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 0 },
    ...(beatLengths ? { beatSeconds: Array(64).fill(0.5) } : {}),
    assets: {},
  });
}

// Pushes the seconds of tone in blocks of blockFrames, each carrying the beat of its first sample
// frame at 2 beats a second, and waits for the export's end.
async function exportTone(feed, exported, seconds, blockFrames) {
  const done = exported.run();
  const total = seconds * kRate;
  for (let start = 0; start < total; start += blockFrames) {
    const block = toneBlock(Math.min(blockFrames, total - start), start);
    assert.strictEqual(feed.pushAudio(block, (start / kRate) * 2), true);
  }
  feed.endOfAudio();
  assert.strictEqual(await done, true);
}

// At 30 fps and 2 beats a second frame 15 k starts exactly on beat k: it is on that beat, and every
// beat holds 15 frames. The crossfade into blue on beat 16 lasts two beats of the beat before it,
// 30 frames (1000 ms), its outgoing red going down by a thirtieth each frame.
test('through a JavaScript sink every beat holds its frames and a two-beat crossfade lasts 30 frames', async (t) => {
  for (const beatLengths of [false, true]) {
    for (const blockFrames of kBlockSizes) {
      await t.test(`blocks of ${blockFrames}, ${beatLengths ? 'with' : 'without'} beat lengths`, async () => {
        const id = uniqueId('beats');
        const frames = [];
        const sink = {
          onFrame(pixels, info) {
            const centre = (18 * 64 + 32) * 4;
            frames.push({ beat: info.beat, rgb: [...pixels.subarray(centre, centre + 3)] });
          },
        };
        const spec = redThenBlue({ blueBeat: 16, transitionLength: 2, beatLengths });
        const feed = addon.createVideoExport(id, { specJson: spec, sampleRate: kRate, sink });
        await exportTone(feed, addon.attachVideoExport(id, 0), 10, blockFrames);
        assert.strictEqual(frames.length, 300);
        frames.forEach(({ beat }, index) => {
          if (index % 15 === 0) assert.strictEqual(beat, index / 15, `frame ${index} is on its beat`);
          assert.strictEqual(Math.floor(beat), Math.floor(index / 15), `frame ${index} at beat ${beat}`);
        });
        assertNearColour(assert, frames[239].rgb, [255, 0, 0], 2, 'frame 239, before the crossfade');
        for (let step = 0; step < 30; ++step) {
          const blue = (255 * (step + 1)) / 30;
          assertNearColour(assert, frames[240 + step].rgb, [255 - blue, 0, blue], 3, `frame ${240 + step}`);
        }
        assertNearColour(assert, frames[270].rgb, [0, 0, 255], 2, 'frame 270, after the crossfade');
      });
    }
  }
});

// Frame 300 starts at exactly 10 s, the time of beat 20: the file shows the blue record from it on.
test('in an MP4 the scene on beat 20 starts on frame 300, at 10 s, whatever the block size', async (t) => {
  for (const blockFrames of kBlockSizes) {
    await t.test(`blocks of ${blockFrames}`, async () => {
      const output = path.join(tempFolder(), 'beat20.mp4');
      const id = uniqueId('beat20');
      const feed = addon.createVideoExport(id, { specJson: redThenBlue({ blueBeat: 20 }), sampleRate: kRate, output });
      await exportTone(feed, addon.attachVideoExport(id, 0), 11, blockFrames);
      const blue = decodedFrames(output, 64, 36).map((picture) => {
        const [red, , blueLevel] = centrePixel(picture, 64, 36);
        return blueLevel > 200 && red < 50;
      });
      assert.strictEqual(blue.length, 330);
      assert.strictEqual(blue.indexOf(true), 300);
      assert.ok(blue.slice(300).every(Boolean), 'blue from frame 300 to the end');
    });
  }
});

// A beat that is no finite number has no frames between it and its neighbours: such a block is
// refused before it is queued, and the blocks around it make the video as if it had not been pushed.
test('a block whose beat is no finite number is refused where it is pushed, with the beat named', async () => {
  const id = uniqueId('nan-beats');
  const beats = [];
  const sink = { onFrame(pixels, info) { beats.push(info.beat); } };
  const feed = addon.createVideoExport(id, { specJson: specJson(), sampleRate: kRate, sink });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  const refusals = [[2e308, 'Infinity'], [-Infinity, '-Infinity'], [NaN, 'NaN'], [undefined, 'NaN'],
    ['1e999', 'Infinity'], ['a beat', 'NaN']];
  const refuse = () => {
    for (const [beat, text] of refusals) {
      assert.throws(() => feed.pushAudio(toneBlock(4800), beat),
        { name: 'TypeError', message: `pushAudio: the beat ${text} is not a finite number` }, String(beat));
    }
  };
  try {
    refuse();
    for (let start = 0; start < 6 * kRate; start += 4800) {
      if (start === 3 * kRate) refuse();
      assert.strictEqual(feed.pushAudio(toneBlock(4800, start), 1e308), true);
    }
  } catch (error) {
    // A block taken in place of its refusal leaves the export waiting for audio; end it here.
    exported.cancel();
    await done.catch(() => {});
    throw error;
  }
  feed.endOfAudio();
  assert.strictEqual(await done, true);
  assert.strictEqual(exported.progress().blocksDone, 60);
  assert.strictEqual(beats.length, 180);
  assert.ok(beats.every((beat) => beat === 1e308), `frames off beat 1e308: ${beats.filter((b) => b !== 1e308)}`);
});
