'use strict';
// The JavaScript frame sinks and the holder of JavaScript objects they rest on.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');

const { probe } = require('./probe.js');

test('CallbackSink: onAudio gets the frame count, onFrame packed pixels and the times', () => {
  const calls = [];
  const target = {
    onAudio(frames) { calls.push(['audio', this === target, frames, arguments.length]); return false; },
    onFrame(pixels, frame) { calls.push(['frame', this === target, pixels, frame]); },
  };
  const results = probe.driveCallbackSink(target);
  assert.deepStrictEqual(results.map((r) => r.ok), [true, true, false, false, true]);
  assert.strictEqual(results[3].error, 'the sink takes frames in memory');
  assert.strictEqual(results[4].error, '', 'finish writes no error text');
  assert.deepStrictEqual(calls[0], ['audio', true, 4800, 1]);
  const [, self, pixels, frame] = calls[1];
  assert.strictEqual(self, true);
  assert.ok(pixels instanceof Uint8Array);
  // 3 x 2 pixels from rows of 16 bytes: exactly 24 bytes, no padding (0xEE) copied.
  assert.deepStrictEqual([...pixels],
    [0, 0, 0, 255, 1, 0, 10, 255, 2, 0, 20, 255, 0, 1, 1, 255, 1, 1, 11, 255, 2, 1, 21, 255]);
  assert.deepStrictEqual(Object.entries(frame),
    [['index', 7], ['timestampUs', 233331], ['durationUs', 33334], ['beat', 1.5], ['width', 3], ['height', 2]]);
});

test('CallbackSink: missing or non-function callbacks are skipped, the writes still succeed', () => {
  const frames = [];
  for (const target of [{}, { onAudio: 5, onFrame: 'x' }, { onFrame: (p) => frames.push(p.length) }]) {
    const results = probe.driveCallbackSink(target);
    assert.deepStrictEqual(results.map((r) => r.ok), [true, true, false, false, true]);
  }
  assert.deepStrictEqual(frames, [24]);
});

test('CallbackSink: an exception in onFrame leaves the write with its message', () => {
  const message = probe.callbackSinkFailure({ onFrame() { throw new RangeError('the canvas is gone'); } });
  assert.strictEqual(message, 'the canvas is gone');
});

test('TeeSink: the JavaScript sink hears only what the file took; abandon reaches both', () => {
  const heard = [];
  const target = { onAudio: (n) => heard.push(`audio ${n}`), onFrame: (p, f) => heard.push(`video ${f.index}`) };
  const working = probe.driveTeeSink(target, false);
  assert.deepStrictEqual(working.results.map((r) => r.ok), [true, true, false, true]);
  assert.strictEqual(working.results[2].error, 'the sink takes frames in memory');
  assert.deepStrictEqual(working.native, ['audio 480', 'video 3', 'finish', 'abandon']);
  assert.deepStrictEqual(heard, ['audio 480', 'video 3']);

  heard.length = 0;
  const failing = probe.driveTeeSink(target, true);
  assert.deepStrictEqual(failing.results.map((r) => [r.ok, r.error]),
    [[false, 'the file is full'], [false, 'the file is full'], [false, 'the sink takes frames in memory'],
      [false, 'the file is full']]);
  assert.deepStrictEqual(failing.native, ['audio 480', 'video 3', 'finish', 'abandon']);
  assert.deepStrictEqual(heard, [], 'a failed write never reaches JavaScript');
});

test('JsObjectRef: released elsewhere keeps the reference, reset on its thread empties it', () => {
  const target = { name: 'held' };
  const flags = probe.releaseObjectRef(target);
  assert.deepStrictEqual(flags,
    { elsewhereFlag: true, elsewhereStillHolds: true, resetEmpty: true, emptyHoldsNothing: true,
      sinkGoneElsewhere: true });
});
