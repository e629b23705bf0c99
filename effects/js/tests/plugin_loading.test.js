'use strict';
// The plug-in methods of class Fxrack with the real plug-in host and the test plug-ins: loads by
// name, synchronous and behind promises, states, the processing switch and the parameter-changed
// function.
const { describe, it, before, test } = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { fxrack, home, logText, waitForLog, pumpUntil } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const frames = 2048;
const hostProgram = path.join(process.env.TSO_OUT_DIR, 'Tessaro Plugin Host');
const vst3 = path.join(home, '.vst3');
const playhead = { bpm: 120, timeInSamples: 0, beatPosition: 0, trackLoudness: 0, trackUuid: 0 };

// Settles as the promise does, as { value } or { reason }, pumping the message thread meanwhile.
async function settle(promise, timeoutMs = 10000) {
  let outcome = null;
  promise.then((value) => { outcome = { value }; }, (reason) => { outcome = { reason }; });
  assert.ok(await pumpUntil(() => outcome !== null, timeoutMs), 'the promise did not settle');
  return outcome;
}

function sine(level) {
  return Float32Array.from({ length: frames }, (_, i) => level * Math.sin((2 * Math.PI * 440 * i) / 44100));
}

describe('plug-ins in the plug-in host', () => {
  let rack;
  let gain;

  before(() => {
    fs.mkdirSync(vst3, { recursive: true });
    for (const name of ['TsoGain', 'TsoSpare', 'TsoHang']) {
      fs.symlinkSync(path.join(process.env.TSO_TEST_DIR, 'vst3', `${name}.vst3`), path.join(vst3, `${name}.vst3`));
    }
    fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
    assert.strictEqual(fxrack.startPluginScan(true, () => {}).finished, true);
    rack = new Fxrack();
    assert.strictEqual(rack.startPluginHost(hostProgram), '');
  });

  it('loads a plug-in by name once per lane, and it processes when switched on', () => {
    gain = rack.loadPlugin(0, 'TsoGain', 'VST3');
    // If the host does not answer (seen once on a loaded machine), the log's end says why.
    assert.strictEqual(gain.errorMessage, '', logText().split('\n').slice(-40).join('\n'));
    assert.deepStrictEqual(Object.keys(gain), ['errorMessage', 'pluginId', 'parameterLayout', 'description']);
    // Without a description the list is searched by name and format, which is said at WARN.
    assert.ok(logText().includes('Loading a plugin which fallback method (using name and format)'));
    assert.match(gain.pluginId, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.deepStrictEqual(gain.parameterLayout.map((parameter) => parameter.name), ['gain', 'latency', 'Bypass']);
    assert.strictEqual(gain.description.pluginName, 'TsoGain');
    assert.strictEqual(gain.description.name, 'TsoGain');
    assert.deepStrictEqual(rack.loadPlugin(0, 'TsoGain', 'VST3'), { errorMessage: 'Plugin with same name is already loaded' });
    assert.deepStrictEqual(rack.loadPlugin(0, 'TsoNothing', 'VST3'),
      { errorMessage: "Cannot find plugin with name 'TsoNothing' and format 'VST3'" });

    assert.deepStrictEqual(rack.enablePluginProcessing(0, gain.pluginId, true), { errorMessage: '', pluginId: gain.pluginId });
    // Offline every block comes back from the host before the call returns.
    rack.setOfflineRender(true);
    for (let round = 0; round < 2; ++round) {
      const withPlugin = { left: sine(0.5), right: sine(0.5) };
      const without = { left: sine(0.5), right: sine(0.5) };
      rack.processAudio(0, withPlugin.left, withPlugin.right, playhead);
      rack.processAudio(1, without.left, without.right, playhead);
      for (let i = 0; i < frames; i += 97) assert.ok(Math.abs(withPlugin.left[i] - 0.5 * without.left[i]) < 1e-5, `${i}`);
    }
    rack.setOfflineRender(false);
  });

  it('restores a state text whole, refuses a damaged one and reports the changes', async () => {
    const gainId = gain.parameterLayout[0].parameterId;
    const saved = rack.getPluginState(0, gain.pluginId);
    assert.deepStrictEqual(Object.keys(saved), ['errorMessage', 'pluginId', 'data']);
    assert.match(saved.data, /^\d+\./);

    // Before any function is supplied a change is only logged.
    assert.strictEqual(rack.setPluginState(0, gain.pluginId, saved.data).errorMessage, '');
    assert.ok(await pumpUntil(() => logText().includes('Parameter changed function is no longer valid')));

    const replaced = [];
    const changes = [];
    rack.supplyParameterChangedCallback((change) => replaced.push(change));
    rack.supplyParameterChangedCallback((change) => changes.push(change));
    rack.setParameters(0, [{ pluginId: gain.pluginId, parameterId: gainId, value: 1 }]);
    assert.strictEqual(rack.getParameterValue(0, gain.pluginId, gainId), 1);

    for (const damaged of [saved.data.slice(0, -2), `${saved.data}AB`, saved.data.replace('.', ',')]) {
      assert.throws(() => rack.setPluginState(0, gain.pluginId, damaged),
        { name: 'TypeError', message: `Failed open preset state for ${gain.pluginId}` });
    }
    assert.strictEqual(rack.getParameterValue(0, gain.pluginId, gainId), 1);

    assert.deepStrictEqual(rack.setPluginState(0, gain.pluginId, saved.data), { errorMessage: '', pluginId: gain.pluginId });
    assert.strictEqual(rack.getParameterValue(0, gain.pluginId, gainId), 0.5);
    assert.ok(await pumpUntil(() => changes.some((change) => change.parameterId === gainId && change.value === 0.5)),
      JSON.stringify(changes));
    const change = changes.find((entry) => entry.parameterId === gainId);
    assert.deepStrictEqual(Object.keys(change), ['laneIndex', 'pluginId', 'parameterName', 'parameterId', 'value']);
    assert.strictEqual(change.laneIndex, 0);
    assert.strictEqual(change.pluginId, gain.pluginId);
    assert.deepStrictEqual(replaced, []);

    // A function that throws is logged; the engine and the caller go on.
    rack.supplyParameterChangedCallback(() => { throw new Error('refused'); });
    rack.setParameters(0, [{ pluginId: gain.pluginId, parameterId: gainId, value: 1 }]);
    assert.ok(rack.setPluginState(0, gain.pluginId, saved.data).errorMessage === '');
    assert.ok(await pumpUntil(() => logText().includes('NAPI error in parameter changed callback: refused')));
  });

  it('settles a load behind a promise on the JavaScript thread', async () => {
    const pending = rack.loadPluginAsync(2, 'TsoSpare', 'VST3');
    assert.ok(pending instanceof Promise);
    const { value } = await settle(pending);
    assert.deepStrictEqual(Object.keys(value), ['errorMessage', 'pluginId', 'parameterLayout', 'description']);
    assert.strictEqual(value.errorMessage, '');
    assert.strictEqual(value.description.pluginName, 'TsoSpare');
    assert.ok(await waitForLog(`Plugin created: ${value.pluginId}`));
  });

  it('keeps the thread pool free while five loads wait for the message thread', async () => {
    const pending = [10, 11, 12, 13, 14].map((lane) => rack.loadPluginAsync(lane, 'TsoGain', 'VST3'));
    // Nothing pumps yet: file reads on the pool still complete.
    const text = await fs.promises.readFile(__filename, 'utf8');
    assert.ok(text.includes('five loads'));
    const outcomes = await Promise.all(pending.map((promise) => settle(promise)));
    for (const outcome of outcomes) assert.strictEqual(outcome.value && outcome.value.errorMessage, '', JSON.stringify(outcome));
    assert.strictEqual(new Set(outcomes.map((outcome) => outcome.value.pluginId)).size, 5);
  });

  it('rejects with the reason and the description when the host cannot load the plug-in', async () => {
    // A bundle listed by the scan that no longer holds a plug-in.
    fs.unlinkSync(path.join(vst3, 'TsoHang.vst3'));
    fs.mkdirSync(path.join(vst3, 'TsoHang.vst3'));
    const { reason } = await settle(rack.loadPluginAsync(3, 'TsoHang', 'VST3'));
    assert.strictEqual(typeof reason, 'string');
    assert.ok(reason.startsWith('Loading plugin failed with error; '), reason);
    assert.match(reason, /\(<\?xml [^]*<PLUGIN name="TsoHang"[^]*\/>\s*\)$/);
  });
});

test('a load behind a promise is rejected when its instance is collected before it settles', () => {
  const child = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, 'dropped_load_child.js')],
    { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(child.status, 0, child.stderr);
  assert.match(child.stdout, /^rejected: Loading plugin failed with error; The Fxrack object was released before the plugin loaded/);
});
