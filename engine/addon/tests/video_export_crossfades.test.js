'use strict';
// How long a transition between two records lasts in a standalone export: ceil(F x its length in
// beats) frames, F the frames of the whole beat before it, at every rate, tempo and length. The
// expected counts come from whole numbers alone: frame i lies in beat floor(i x bpm / (60 x fps)).
// Seen by a JavaScript background (the frames it is asked to draw as the outgoing side) and in the
// MP4 file (the frames whose edges still show the outgoing record through an iris).
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { addon, toneBlock, uniqueId, tempFolder } = require('./video_fixtures.js');

const kRate = 48000;
const kBlockFrames = 4800;
const kLengths = [0.5, 1, 2, 4, 8];

// Records r0 to r9 from beat 3, each coming in with a transition of its length, each change a few
// beats after the transition before it has ended; r0 shows from the start, so r1 is the first change.
function changes() {
  const list = [];
  let beat = 3;
  for (let k = 0; k < 10; ++k) {
    const length = kLengths[k % kLengths.length];
    list.push({ key: `r${k}`, beat, length });
    beat += Math.ceil(length) + 2;
  }
  return { list, endBeat: beat };
}

function specJson({ fps, width, height, style, background }, list) {
  return JSON.stringify({
    width, height, fps, codec: 'h264',
    settings: list.map(({ key, length }, k) => ({ key, linkMixRecordKey: 't1', background,
      color: k % 2 === 0 ? '#FF0000' : '#0000FF', transitionStyle: style, transitionLength: length })),
    timeline: list.map(({ key, beat }) => ({ startBeat: beat, settingsKey: key })),
    tracks: [{ mixRecordKey: 't1', startBeat: 0, artist: 'Ann', title: 'Tide' }],
    global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 0 },
    assets: {},
  });
}

// tenthsOfBpm / 10 beats a minute: the whole beat of frame i and, for each change after the first,
// the frame it starts on and the frames its transition lasts.
function expected(fps, tenthsOfBpm, list) {
  const wholeBeatOf = (index) => Math.floor((index * tenthsOfBpm) / (600 * fps));
  const firstFrameOf = (beat) => {
    let index = 0;
    while (wholeBeatOf(index) < beat) index += 1;
    return index;
  };
  return list.slice(1).map(({ beat, length }) => {
    const start = firstFrameOf(beat);
    const framesBefore = start - firstFrameOf(beat - 1);
    return { beat, length, start, frames: Math.ceil(framesBefore * length) };
  });
}

// Pushes the audio up to the end beat, each block carrying the beat of its first sample frame, and
// waits for the export's end.
async function runExport(feed, exported, tenthsOfBpm, endBeat) {
  const beatsPerSecond = tenthsOfBpm / 600;
  const done = exported.run();
  const total = Math.ceil((endBeat / beatsPerSecond) * kRate);
  for (let start = 0; start < total; start += kBlockFrames) {
    const block = toneBlock(Math.min(kBlockFrames, total - start), start);
    assert.strictEqual(feed.pushAudio(block, (start / kRate) * beatsPerSecond), true);
  }
  feed.endOfAudio();
  assert.strictEqual(await done, true);
}

const kTempos = [1200, 1237, 1280, 1740];

test('a JavaScript background is drawn as the outgoing side for exactly the frames of each transition', async (t) => {
  for (const fps of [30, 60]) {
    for (const tenthsOfBpm of kTempos) {
      await t.test(`${fps} fps, ${tenthsOfBpm / 10} bpm`, async () => {
        const { list, endBeat } = changes();
        const id = uniqueId('crossfades');
        const spec = specJson({ fps, width: 64, height: 36, style: 'crossfade', background: 'mine' }, list);
        const feed = addon.createVideoExport(id, { specJson: spec, sampleRate: kRate, sink: {} });
        const exported = addon.attachVideoExport(id, 0);
        // The frames each record was drawn on as the outgoing side.
        const outgoing = new Map();
        exported.setBackground('mine', {
          draw(frame, scene) {
            if (!scene.outgoing) return undefined;
            if (!outgoing.has(scene.settingsKey)) outgoing.set(scene.settingsKey, []);
            outgoing.get(scene.settingsKey).push(frame.index);
            return undefined;
          },
        });
        await runExport(feed, exported, tenthsOfBpm, endBeat);
        expected(fps, tenthsOfBpm, list).forEach(({ beat, length, start, frames }, k) => {
          const what = `the change on beat ${beat}, of ${length} beats`;
          const drawn = outgoing.get(list[k].key) ?? [];
          assert.deepStrictEqual(drawn, Array.from({ length: frames }, (_, i) => start + i), what);
        });
      });
    }
  }
});

// The mean RGB of the 16 x 16 square at the left edge, halfway down, of every frame of the file.
function leftEdges(file, height) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `crop=16:16:0:${height / 2 - 8}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
  const size = 16 * 16 * 3;
  const edges = [];
  for (let at = 0; at + size <= run.stdout.length; at += size) {
    const mean = [0, 0, 0];
    for (let i = 0; i < size; ++i) mean[i % 3] += run.stdout[at + i] / 256;
    edges.push(mean);
  }
  return edges;
}

// The iris opens the incoming record from the middle, to 1.2 times the height: on a picture six times
// as wide as high the left edge shows the outgoing one for every frame of the transition. (A
// crossfade's last frames show almost none of it, so pictures cannot count a crossfade's frames.)
test('in the MP4 an iris shows the outgoing record at the edge for exactly the frames of each transition', async (t) => {
  for (const [fps, tenthsOfBpm] of [[30, 1200], [60, 1280], [30, 1237]]) {
    await t.test(`${fps} fps, ${tenthsOfBpm / 10} bpm`, async () => {
      const { list, endBeat } = changes();
      const id = uniqueId('crossfades');
      const output = path.join(tempFolder(), 'iris.mp4');
      const spec = specJson({ fps, width: 192, height: 32, style: 'iris', background: 'color' }, list);
      const feed = addon.createVideoExport(id, { specJson: spec, sampleRate: kRate, output });
      await runExport(feed, addon.attachVideoExport(id, 0), tenthsOfBpm, endBeat);
      const edges = leftEdges(output, 32);
      const red = ([r, , b]) => r > 180 && b < 80;
      const blue = ([r, , b]) => b > 180 && r < 80;
      expected(fps, tenthsOfBpm, list).forEach(({ beat, length, start, frames }, k) => {
        const what = `the change on beat ${beat}, of ${length} beats`;
        const outgoingIsRed = k % 2 === 0;
        const shows = (index, outgoingSide) => (outgoingSide === outgoingIsRed ? red : blue)(edges[index]);
        assert.ok(shows(start - 1, true), `${what}: frame ${start - 1}, before it, ${edges[start - 1]}`);
        for (let index = start; index < start + frames; ++index) {
          assert.ok(shows(index, true), `${what}: frame ${index} of the transition, ${edges[index]}`);
        }
        assert.ok(shows(start + frames, false), `${what}: frame ${start + frames}, after it, ${edges[start + frames]}`);
      });
    });
  }
});
