'use strict';
// Processing methods given arrays whose buffers JavaScript transfers away: from a getter that runs
// while the method reads its arguments, or while an asynchronous job runs. A method refuses what is
// no longer a block, and a job never writes into memory its arrays gave up.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { fxrack, home } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const frames = 2048;
const halfPreset = JSON.stringify({
  format: 'tsofx.preset', formatVersion: 1, id: 'p', name: 'Half',
  rack: { chain: [{ id: 't', type: 'tso.trim', params: { level: -6.0206 } }] },
});

function transfer(array) {
  return structuredClone(array.buffer, { transfer: [array.buffer] });
}

// Each case in a process of its own: before the arguments were read first, they ended it.
test('a getter that transfers a block while the arguments are read is refused', () => {
  const cases = {
    processAudio: `
      const playhead = { timeInSamples: 0, beatPosition: 0, trackLoudness: 0, trackUuid: 0,
        get bpm() { transfer(left); return 120; } };
      rack.processAudio(0, left, right, playhead);`,
    processAudioLoudness: `
      const playhead = { bpm: 120, timeInSamples: 0, beatPosition: 0, trackUuid: 0,
        get trackLoudness() { transfer(right); return 0; } };
      rack.processAudio(0, left, right, playhead);`,
    processAudioBatch: `
      rack.processAudioBatch([{ lane: 0, left, right,
        get audioPlayhead() { transfer(left); return { bpm: 120, timeInSamples: 0, beatPosition: 0 }; } }]);`,
    processAudioBatchLaterJob: `
      const other = { left: new Float32Array(2048), right: new Float32Array(2048) };
      rack.processAudioBatch([{ lane: 0, left, right, audioPlayhead: {} },
        { lane: 1, right: other.right, audioPlayhead: {}, get left() { transfer(left); return other.left; } }]);`,
    processLoopcloudAudio: `
      rack.processLoopcloudAudio(left, right, { get bpm() { transfer(right); return 120; } });`,
    processAudioAsync: `
      const playhead = { timeInSamples: 0, beatPosition: 0, get bpm() { transfer(left); return 120; } };
      rack.processAudioAsync(0, left, right, playhead);`,
    queueProcessAudioBatch: `
      rack.queueProcessAudioBatch([{ lane: 0, left, right,
        get audioPlayhead() { transfer(right); return {}; } }]);`,
  };
  for (const [name, body] of Object.entries(cases)) {
    const script = `
      const fxrack = require(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'))});
      const transfer = (a) => structuredClone(a.buffer, { transfer: [a.buffer] });
      const rack = new fxrack.Fxrack();
      const left = new Float32Array(2048).fill(0.5);
      const right = new Float32Array(2048).fill(0.5);
      try { ${body} process.stdout.write('no error'); }
      catch (error) { process.stdout.write(error.constructor.name + ': ' + error.message); }`;
    const child = spawnSync(process.execPath, ['-e', script],
      { encoding: 'utf8', timeout: 20000, env: { ...process.env, HOME: home } });
    assert.strictEqual(child.signal, null, `${name}: ${child.stderr}`);
    assert.strictEqual(child.status, 0, `${name}: ${child.stderr}`);
    assert.match(child.stdout, /^(Type)?Error: .*Float32Array/, name);
  }
});

test('an asynchronous job whose arrays were transferred meanwhile leaves their memory alone', async () => {
  const folder = fs.mkdtempSync(path.join(home, 'transfer-presets-'));
  fxrack.setMultiEffect(folder);
  const rack = new Fxrack();
  const preset = Buffer.from(halfPreset);
  const id = rack.loadMultiEffect(0, preset.buffer.slice(preset.byteOffset, preset.byteOffset + preset.length));
  assert.strictEqual(rack.setMultiEffectParameters(0, id, { 8: 1 }), true);
  const playhead = { bpm: 120, timeInSamples: 0, beatPosition: 0 };
  const block = () => ({ left: new Float32Array(frames).fill(0.5), right: new Float32Array(frames).fill(0.5) });
  // The lane halves its input once the instance has faded in.
  let warm = block();
  for (let i = 0; i < 16; ++i) {
    warm = block();
    rack.waitProcessAudio(rack.processAudioAsync(0, warm.left, warm.right, playhead));
  }
  assert.ok(Math.abs(warm.left[frames - 1] - 0.25) < 1e-3, String(warm.left[frames - 1]));

  const single = block();
  const ticket = rack.processAudioAsync(0, single.left, single.right, playhead);
  const moved = new Float32Array(transfer(single.left));
  rack.waitProcessAudio(ticket);
  assert.ok(moved.every((sample) => sample === 0.5), 'the job wrote into the transferred buffer');
  assert.ok(single.right.every((sample) => Math.abs(sample - 0.25) < 1e-3), 'the right channel has its output');

  const batch = block();
  const batchTicket = rack.processAudioBatchAsync([{ lane: 0, ...batch, audioPlayhead: playhead }]);
  const movedRight = new Float32Array(transfer(batch.right));
  assert.strictEqual(rack.waitProcessAudioBatch(batchTicket).length, 1);
  assert.ok(movedRight.every((sample) => sample === 0.5), 'the batch wrote into the transferred buffer');
  assert.ok(batch.left.every((sample) => Math.abs(sample - 0.25) < 1e-3));

  const queued = block();
  const queuedTicket = rack.queueProcessAudioBatch([{ lane: 0, ...queued, audioPlayhead: playhead }]);
  const movedQueued = new Float32Array(transfer(queued.left));
  rack.waitQueuedProcessAudioBatch(queuedTicket);
  assert.ok(movedQueued.every((sample) => sample === 0.5), 'the queued batch wrote into the transferred buffer');
  assert.ok(queued.right.every((sample) => Math.abs(sample - 0.25) < 1e-3));
});
