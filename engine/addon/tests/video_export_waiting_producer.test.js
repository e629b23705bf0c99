'use strict';
// A standalone export whose producer pushes each block only once the sink has had the audio of the
// block before: one that waits for each onAudio before its next push, and one that pushes from inside
// onAudio. Each is served, with a JavaScript sink alone and with an MP4 file beside it, and its export
// ends with all its frames (the MP4 decoded by ffmpeg holds them too). The export's own wait for
// audio lasts 600 s, so each run is bounded here and cancelled when it overruns.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const { addon, specJson, toneBlock, uniqueId, tempFolder, decodedFrames } = require('./video_fixtures.js');

const kRate = 48000;
const kBlockFrames = 4800;  // 0.1 s
const kBlocks = 20;  // 2 s: 60 frames at 30 fps
// Far beyond what the 60 frames take, even sanitized on a loaded machine; far below the export's own
// 600 s.
const kPatienceMs = 60000;

// The promise's value, or a failure once the patience is over, after which the export is cancelled.
async function withinPatience(promise, exported) {
  let timer;
  const overrun = new Promise((resolve, reject) => {
    timer = setTimeout(() => {
      exported.cancel();
      reject(new Error(`the export did not end within ${kPatienceMs / 1000} s`));
    }, kPatienceMs);
  });
  try {
    return await Promise.race([promise, overrun]);
  } finally {
    clearTimeout(timer);
  }
}

const producers = {
  // Pushes block n + 1 once onAudio has come for block n, from outside the sink.
  'waits for each onAudio': (push, end, sink) => {
    let heard = 0;
    let waiter = null;
    sink.onAudio = () => {
      heard += 1;
      if (waiter && heard >= waiter.count) waiter.resolve();
    };
    const audioOf = (count) => new Promise((resolve) => {
      if (heard >= count) resolve();
      else waiter = { count, resolve };
    });
    return async () => {
      for (let block = 0; block < kBlocks; ++block) {
        push(block);
        await audioOf(block + 1);
      }
      end();
    };
  },
  // Pushes the first block, then each next one from inside the onAudio of the one before.
  'pushes from inside onAudio': (push, end, sink) => {
    let heard = 0;
    sink.onAudio = () => {
      heard += 1;
      if (heard < kBlocks) push(heard);
      else end();
    };
    return async () => push(0);
  },
};

test('a producer that waits for the audio it pushed is served and its export ends with all its frames', async (t) => {
  for (const [name, producer] of Object.entries(producers)) {
    for (const withMp4 of [false, true]) {
      await t.test(`${name}, a JavaScript sink${withMp4 ? ' and an MP4 file' : ''}`, async () => {
        const id = uniqueId('waiting');
        const frames = [];
        const sink = { onFrame(pixels, info) { frames.push(info.index); } };
        const output = withMp4 ? path.join(tempFolder(), 'waiting.mp4') : undefined;
        const options = { specJson: specJson({ height: 36 }), sampleRate: kRate, sink };
        if (withMp4) options.output = output;
        const feed = addon.createVideoExport(id, options);
        const exported = addon.attachVideoExport(id, 0);
        const pushes = [];
        const push = (block) => pushes.push(feed.pushAudio(toneBlock(kBlockFrames, block * kBlockFrames),
          block * 0.2));
        const produce = producer(push, () => feed.endOfAudio(), sink);
        const done = exported.run();
        // Looked at below unless the producer never gets that far.
        done.catch(() => {});
        const ended = withinPatience((async () => {
          await produce();
          return done;
        })(), exported);
        assert.strictEqual(await ended, true);
        assert.deepStrictEqual(pushes, Array(kBlocks).fill(true));
        assert.deepStrictEqual(frames, Array.from({ length: 60 }, (_, index) => index));
        if (withMp4) assert.strictEqual(decodedFrames(output, 64, 36).length, 60);
      });
    }
  }
});
