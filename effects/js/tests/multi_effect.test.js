'use strict';
// The multi-effect methods of class Fxrack on lanes with the library's TSO FX module (a folder as
// the multi-effect path), their argument texts, the Loopcloud methods that need no editor, and the
// processing load.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fxrack, home, logText, waitForLog } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const presetFolder = fs.mkdtempSync(path.join(home, 'presets-'));
const presetBytes = fs.readFileSync(path.join(process.env.TSO_SOURCE_DIR, 'effects/presets/tests/fixtures/typical.tsofx.json'));
const preset = () => presetBytes.buffer.slice(presetBytes.byteOffset, presetBytes.byteOffset + presetBytes.length);
const dashed = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const someId = '0f8fad5b-d9cb-469f-a165-70867728950e';

fxrack.setMultiEffect(presetFolder);

test('the methods name their whole signature, or the generic texts, when an argument does not fit', () => {
  const rack = new Fxrack();
  const load = 'Wrong arguments - expected (laneIndex: number, presetData: Buffer, instanceId?: string)';
  const remove = 'Wrong arguments - expected (laneIndex: number, instanceId: string)';
  const parameters = 'Wrong arguments - expected (laneIndex: number, instanceId: string, parameters: Parameters)';
  const state = 'Wrong arguments - expected (laneIndex: number, instanceId: string, state: ArrayBuffer)';
  const lane = 'Wrong arguments - expected (laneIndex: number)';
  const typeText = (index, type) => `Wrong argument type received for argument index ${index}, expected type ${type}`;
  const block = new Float32Array(2048);
  const playhead = { bpm: 120, timeInSamples: 0, beatPosition: 0 };
  const cases = [
    [() => rack.loadMultiEffect(0), TypeError, load],
    [() => rack.loadMultiEffect(0, Buffer.from(presetBytes)), TypeError, load],
    [() => rack.loadMultiEffect(0, new Uint8Array(4)), TypeError, load],
    [() => rack.loadMultiEffect('0', preset()), TypeError, load],
    [() => rack.loadMultiEffect(0, preset(), 7), TypeError, load],
    [() => rack.removeMultiEffect(0), TypeError, remove],
    [() => rack.setMultiEffectParameters(0, someId), TypeError, parameters],
    [() => rack.setMultiEffectParameters(0, someId, 'x'), TypeError, parameters],
    [() => rack.setMultiEffectPreset(0, someId, Buffer.alloc(2)), TypeError, state],
    [() => rack.getMultiEffectInstances(0, 1), TypeError, lane],
    [() => rack.getMultiEffectInstances(), TypeError, lane],
    [() => rack.getProcessingPerformancePerPlugin('0'), TypeError, lane],
    [() => rack.setLoopcloudVolume(), TypeError, 'Wrong number of arguments, expected 1'],
    [() => rack.setLoopcloudVolume('1'), TypeError, typeText(0, 'Number')],
    [() => rack.processLoopcloudAudio(block, block), TypeError, 'Wrong number of arguments, expected 3'],
    [() => rack.processLoopcloudAudio([0], block, playhead), TypeError, typeText(0, 'TypedArray')],
    [() => rack.processLoopcloudAudio(new Float64Array(2048), block, playhead), Error, 'Expected an Float32Array'],
    [() => rack.processLoopcloudAudio(new Float32Array(1024), block, playhead), Error, 'Float32Array has wrong size'],
    [() => rack.processLoopcloudAudio(block, new Int16Array(2048), playhead), Error, 'Expected an Float32Array'],
    [() => rack.processLoopcloudAudio(block, block, 3), TypeError, typeText(2, 'Object')],
  ];
  for (const [call, type, message] of cases) {
    assert.throws(call, (error) => error.constructor === type && error.message === message, message);
  }
  assert.deepStrictEqual(rack.getMultiEffectInstances(0), []);
});

test('a refused preset is an error with the reader\'s text and leaves no instance in the lane', () => {
  const rack = new Fxrack();
  const bytes = (text) => { const b = Buffer.from(text); return b.buffer.slice(b.byteOffset, b.byteOffset + b.length); };
  const convolver = (asset) => JSON.stringify({
    format: 'tsofx.preset', formatVersion: 1, id: 'c', name: 'C', rack: { chain: [{ id: 'v', type: 'tso.convolver', asset }] },
  });
  const cases = [
    ['empty', new ArrayBuffer(0), 'TSO FX preset rejected, invalid size: 0'],
    ['too large', bytes(' '.repeat(4194305)), 'TSO FX preset rejected, invalid size: 4194305'],
    ['truncated', preset().slice(0, presetBytes.length >> 1), 'TSO FX preset rejected: invalid JSON: '],
    ['invalid', bytes('{"format": "tsofx.preset", "formatVersion": 1, "id": "x"}'), 'TSO FX preset rejected: name: missing'],
    ['escaping its folder', bytes(convolver('../../etc/passwd')), "TSO FX preset rejected: rack.chain[0].asset: asset '../../etc/passwd' not found"],
    ['an absolute asset path', bytes(convolver('/etc/passwd')), "TSO FX preset rejected: rack.chain[0].asset: asset '/etc/passwd' not found"],
  ];
  for (const [what, data, text] of cases) {
    assert.throws(() => rack.loadMultiEffect(3, data), (error) => error.constructor === Error && error.message.startsWith(text), what);
    assert.throws(() => rack.loadMultiEffect(3, data, someId), (error) => error.message.startsWith(text), what);
    assert.deepStrictEqual(rack.getMultiEffectInstances(3), [], what);
  }
  // The id of the refused load is free for the next one.
  assert.strictEqual(rack.loadMultiEffect(3, preset(), someId), someId);
  assert.deepStrictEqual(rack.getMultiEffectInstances(3), [someId]);
});

// A 16-bit stereo PCM WAV whose header claims `rate` and a data chunk of `claimed` bytes, followed
// by the frames given.
function wavFile(rate, claimed, frames) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(Math.min(36 + claimed, 0xffffffff), 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(Math.min(rate * 4, 0xffffffff), 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(claimed, 40);
  const samples = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames * 2; ++i) samples.writeInt16LE(i < 2 ? 16384 : 0, i * 2);
  return Buffer.concat([header, samples]);
}

test('an asset whose header claims more than its file holds, or a rate no decoder has, is refused before it is read', () => {
  const rack = new Fxrack();
  const convolver = (asset) => {
    const b = Buffer.from(JSON.stringify({
      format: 'tsofx.preset', formatVersion: 1, id: 'c', name: 'C', rack: { chain: [{ id: 'v', type: 'tso.convolver', asset }] },
    }));
    return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
  };
  const cases = [
    ['lying-2mhz.wav', wavFile(2000000, 200000000, 0), "asset 'lying-2mhz.wav' has a sample rate of 2000000 Hz, outside what assets may have"],
    ['lying-4gb.wav', wavFile(20000000, 0xfffffff0, 0), "asset 'lying-4gb.wav' has a sample rate of 20000000 Hz, outside what assets may have"],
    ['slow.wav', wavFile(500, 4000, 1000), "asset 'slow.wav' has a sample rate of 500 Hz, outside what assets may have"],
    // Only the frames the file holds are read, whatever its header claims.
    ['short-claim.wav', wavFile(44100, 400000000, 100), null],
    ['whole.wav', wavFile(44100, 4000, 1000), null],
  ];
  for (const [name, bytes, refusal] of cases) {
    fs.writeFileSync(path.join(presetFolder, name), bytes);
    if (refusal === null) {
      assert.match(rack.loadMultiEffect(5, convolver(name)), dashed, name);
    } else {
      assert.throws(() => rack.loadMultiEffect(5, convolver(name)),
        (error) => error.message.startsWith(`TSO FX preset rejected: rack.chain[0].asset: ${refusal}`), name);
    }
  }
  assert.strictEqual(rack.getMultiEffectInstances(5).length, 2);
});

test('a preset costs a lane at most 32 effect modules and 64 MiB of asset samples', () => {
  const rack = new Fxrack();
  const presetOf = (chain) => {
    const b = Buffer.from(JSON.stringify({ format: 'tsofx.preset', formatVersion: 1, id: 'c', name: 'C', rack: { chain } }));
    return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
  };
  const echoes = (count) => Array.from({ length: count }, (_, i) => ({ id: `e${i}`, type: 'tso.echo' }));
  assert.match(rack.loadMultiEffect(6, presetOf(echoes(32))), dashed);
  assert.throws(() => rack.loadMultiEffect(6, presetOf(echoes(33))),
    (error) => error.message === 'TSO FX preset rejected: rack.chain[32]: at most 32 effect modules');
  // One minute of stereo at 48 kHz is 22 MiB of samples: two fit, a third does not.
  fs.writeFileSync(path.join(presetFolder, 'minute.wav'), wavFile(48000, 48000 * 60 * 4, 48000 * 60));
  const convolvers = (count) => Array.from({ length: count }, (_, i) => ({ id: `c${i}`, type: 'tso.convolver', asset: 'minute.wav' }));
  assert.match(rack.loadMultiEffect(6, presetOf(convolvers(2))), dashed);
  assert.throws(() => rack.loadMultiEffect(6, presetOf(convolvers(3))), (error) => error.message
    === "TSO FX preset rejected: rack.chain[2].asset: the preset's assets hold more than 64 MiB of samples");
  assert.strictEqual(rack.getMultiEffectInstances(6).length, 2);
});

test('TSO FX instances are loaded, listed, steered, replaced and removed', async () => {
  const rack = new Fxrack();
  const first = rack.loadMultiEffect(0, preset());
  assert.match(first, dashed);
  // The buffer is copied: the caller may reuse it at once.
  const reused = preset();
  const second = rack.loadMultiEffect(0, reused, null);
  new Uint8Array(reused).fill(0);
  assert.match(second, dashed);
  const wanted = '00000000-0000-4000-8000-0000000000aa';
  assert.strictEqual(rack.loadMultiEffect(0, preset(), wanted), wanted);
  // An id the lane already has makes nothing and leaves the instance alone.
  assert.strictEqual(rack.loadMultiEffect(0, preset(), wanted), undefined);
  const listed = rack.getMultiEffectInstances(0);
  assert.deepStrictEqual([...listed].sort(), [first, second, wanted].sort());
  assert.deepStrictEqual(listed[0], wanted);
  assert.deepStrictEqual(rack.getMultiEffectInstances(1), []);

  assert.strictEqual(rack.setMultiEffectParameters(0, first, { 0: 0.25, 8: 1, 9: 0.5 }), true);
  assert.ok(await waitForLog('Parameter index out of range: '));
  // Only bad entries: the engine still gets the call with nothing set.
  assert.strictEqual(rack.setMultiEffectParameters(0, first, { 2: 'x' }), true);
  assert.ok(await waitForLog('Argument should be a map of index to parameter value: '));
  assert.strictEqual(rack.setMultiEffectParameters(0, someId, { 0: 1 }), false);
  assert.strictEqual(rack.setMultiEffectPreset(0, second, preset()), true);
  assert.strictEqual(rack.setMultiEffectPreset(0, someId, preset()), false);
  assert.strictEqual(rack.removeMultiEffect(0, second), true);
  assert.strictEqual(rack.removeMultiEffect(0, second), false);
  assert.ok(!rack.getMultiEffectInstances(0).includes(second));
  assert.ok(logText().includes(`Cannot remove instance, multi effect with id ${second} does not exist`));
});

test('an enabled preset changes what a lane makes of a block', () => {
  const rack = new Fxrack();
  const id = rack.loadMultiEffect(1, preset());
  assert.strictEqual(rack.setMultiEffectParameters(1, id, { 0: 1, 1: 1, 2: 1, 3: 1, 8: 1 }), true);
  const playhead = (block) => ({ bpm: 124, timeInSamples: block * 2048, beatPosition: block * 2048 / 44100 * 124 / 60, trackLoudness: 0, trackUuid: 0 });
  let differs = false;
  for (let block = 0; block < 20 && !differs; block += 1) {
    const blocks = [1, 2].map(() => [0, 1].map((c) => Float32Array.from({ length: 2048 }, (_, i) => 0.3 * Math.sin((block * 2048 + i) * (0.02 + c * 0.01)))));
    rack.processAudio(1, blocks[0][0], blocks[0][1], playhead(block));
    rack.processAudio(2, blocks[1][0], blocks[1][1], playhead(block));
    differs = blocks[0][0].some((value, i) => Math.abs(value - blocks[1][0][i]) > 1e-4);
  }
  assert.ok(differs);
});

test('Loopcloud without its plug-in, the volume and the processing load', () => {
  const rack = new Fxrack();
  fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
  assert.deepStrictEqual(rack.openLoopcloud(), { errorMessage: 'Loopcloud plugin not found' });
  assert.strictEqual(rack.setLoopcloudVolume(2), true);
  // The arrays themselves are processed: with no plug-in only the volume acts on them.
  const left = new Float32Array(2048).fill(0.25);
  const right = new Float32Array(2048).fill(-0.25);
  assert.strictEqual(rack.processLoopcloudAudio(left, right, { bpm: 120, timeInSamples: 0, beatPosition: 0 }), undefined);
  assert.ok(left.every((value) => value === 0.5) && right.every((value) => value === -0.5));
  // The engine measures its own load too: a new instance has processed nothing yet.
  assert.deepStrictEqual(new Fxrack().getProcessingPerformance(), { cpu: 0 });
  assert.deepStrictEqual(rack.getProcessingPerformancePerPlugin(0), {});
});
