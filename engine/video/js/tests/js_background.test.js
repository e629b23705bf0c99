'use strict';
// What a background drawn in JavaScript is given, at the edges a live export rarely reaches, and the
// drawing of a layer its export has let go.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');

const { probe } = require('./probe.js');

test('a frame past the audio at a large index, on a side without a record or track', () => {
  const layer = { draw() { throw new Error('never called'); } };
  const { frame, scene, afterReset } = probe.backgroundArguments(layer);
  assert.deepStrictEqual(Object.keys(frame),
    ['index', 'seconds', 'beat', 'frameMs', 'fps', 'hasAudio', 'timeBytesLeft', 'timeBytesRight']);
  assert.strictEqual(frame.index, 2 ** 40);
  assert.strictEqual(frame.seconds, 36650387.592533);
  assert.strictEqual(frame.beat, -2.5);
  assert.strictEqual(frame.frameMs, 1000 / 60);
  assert.strictEqual(frame.fps, 60);
  assert.strictEqual(frame.hasAudio, false);
  assert.deepStrictEqual([...new Set(frame.timeBytesLeft)], [7]);
  assert.deepStrictEqual([...new Set(frame.timeBytesRight)], [9]);
  assert.strictEqual(frame.timeBytesLeft.length, 1024);
  assert.notStrictEqual(frame.timeBytesLeft.buffer, frame.timeBytesRight.buffer);
  assert.deepStrictEqual(scene, { outgoing: true, first: false });
  assert.strictEqual(afterReset, "the 'mine' background's JS layer is gone (its export finished)");
});

// The export takes a drawn picture only once the GPU has finished it: a wait that fails or never
// ends, or a context that can't be made current, fails the background with its text (the limit
// here 0.2 s instead of 10 s).
test('a GPU wait that fails or never ends, or a context gone, fails the background', () => {
  const gl = new probe.VideoGl({ width: 4, height: 2 });
  const layer = { draw() { return gl; } };
  assert.strictEqual(probe.backgroundGpuFailure(layer, gl, 'failed'),
    "the 'mine' background's drawing did not complete on the GPU (glClientWaitSync failed)");
  assert.strictEqual(probe.backgroundGpuFailure(layer, gl, 'never'),
    "the 'mine' background's drawing did not complete on the GPU within 0.2 s");
  assert.strictEqual(probe.backgroundGpuFailure(layer, gl, 'contextGone'),
    "the 'mine' background's GL context is gone (eglMakeCurrent failed)");
  // With the real wait back the same layer draws.
  assert.strictEqual(probe.backgroundGpuFailure(layer, gl, 'none'), "");
});
