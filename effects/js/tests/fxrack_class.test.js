'use strict';
// Class Fxrack itself: registration, construction, argument logging and the parameter-changed path.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fxrack, logText, waitForLog } = require('./fxrack_fixture');

const { Fxrack } = fxrack;

test('Fxrack instances are made with new and by CreateNewItem, arguments only logged', async () => {
  const plain = new Fxrack();
  assert.ok(plain instanceof Fxrack);
  const withArguments = new Fxrack(42, 'ignored');
  assert.ok(withArguments instanceof Fxrack);
  // Playback registers after Fxrack; each class keeps its own constructor.
  const made = Fxrack.CreateNewItem();
  assert.ok(made instanceof Fxrack);
  assert.ok(await waitForLog('[Fxrack] { 42, "ignored" }'));
});

test('the methods are writable, configurable, not enumerable and in table order', () => {
  const names = Object.getOwnPropertyNames(Fxrack.prototype).filter((name) => name !== 'constructor');
  const tableOrder = [
    'reset', 'resetProcessing', 'initializeProcessAudio', 'processAudio', 'processAudioBatch',
    'processAudioAsync', 'waitProcessAudio', 'processAudioBatchAsync', 'waitProcessAudioBatch',
    'queueProcessAudioBatch', 'waitQueuedProcessAudioBatch', 'setBackgroundBypassProcessing', 'setOfflineRender',
    'getNativeInterface', 'getEffectBlockParameterLayout', 'getProductionEffectsParameterLayout',
    'getTransitionEffectsParameterLayout', 'setParameters', 'getPluginParameterValueAsText', 'getParameterValue',
    'loadPlugin', 'loadPluginAsync', 'removePlugin', 'setPluginGuiVisibility', 'getPluginGuiVisibility',
    'togglePluginGuiVisibility', 'hideAllPluginGuis', 'restorePluginGuiVisibility', 'enablePluginProcessing',
    'setPluginState', 'getPluginState', 'supplyParameterChangedCallback', 'startPluginHost', 'getPluginHostStatus',
    'restartPluginHost', 'supplyPluginHostEventCallback', 'bringPluginEditorsToFront', 'setPluginEditorsHidden',
    'loadMultiEffect', 'removeMultiEffect', 'setMultiEffectParameters', 'setMultiEffectPreset',
    'getMultiEffectInstances', 'openLoopcloud', 'setLoopcloudVolume', 'processLoopcloudAudio',
    'getProcessingPerformance', 'getProcessingPerformancePerPlugin',
  ];
  // Every method present keeps its place in the table.
  assert.deepStrictEqual(names, tableOrder.filter((name) => names.includes(name)));
  for (const name of names) {
    const descriptor = Object.getOwnPropertyDescriptor(Fxrack.prototype, name);
    assert.deepStrictEqual([descriptor.writable, descriptor.configurable, descriptor.enumerable], [true, true, false], name);
  }
  const created = Object.getOwnPropertyDescriptor(Fxrack, 'CreateNewItem');
  assert.deepStrictEqual([created.writable, created.configurable, created.enumerable], [true, true, false]);
});

test('dropped instances are finalized without disturbing live ones', async () => {
  const kept = new Fxrack();
  for (let i = 0; i < 20; ++i) new Fxrack();
  if (global.gc) global.gc();
  await new Promise((resolve) => setImmediate(resolve));
  assert.ok(kept instanceof Fxrack);
  assert.ok(!logText().includes('FATAL'));
});
