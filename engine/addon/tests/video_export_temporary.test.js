'use strict';
// The temporary file an MP4 export writes beside its target (".<name>.partial"): made by that export
// alone, never through what lies under the name, refused to a second export while it is written, and
// removed or moved only by the export that made it.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { spawnSync } = require('node:child_process');

const {
  addon, specJson, toneBlock, pushSeconds, uniqueId, tempFolder, ffprobe, decodedFrame, centrePixel,
  assertNearColour,
} = require('./video_fixtures.js');

v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');

const red = [0xc0, 0x20, 0x20];
const blue = [0x20, 0x40, 0xc0];
const hex = (rgb) => `#${rgb.map((value) => value.toString(16).padStart(2, '0')).join('')}`;

function startExport(output, rgb) {
  const id = uniqueId('temporary');
  const feed = addon.createVideoExport(id, { specJson: specJson({ color: hex(rgb) }), sampleRate: 48000, output });
  const exported = addon.attachVideoExport(id, 0);
  return { feed, exported, done: exported.run() };
}

// The file holds a video of the colour, seconds long at 30 fps.
function assertVideo(output, rgb, seconds) {
  const video = ffprobe(output).streams.find((stream) => stream.codec_type === 'video');
  assert.strictEqual(video.nb_frames, String(30 * seconds));
  assert.strictEqual(Number(video.duration), seconds);
  assertNearColour(assert, centrePixel(decodedFrame(output, 2), 64, 36), rgb, 6, 'the picture');
}

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

test('an export cancelled half-way and then collected leaves the next export to the file alone', async () => {
  const folder = tempFolder();
  const output = path.join(folder, 'out.mp4');
  let collected = 0;
  const finalization = new FinalizationRegistry(() => { collected += 1; });
  await (async () => {
    const { feed, exported, done } = startExport(output, red);
    finalization.register(feed, 'feed');
    finalization.register(exported, 'export');
    for (let pushed = 0; pushed < 48000; pushed += 4800) feed.pushAudio(toneBlock(4800, pushed), pushed / 24000);
    exported.cancel();
    await assert.rejects(done, { message: 'video export: cancelled' });
  })();
  assert.deepStrictEqual(fs.readdirSync(folder), []);

  const { feed, done } = startExport(output, blue);
  for (let round = 0; round < 50 && collected < 2; ++round) {
    collectGarbage();
    await nextTurn();
  }
  assert.strictEqual(collected, 2, 'the cancelled export was collected');
  // Its native objects go in the turns after.
  for (let round = 0; round < 5; ++round) {
    collectGarbage();
    await nextTurn();
  }
  assert.deepStrictEqual(fs.readdirSync(folder), ['.out.mp4.partial']);
  pushSeconds(feed, 1);
  assert.strictEqual(await done, true);
  assert.deepStrictEqual(fs.readdirSync(folder), ['out.mp4']);
  assertVideo(output, blue, 1);
});

test('a second export to a file being written is refused, in this process and in another', async () => {
  const folder = tempFolder();
  const output = path.join(folder, 'out.mp4');
  const refusal = `createVideoExport: cannot write the mp4 file ${output}: another export is writing this file`;
  const { feed, done } = startExport(output, red);
  const second = uniqueId('second');
  assert.throws(() => addon.createVideoExport(second, { specJson: specJson({ color: hex(blue) }), sampleRate: 48000,
    output }), { name: 'Error', message: refusal });
  assert.strictEqual(addon.attachVideoExport(second, 0), null, 'nothing was registered');
  const script = `
    const addon = require(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'))});
    try {
      addon.createVideoExport('elsewhere', { specJson: ${JSON.stringify(specJson())}, sampleRate: 48000,
        output: ${JSON.stringify(output)} });
      console.log('made');
    } catch (error) {
      console.log(error.message);
    }`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(run.status, 0, run.stderr);
  assert.strictEqual(run.stdout.trim(), refusal);
  assert.deepStrictEqual(fs.readdirSync(folder), ['.out.mp4.partial']);

  pushSeconds(feed, 1);
  assert.strictEqual(await done, true);
  assert.deepStrictEqual(fs.readdirSync(folder), ['out.mp4']);
  assertVideo(output, red, 1);
  // Once the file is in place the target is free again.
  const again = startExport(output, blue);
  pushSeconds(again.feed, 1);
  assert.strictEqual(await again.done, true);
  assertVideo(output, blue, 1);
});

// What lies under the temporary name is a leftover: it is removed without being written, followed
// or truncated, and the export writes a file of its own.
test('a link or a file left under the temporary name is neither written nor followed', async (t) => {
  const cases = [
    { name: 'a symbolic link to a file', make: (at, other) => fs.symlinkSync(other, at) },
    { name: 'a hard link to a file', make: (at, other) => fs.linkSync(other, at) },
    { name: 'a symbolic link to nothing', make: (at, other) => fs.symlinkSync(`${other}.new`, at) },
    { name: 'a file an export left', make: (at) => fs.writeFileSync(at, 'half a video') },
  ];
  for (const { name, make } of cases) {
    await t.test(name, async () => {
      const folder = tempFolder();
      const output = path.join(folder, 'out.mp4');
      const other = path.join(folder, 'other.bin');
      fs.writeFileSync(other, 'the user\'s own bytes');
      make(path.join(folder, '.out.mp4.partial'), other);
      const { feed, done } = startExport(output, blue);
      pushSeconds(feed, 1);
      assert.strictEqual(await done, true);
      assert.strictEqual(fs.readFileSync(other, 'utf8'), 'the user\'s own bytes');
      assert.deepStrictEqual(fs.readdirSync(folder).sort(), ['other.bin', 'out.mp4']);
      assert.ok(fs.lstatSync(output).isFile());
      assert.strictEqual(fs.statSync(other).nlink, 1);
      assertVideo(output, blue, 1);
    });
  }
});

// Whatever took the temporary name while the export wrote is not the export's file: the export
// fails with the system's code, negative as every writer gives it, and moves nothing into place.
test('a temporary file removed or replaced while the export writes fails the move and is left alone', async (t) => {
  const cases = [
    { name: 'removed', change: (at) => fs.unlinkSync(at), left: [] },
    { name: 'replaced', change: (at) => { fs.unlinkSync(at); fs.writeFileSync(at, 'another file'); },
      left: ['.out.mp4.partial'] },
  ];
  for (const { name, change, left } of cases) {
    await t.test(name, async () => {
      const folder = tempFolder();
      const output = path.join(folder, 'out.mp4');
      const { feed, done } = startExport(output, blue);
      change(path.join(folder, '.out.mp4.partial'));
      pushSeconds(feed, 1);
      await assert.rejects(done, { message: `video export: cannot write the mp4 file ${output}: cannot move the ` +
        'finished file there: No such file or directory (code: -2)' });
      assert.deepStrictEqual(fs.readdirSync(folder), left);
      if (left.length > 0) assert.strictEqual(fs.readFileSync(path.join(folder, left[0]), 'utf8'), 'another file');
    });
  }
});
