'use strict';
// The asynchronous and queued processing methods of class Fxrack: tickets, slots, the batch queue
// and its latency reports.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const { fxrack, addonPath } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const frames = 2048;

function playhead() {
  return { bpm: 120, timeInSamples: 0, beatPosition: 0 };
}

function sineBlock(level = 0.5) {
  const left = new Float32Array(frames);
  for (let i = 0; i < frames; ++i) left[i] = level * Math.sin((2 * Math.PI * 440 * i) / 44100);
  return { left, right: Float32Array.from(left) };
}

function job(lane, block = sineBlock(), extra = {}) {
  return { lane, left: block.left, right: block.right, audioPlayhead: playhead(), ...extra };
}

function throwsWith(call, type, message) {
  assert.throws(call, (error) => {
    assert.strictEqual(error.constructor, type, message);
    assert.strictEqual(error.message, message);
    return true;
  });
}

test('tickets come from one counter and a slot takes one job until it is collected', async () => {
  const rack = new Fxrack();
  const block = sineBlock();
  const ticket = rack.processAudioAsync(0, block.left, block.right, playhead());
  assert.strictEqual(ticket, 1);
  // Long finished, the job still holds the slot.
  await new Promise((resolve) => setTimeout(resolve, 50));
  throwsWith(() => rack.processAudioAsync(1, block.left, block.right, playhead()), Error,
    'processAudioAsync: a job is still in flight');
  throwsWith(() => rack.waitProcessAudio(String(ticket)), Error, 'wait: unknown ticket');
  throwsWith(() => rack.waitProcessAudio(ticket + 1), Error, 'wait: unknown ticket');
  const result = rack.waitProcessAudio(ticket);
  assert.strictEqual(typeof result.limiterOutputGain, 'number');
  throwsWith(() => rack.waitProcessAudio(ticket), Error, 'wait: unknown ticket');

  assert.strictEqual(rack.queueProcessAudioBatch([job(2)]), 2);
  throwsWith(() => rack.processAudioBatchAsync([job(3)]), Error, 'processAudioBatchAsync: a batch is still in flight');
  rack.waitQueuedProcessAudioBatch(2);
  assert.strictEqual(rack.processAudioBatchAsync([job(3)]), 3);
  throwsWith(() => rack.queueProcessAudioBatch([job(4)]), Error,
    'queueProcessAudioBatch: a processAudioBatchAsync batch is still in flight');
  throwsWith(() => rack.processAudioBatch([job(4)]), Error, 'processAudioBatch: an async batch is still in flight');
  assert.strictEqual(rack.waitProcessAudioBatch(3).length, 1);
});

test('a lane held by asynchronous work is not processed beside it', () => {
  const rack = new Fxrack();
  const block = sineBlock();
  const other = sineBlock();
  const trackPlayhead = { ...playhead(), trackLoudness: 0, trackUuid: 0 };
  const ticket = rack.processAudioAsync(0, block.left, block.right, playhead());
  throwsWith(() => rack.processAudio(0, other.left, other.right, trackPlayhead), Error,
    'processAudio: the lane is still processing asynchronously');
  assert.strictEqual(typeof rack.processAudio(1, other.left, other.right, trackPlayhead).limiterOutputGain, 'number');
  rack.waitProcessAudio(ticket);
  assert.strictEqual(typeof rack.processAudio(0, other.left, other.right, trackPlayhead).limiterOutputGain, 'number');

  const batch = rack.processAudioBatchAsync([job(2), job(3)]);
  throwsWith(() => rack.processAudio(3, other.left, other.right, trackPlayhead), Error,
    'processAudio: the lane is still processing asynchronously');
  throwsWith(() => rack.processAudioAsync(2, other.left, other.right, playhead()), Error,
    'processAudioAsync: the lane is still processing in an async batch');
  rack.waitProcessAudio(rack.processAudioAsync(4, other.left, other.right, playhead()));
  assert.strictEqual(rack.waitProcessAudioBatch(batch).length, 2);
  rack.waitProcessAudio(rack.processAudioAsync(2, other.left, other.right, playhead()));
});

test('asynchronous and queued work gives what the synchronous batch gives', () => {
  const lanes = [0, 1, 5];
  const reference = new Fxrack().processAudioBatch(lanes.map((lane) => job(lane)));
  const referenceSingle = new Fxrack().processAudio(9, ...Object.values(sineBlock()),
    { ...playhead(), trackLoudness: 0, trackUuid: 0 });

  const rack = new Fxrack();
  const blocks = lanes.map(() => sineBlock());
  const ticket = rack.processAudioBatchAsync(lanes.map((lane, i) => job(lane, blocks[i])));
  assert.deepStrictEqual(rack.waitProcessAudioBatch(ticket), reference);
  const single = sineBlock();
  assert.deepStrictEqual(rack.waitProcessAudio(rack.processAudioAsync(9, single.left, single.right, playhead())),
    referenceSingle);

  const queued = new Fxrack();
  const queuedTicket = queued.queueProcessAudioBatch(lanes.map((lane) => job(lane)));
  assert.deepStrictEqual(queued.waitQueuedProcessAudioBatch(queuedTicket), { results: reference, latency: null });
});

test('bad jobs are refused without a ticket, with their own texts', () => {
  const rack = new Fxrack();
  const block = sineBlock();
  const cases = [
    [() => rack.processAudioAsync(0, block.left, block.right), TypeError, 'processAudioAsync expects (lane, left, right, audioPlayhead)'],
    [() => rack.processAudioAsync('0', block.left, block.right, playhead()), TypeError, 'lane job needs a numeric lane'],
    [() => rack.processAudioAsync(0, block.left, new Float32Array(4), playhead()), TypeError,
      'lane job channels must be Float32Arrays of the buffer size'],
    [() => rack.processAudioAsync(0, block.left, block.right, null), TypeError, 'lane job needs an audioPlayhead object'],
    [() => rack.processAudioBatchAsync('jobs'), TypeError, 'processAudioBatchAsync expects an array of jobs'],
    [() => rack.processAudioBatchAsync([job(0), 1]), TypeError, 'processAudioBatchAsync job must be an object'],
    [() => rack.processAudioBatchAsync([job(2), job(2)]), Error, 'processAudioBatchAsync got the same lane twice'],
    [() => rack.queueProcessAudioBatch(), TypeError, 'queueProcessAudioBatch expects an array of jobs'],
    [() => rack.queueProcessAudioBatch([null]), TypeError, 'queueProcessAudioBatch job must be an object'],
    [() => rack.queueProcessAudioBatch([job(1), job(1)]), Error, 'queueProcessAudioBatch got the same lane twice'],
    [() => rack.queueProcessAudioBatch([job(1, sineBlock(), { parameterChanges: [7] })]), TypeError,
      'Parameters should be objects, with 7'],
  ];
  for (const [call, type, message] of cases) throwsWith(call, type, message);
  // No refused call used a ticket.
  assert.strictEqual(rack.processAudioAsync(0, block.left, block.right, playhead()), 1);
  rack.waitProcessAudio(1);
});

test('batches may not name the lane of the asynchronous job in flight', () => {
  const rack = new Fxrack();
  const block = sineBlock();
  const ticket = rack.processAudioAsync(6, block.left, block.right, playhead());
  throwsWith(() => rack.processAudioBatchAsync([job(6)]), Error,
    'processAudioBatchAsync: a lane of the batch is still processing asynchronously');
  throwsWith(() => rack.queueProcessAudioBatch([job(0), job(6)]), Error,
    'queueProcessAudioBatch: a lane of the batch is still processing asynchronously');
  rack.waitProcessAudio(ticket);
  rack.waitProcessAudioBatch(rack.processAudioBatchAsync([job(6)]));
});

test('the queue holds two batches, collected oldest first, with the latency of the set-up behind', () => {
  const rack = new Fxrack();
  const first = rack.queueProcessAudioBatch([job(0), job(1)]);
  const second = rack.queueProcessAudioBatch([job(2)], { initializeMaster: 0 });
  throwsWith(() => rack.queueProcessAudioBatch([job(3)]), Error, 'queueProcessAudioBatch: too many batches queued');
  throwsWith(() => rack.waitQueuedProcessAudioBatch(second), Error,
    'waitQueuedProcessAudioBatch: not the oldest queued ticket');
  const a = rack.waitQueuedProcessAudioBatch(first);
  assert.strictEqual(a.results.length, 2);
  assert.deepStrictEqual(a.latency, { mixerLatency: 0, masterLatency: 0 });
  assert.deepStrictEqual(rack.waitQueuedProcessAudioBatch(second).latency, { mixerLatency: 0, masterLatency: 0 });
  // Options without a numeric master set nothing up.
  const third = rack.queueProcessAudioBatch([job(4)], { initializeMaster: '0' });
  assert.strictEqual(rack.waitQueuedProcessAudioBatch(third).latency, null);
  throwsWith(() => rack.waitQueuedProcessAudioBatch(third), Error, 'waitQueuedProcessAudioBatch: not the oldest queued ticket');
});

test('a queued job applies its parameter changes just before its block', () => {
  const rack = new Fxrack();
  const layout = rack.getEffectBlockParameterLayout(0);
  const dryWet = layout.find((parameter) => parameter.parameterId === 'effect_block_dry_wet');
  assert.ok(dryWet, JSON.stringify(layout));
  const changes = [{ parameterId: 'effect_block_dry_wet', value: 0.25 }, { value: 1 }];
  const ticket = rack.queueProcessAudioBatch([job(0, sineBlock(), { parameterChanges: changes })]);
  rack.waitQueuedProcessAudioBatch(ticket);
  assert.strictEqual(rack.getParameterValue(0, '', 'effect_block_dry_wet'), 0.25);
});

test('dropping an instance with queued batches finishes them and ends cleanly', () => {
  const script = `
    const { Fxrack } = require(${JSON.stringify(addonPath)});
    const blocks = [];
    let rack = new Fxrack();
    for (const lanes of [[0, 1, 2], [3]]) {
      rack.queueProcessAudioBatch(lanes.map((lane) => {
        const left = new Float32Array(${frames}).fill(0.5);
        const right = new Float32Array(${frames}).fill(0.5);
        blocks.push(left);
        return { lane, left, right, audioPlayhead: { bpm: 120, timeInSamples: 0, beatPosition: 0 } };
      }));
    }
    rack = null;
    // The jobs work on copies of the arrays: their output reaches the arrays when the instance is
    // finalized, which takes a few rounds of collection.
    let rounds = 0;
    const check = () => {
      global.gc();
      const processed = blocks.every((block) => block[10] !== 0.5);
      if (processed || ++rounds === 40) process.stdout.write(processed ? 'processed' : 'untouched');
      else setTimeout(check, 50);
    };
    check();`;
  const child = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', timeout: 20000 });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.strictEqual(child.stdout, 'processed');
});
