'use strict';
// How class Fxrack reads JavaScript values: playheads, plug-in descriptions and multi-effect
// parameter maps. Bad property values are reported and fall back; they never throw.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fxrack, home, waitForLog, logText } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const frames = 2048;

test('a playhead with missing or mistyped position values is reported and still used', async () => {
  const rack = new Fxrack();
  const job = (lane, audioPlayhead) => ({ lane, left: new Float32Array(frames), right: new Float32Array(frames), audioPlayhead });
  const results = rack.processAudioBatch([
    job(0, { bpm: '120', timeInSamples: 0, beatPosition: 0 }),
    job(1, { bpm: 120, beatPosition: 0 }),
    job(2, { bpm: 120, timeInSamples: 'x', beatPosition: null }),
    job(3, {}),
  ]);
  assert.strictEqual(results.length, 4);
  for (const line of ["'bpm' property should be type number", "Missing 'timeInSamples' property in audio playhead",
    "'timeInSamples' property should be type number", "'beatPosition' should be type number",
    "Missing 'bpm' property in audio playhead", "Missing 'beatPosition' property in audio playhead"]) {
    assert.ok(await waitForLog(line), line);
  }
});

test('a plug-in description object with mistyped values falls back to the defaults', async () => {
  const rack = new Fxrack();
  const answer = rack.loadPlugin(0, 'TsoGain', 'VST3', undefined,
    { pluginName: 5, uniqueId: '12345', isEffect: 1, format: 'VST3' });
  assert.deepStrictEqual(answer, { errorMessage: 'The plugin host is not running' });
  assert.ok(await waitForLog('value is not a string: 5'));
  assert.ok(logText().includes('value is not a number: "12345"'));
  assert.ok(logText().includes('value is not a bool: 1'));
});

test('only keys written in digits name a macro of a multi-effect', async () => {
  const presetFolder = fs.mkdtempSync(path.join(home, 'macro-presets-'));
  fxrack.setMultiEffect(presetFolder);
  const presetBytes = fs.readFileSync(path.join(process.env.TSO_SOURCE_DIR, 'effects/presets/tests/fixtures/typical.tsofx.json'));
  const preset = () => presetBytes.buffer.slice(presetBytes.byteOffset, presetBytes.byteOffset + presetBytes.length);
  const macros = { 0: 1, 1: 1, 2: 1, 3: 1, 8: 1 };
  // Each rack's lane gets the same macros; the second map adds keys that name no macro, the
  // third sets macro 0 itself.
  const maps = [macros, { ...macros, abc: 0, '1x': 0, '': 0, '-0': 0 }, { ...macros, 0: 0 }];
  const outputs = maps.map((map) => {
    const rack = new Fxrack();
    const id = rack.loadMultiEffect(1, preset());
    assert.strictEqual(rack.setMultiEffectParameters(1, id, map), true);
    const blocks = [];
    for (let block = 0; block < 12; block += 1) {
      const left = Float32Array.from({ length: frames }, (_, i) => 0.3 * Math.sin((block * frames + i) * 0.02));
      const right = Float32Array.from(left);
      rack.processAudio(1, left, right, { bpm: 124, timeInSamples: block * frames, beatPosition: (block * frames / 44100) * 124 / 60, trackLoudness: 0, trackUuid: 0 });
      blocks.push(left);
    }
    return blocks;
  });
  assert.deepStrictEqual(outputs[1], outputs[0]);
  assert.notDeepStrictEqual(outputs[2], outputs[0]);
  assert.ok(await waitForLog('Parameter index out of range: '));
});
