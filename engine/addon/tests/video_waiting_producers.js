'use strict';
// Producers of a standalone export that push each block only once the sink has had something of
// the block before: its audio (onAudio) or its frames (onFrame). Run as a program with a producer's
// name and the export's options in JSON, it runs that export and exits 0 when it ended with all its
// frames, in the JavaScript sink and in the MP4 file beside it when there is one; else it prints why
// and exits 1. A push made from inside a sink's call runs on the thread that must run the export's
// sink, so a fault there can hold that thread for good: the tests run each export in a process of
// its own, which they end when it overruns.
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { addon, specJson, toneBlock, uniqueId, tempFolder, decodedFrames } = require('./video_fixtures.js');

const kRate = 48000;
const kBlockFrames = 4800;  // 0.1 s
const kBlocks = 20;  // 2 s: 60 frames at 30 fps
const kFramesPerBlock = 3;
// Far beyond what the 60 frames take, even sanitized on a loaded machine; far below the export's own
// 600 s wait for audio.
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

// Pushes the first ahead + 1 blocks, then each next one from inside the onFrame of a block's last
// frame, and ends the audio from the onFrame after the last push.
function pushAtEachBlocksLastFrame(ahead) {
  return (push, end, sink) => {
    let next = ahead + 1;
    sink.frameSeen = (info) => {
      if (info.index % kFramesPerBlock !== kFramesPerBlock - 1) return;
      if (next < kBlocks) push(next++);
      else if (next === kBlocks) {
        next += 1;
        end();
      }
    };
    return async () => {
      for (let block = 0; block <= ahead; ++block) push(block);
    };
  };
}

// Each makes its producer from push(block), end() and the sink, whose onAudio and frameSeen (called
// from onFrame) it may set, and gives back what starts it.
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
  'pushes each block from the onFrame of the last frame before it': pushAtEachBlocksLastFrame(0),
  'pushes a block ahead from the onFrame of each block\'s last frame': pushAtEachBlocksLastFrame(1),
  'pushes a block from inside every onFrame, a block ahead to start': (push, end, sink) => {
    let next = 2;
    sink.frameSeen = () => {
      if (next < kBlocks) push(next++);
      else if (next === kBlocks) {
        next += 1;
        end();
      }
    };
    return async () => {
      push(0);
      push(1);
    };
  },
};

// The video frames of the file as ffprobe counts them, reading every packet.
function countedFrames(file) {
  const probed = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_frames', '-print_format', 'json', file], { encoding: 'utf8' }));
  return Number(probed.streams[0].nb_read_frames);
}

// Frame i's start in microseconds at 30 fps, halves rounded up.
function frameStartUs(index) {
  const x = (index * 1e6) / 30;
  return Math.floor(x) + (x - Math.floor(x) >= 0.5 ? 1 : 0);
}

// Every frame in order, at the frame clock's times, each on the beat of its time at 2 beats a second:
// the first block's frames, planned before any tempo is known, on its beat or up to their own.
function assertFramesOnTheClock(frames) {
  assert.deepStrictEqual(frames.map((frame) => frame.index),
    Array.from({ length: kFramesPerBlock * kBlocks }, (_, index) => index));
  for (const { index, timestampUs, durationUs, beat } of frames) {
    assert.deepStrictEqual([timestampUs, durationUs], [frameStartUs(index), frameStartUs(index + 1) - frameStartUs(index)],
      `frame ${index}'s times`);
    const onItsTime = (timestampUs / 1e6) * 2;
    if (index < kFramesPerBlock) assert.ok(beat >= 0 && beat <= onItsTime + 1e-9, `frame ${index} at beat ${beat}`);
    else assert.ok(Math.abs(beat - onItsTime) < 1e-9, `frame ${index} at beat ${beat}, not ${onItsTime}`);
  }
}

// One export of kBlocks blocks pushed by the named producer, at 2 beats a second; with fadeOut the
// description gives no duration and fades out over the last second of the audio.
async function exportWith(name, { withMp4, beatLengths = false, fadeOut = false, maxQueuedBlocks }) {
  const id = uniqueId('waiting');
  const frames = [];
  const sink = {
    onFrame(pixels, info) {
      frames.push(info);
      if (sink.frameSeen) sink.frameSeen(info);
    },
  };
  const output = withMp4 ? path.join(tempFolder(), 'waiting.mp4') : undefined;
  const description = JSON.parse(specJson({ height: 36 }));
  // The lengths of beats pushed at 2 a second.
  if (beatLengths) description.beatSeconds = Array(64).fill(0.5);
  if (fadeOut) description.global = { ...description.global, fadeOutSeconds: 1, durationSeconds: 0 };
  const options = { specJson: JSON.stringify(description), sampleRate: kRate, sink };
  if (withMp4) options.output = output;
  if (maxQueuedBlocks !== undefined) options.maxQueuedBlocks = maxQueuedBlocks;
  const feed = addon.createVideoExport(id, options);
  const exported = addon.attachVideoExport(id, 0);
  const pushes = [];
  const push = (block) => pushes.push(feed.pushAudio(toneBlock(kBlockFrames, block * kBlockFrames),
    block * 0.2));
  const produce = producers[name](push, () => feed.endOfAudio(), sink);
  const done = exported.run();
  // Looked at below unless the producer never gets that far.
  done.catch(() => {});
  const ended = withinPatience((async () => {
    await produce();
    return done;
  })(), exported);
  assert.strictEqual(await ended, true);
  assert.deepStrictEqual(pushes, Array(kBlocks).fill(true));
  assertFramesOnTheClock(frames);
  if (withMp4) {
    assert.strictEqual(countedFrames(output), kFramesPerBlock * kBlocks);
    assert.strictEqual(decodedFrames(output, 64, 36).length, kFramesPerBlock * kBlocks);
  }
}

if (require.main === module) {
  exportWith(process.argv[2], JSON.parse(process.argv[3])).then(() => process.exit(0), (failure) => {
    process.stderr.write(`${failure.stack}\n`);
    process.exit(1);
  });
}

module.exports = { kPatienceMs };
