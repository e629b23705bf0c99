'use strict';
// The processing methods of class Fxrack: single blocks, synchronous batches, latency set-up, the
// flags and the native interface.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fxrack } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const frames = 2048;
const resultKeys = ['trackCompressorReductionGain', 'trackCompressorOutputGain', 'limiterOutputGain', 'limiterReductionGain'];

function playhead(extra = {}) {
  return { bpm: 120, timeInSamples: 0, beatPosition: 0, trackLoudness: -14, trackUuid: 1, ...extra };
}

// A block with a 440 Hz sine of the given level on both channels.
function sineBlock(level = 0.5) {
  const left = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) left[i] = level * Math.sin((2 * Math.PI * 440 * i) / 44100);
  return { left, right: Float32Array.from(left) };
}

function job(lane, block, extra = {}) {
  return { lane, left: block.left, right: block.right, audioPlayhead: playhead(), ...extra };
}

test('processAudio checks its arguments in order and leaves the engine alone on failure', () => {
  const rack = new Fxrack();
  const { left, right } = sineBlock();
  const before = Float32Array.from(left);
  const cases = [
    [[0, left, right], TypeError, 'Wrong number of arguments, expected 4'],
    [['0', left, right, playhead()], TypeError, 'Wrong argument type received for argument index 0, expected type Number'],
    [[0, [0], right, playhead()], TypeError, 'Wrong argument type received for argument index 1, expected type TypedArray'],
    [[0, new Int16Array(frames), right, playhead()], Error, 'Expected an Float32Array'],
    [[0, new Float32Array(1024), right, playhead()], Error, 'Float32Array has wrong size'],
    [[0, left, new Float64Array(frames), playhead()], Error, 'Expected an Float32Array'],
    [[0, left, 'right', playhead()], TypeError, 'Wrong argument type received for argument index 2, expected type TypedArray'],
    [[0, left, right, 5], TypeError, 'Wrong argument type received for argument index 3, expected type Object'],
    [[0, left, right, { bpm: 120, timeInSamples: 0, beatPosition: 0, trackUuid: 1 }], Error,
      "Missing 'trackLoudness' property in audio playhead"],
    [[0, left, right, playhead({ trackLoudness: '-14' })], Error, "'trackLoudness' should be type number"],
    [[0, left, right, { bpm: 120, timeInSamples: 0, beatPosition: 0, trackLoudness: -14 }], Error,
      "Missing 'trackUuid' property in audio playhead"],
    [[0, left, right, playhead({ trackUuid: null })], Error, "'trackUuid' should be type number"],
  ];
  for (const [args, type, message] of cases) {
    assert.throws(() => rack.processAudio(...args), (error) => {
      assert.strictEqual(error.constructor, type, message);
      assert.strictEqual(error.message, message);
      return true;
    });
  }
  assert.deepStrictEqual(left, before);
});

test('a lane that is not a number from 0 to 2^31 - 1 is refused by every lane method with its lane TypeError', () => {
  const rack = new Fxrack();
  const { left, right } = sineBlock();
  const someId = '0f8fad5b-d9cb-469f-a165-70867728950e';
  const numberText = 'Wrong argument type received for argument index 0, expected type Number';
  const laneText = 'Wrong arguments - expected (laneIndex: number)';
  const calls = [
    ['processAudio', (lane) => rack.processAudio(lane, left, right, playhead()), numberText],
    ['resetProcessing', (lane) => rack.resetProcessing(lane), numberText],
    ['processAudioBatch', (lane) => rack.processAudioBatch([job(lane, { left, right })]), 'processAudioBatch job needs a numeric lane'],
    ['processAudioAsync', (lane) => rack.processAudioAsync(lane, left, right, playhead()), 'lane job needs a numeric lane'],
    ['queueProcessAudioBatch', (lane) => rack.queueProcessAudioBatch([job(lane, { left, right })]), 'lane job needs a numeric lane'],
    ['getEffectBlockParameterLayout', (lane) => rack.getEffectBlockParameterLayout(lane), numberText],
    ['setParameters', (lane) => rack.setParameters(lane, {}), numberText],
    ['getParameterValue', (lane) => rack.getParameterValue(lane, '', 'effect_block_dry_wet'), numberText],
    ['loadPluginAsync', (lane) => rack.loadPluginAsync(lane, 'TsoGain', 'VST3'), numberText],
    ['removePlugin', (lane) => rack.removePlugin(lane, someId), numberText],
    ['getPluginState', (lane) => rack.getPluginState(lane, someId), numberText],
    ['getMultiEffectInstances', (lane) => rack.getMultiEffectInstances(lane), laneText],
    ['getProcessingPerformancePerPlugin', (lane) => rack.getProcessingPerformancePerPlugin(lane), laneText],
    ['getPluginGuiVisibility', (lane) => rack.getPluginGuiVisibility(lane, someId), numberText],
    ['restorePluginGuiVisibility', (lane) => rack.restorePluginGuiVisibility(lane), numberText],
  ];
  for (const lane of [NaN, Infinity, -Infinity, -1, -0.5, 2 ** 31, 1e300]) {
    for (const [name, call, message] of calls) {
      assert.throws(() => call(lane), (error) => error.constructor === TypeError && error.message === message,
        `${name}(${lane})`);
    }
  }
  // The largest lane is still one.
  assert.strictEqual(typeof rack.processAudio(2 ** 31 - 1, left, right, playhead()).limiterOutputGain, 'number');
});

test('processAudio processes the arrays in place and returns the four gains', () => {
  const rack = new Fxrack();
  const silent = rack.processAudio(0, new Float32Array(frames), new Float32Array(frames), playhead());
  assert.deepStrictEqual(Object.keys(silent), resultKeys);
  assert.strictEqual(silent.trackCompressorOutputGain, -100);
  assert.strictEqual(silent.limiterOutputGain, -100);

  const block = sineBlock();
  const input = Float32Array.from(block.left);
  const result = rack.processAudio(1, block.left, block.right, playhead());
  assert.notDeepStrictEqual(block.left, input);
  assert.ok(result.trackCompressorOutputGain > -20 && result.trackCompressorOutputGain < 0, JSON.stringify(result));

  // A playhead without its position values is reported, not refused.
  assert.doesNotThrow(() => rack.processAudio(2, new Float32Array(frames), new Float32Array(frames),
    { trackLoudness: 0, trackUuid: 0, bpm: '120' }));

  // Offline the limiter reports no output gain.
  rack.setOfflineRender(true);
  const offline = rack.processAudio(3, new Float32Array(frames), new Float32Array(frames), playhead());
  assert.strictEqual(offline.limiterOutputGain, 0);
});

test('processAudioBatch gives every lane what processAudio gives it', () => {
  const single = new Fxrack();
  const batched = new Fxrack();
  const lanes = [0, 3, 7, 12];
  const expected = lanes.map((lane, i) => {
    const block = sineBlock(0.1 * (i + 1));
    return { block, result: single.processAudio(lane, block.left, block.right, playhead()) };
  });
  const blocks = lanes.map((lane, i) => sineBlock(0.1 * (i + 1)));
  const results = batched.processAudioBatch(lanes.map((lane, i) => job(lane, blocks[i])));
  assert.deepStrictEqual(results, expected.map((entry) => entry.result));
  blocks.forEach((block, i) => {
    assert.deepStrictEqual(block.left, expected[i].block.left);
    assert.deepStrictEqual(block.right, expected[i].block.right);
  });
  assert.deepStrictEqual(batched.processAudioBatch([]), []);
});

test('processAudioBatch refuses a bad batch whole, before any lane is processed', () => {
  const rack = new Fxrack();
  const block = sineBlock();
  const before = Float32Array.from(block.left);
  const other = sineBlock();
  const cases = [
    [undefined, TypeError, 'processAudioBatch expects an array of jobs'],
    [{ 0: job(0, block) }, TypeError, 'processAudioBatch expects an array of jobs'],
    [[job(0, block), 5], TypeError, 'processAudioBatch job must be an object'],
    [[job(0, block), job('1', other)], TypeError, 'processAudioBatch job needs a numeric lane'],
    [[job(3, block), job(3, other)], Error, 'processAudioBatch got the same lane twice'],
    [[job(0, block), job(1, { left: other.left, right: new Float32Array(100) })], TypeError,
      'processAudioBatch job channels must be Float32Arrays of the buffer size'],
    [[job(0, block), job(1, other, { audioPlayhead: 1 })], TypeError, 'processAudioBatch job needs an audioPlayhead object'],
  ];
  for (const [jobs, type, message] of cases) {
    assert.throws(() => (jobs === undefined ? rack.processAudioBatch() : rack.processAudioBatch(jobs)), (error) => {
      assert.strictEqual(error.constructor, type, message);
      assert.strictEqual(error.message, message);
      return true;
    });
  }
  assert.deepStrictEqual(block.left, before);
});

test('a synchronous batch may not name the lane of an asynchronous job in flight', () => {
  const rack = new Fxrack();
  const ticket = rack.processAudioAsync(4, ...Object.values(sineBlock()), playhead());
  assert.throws(() => rack.processAudioBatch([job(1, sineBlock()), job(4, sineBlock())]),
    { message: 'processAudioBatch: a lane of the batch is still processing asynchronously' });
  assert.strictEqual(rack.processAudioBatch([job(1, sineBlock())]).length, 1);
  rack.waitProcessAudio(ticket);
  assert.strictEqual(rack.processAudioBatch([job(4, sineBlock())]).length, 1);
});

test('the flag and latency methods check their arguments', () => {
  const rack = new Fxrack();
  const cases = [
    [() => rack.setBackgroundBypassProcessing(1), 'Wrong arguments - expected (enabled: boolean)'],
    [() => rack.setBackgroundBypassProcessing(), 'Wrong arguments - expected (enabled: boolean)'],
    [() => rack.setOfflineRender(), 'Wrong number of arguments, expected 1'],
    [() => rack.setOfflineRender('yes'), 'Wrong argument type received for argument index 0, expected type Boolean'],
    [() => rack.initializeProcessAudio('0'), 'Wrong arguments - expected (masterChannelIndex: number)'],
    [() => rack.resetProcessing(), 'Wrong argument type received for argument index 0, expected type Number'],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message });
  assert.strictEqual(rack.setBackgroundBypassProcessing(true), undefined);
  rack.setBackgroundBypassProcessing(false);
  assert.strictEqual(rack.setOfflineRender(false), null);
  assert.deepStrictEqual(rack.initializeProcessAudio(0), { mixerLatency: 0, masterLatency: 0 });
  assert.strictEqual(rack.resetProcessing(0), undefined);
  assert.strictEqual(rack.reset(), null);
});

test('reset removes the lanes: a processed lane starts over', () => {
  const rack = new Fxrack();
  const first = sineBlock();
  rack.processAudio(0, first.left, first.right, playhead());
  rack.reset();
  const again = sineBlock();
  const fresh = new Fxrack();
  const reference = sineBlock();
  rack.processAudio(0, again.left, again.right, playhead());
  fresh.processAudio(0, reference.left, reference.right, playhead());
  assert.deepStrictEqual(again.left, reference.left);
});

test('getNativeInterface hands out one record per instance', () => {
  const rack = new Fxrack();
  const address = rack.getNativeInterface();
  assert.strictEqual(typeof address, 'bigint');
  assert.notStrictEqual(address, 0n);
  assert.strictEqual(rack.getNativeInterface(), address);
  assert.notStrictEqual(new Fxrack().getNativeInterface(), address);
});
