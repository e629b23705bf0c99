'use strict';
// Run by editors.test.js on a virtual X server: the Loopcloud slot's editor in this process and
// TsoGain's editors in the plug-in host, then everything torn down. Prints what it saw as JSON.
const fs = require('node:fs');
const path = require('node:path');
const { fxrack, home, logFile, logText, pumpUntil } = require('./fxrack_fixture');

const vst3 = path.join(home, '.vst3');
fs.mkdirSync(vst3, { recursive: true });
for (const name of ['TsoGain', 'Loopcloud']) {
  fs.symlinkSync(path.join(process.env.TSO_TEST_DIR, 'vst3', `${name}.vst3`), path.join(vst3, `${name}.vst3`));
}
fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
fxrack.startPluginScan(true, () => {});

(async () => {
  const seen = {};
  const rack = new fxrack.Fxrack();
  seen.loopcloud = rack.openLoopcloud();
  seen.loopcloudAgain = rack.openLoopcloud();
  await pumpUntil(() => false, 200);
  rack.setLoopcloudVolume(0);
  const left = new Float32Array(2048).fill(0.5);
  const right = new Float32Array(2048).fill(0.5);
  rack.processLoopcloudAudio(left, right, { bpm: 120, timeInSamples: 0, beatPosition: 0 });
  seen.loopcloudSilent = left.every((value) => value === 0) && right.every((value) => value === 0);

  seen.hostStart = rack.startPluginHost(path.join(process.env.TSO_OUT_DIR, 'Tessaro Plugin Host'));
  const first = rack.loadPlugin(0, 'TsoGain', 'VST3').pluginId;
  const second = rack.loadPlugin(1, 'TsoGain', 'VST3').pluginId;
  const visibilities = () => [rack.getPluginGuiVisibility(0, first).visibility, rack.getPluginGuiVisibility(1, second).visibility];
  const steps = [];
  const step = (name, result) => steps.push([name, result.errorMessage, visibilities()]);
  step('show 0', rack.setPluginGuiVisibility(0, first, true));
  step('show 1', rack.setPluginGuiVisibility(1, second, true));
  rack.restorePluginGuiVisibility(0);
  step('restore 0', { errorMessage: '' });
  step('toggle 0', rack.togglePluginGuiVisibility(0, first));
  step('toggle 0 again', rack.togglePluginGuiVisibility(0, first));
  step('close 0 marked', rack.setPluginGuiVisibility(0, first));
  rack.restorePluginGuiVisibility(0);
  step('restore 0 again', { errorMessage: '' });
  step('close 0 for good', rack.setPluginGuiVisibility(0, first, false));
  rack.restorePluginGuiVisibility(0);
  step('restore 0 closed', { errorMessage: '' });
  step('show 1 again', rack.setPluginGuiVisibility(1, second, true));
  step('four arguments', rack.setPluginGuiVisibility(1, second, true, 1));
  step('show 0 again', rack.setPluginGuiVisibility(0, first, true));
  rack.setPluginEditorsHidden(true);
  rack.bringPluginEditorsToFront();
  rack.setPluginEditorsHidden(false);
  rack.hideAllPluginGuis();
  step('hide all', { errorMessage: '' });
  seen.steps = steps;
  await pumpUntil(() => false, 200);

  // Closing the Loopcloud editor in this process raises X errors, which must not end it.
  rack.reset();
  await pumpUntil(() => false, 300);
  seen.survived = true;
  await pumpUntil(() => false, 300);
  seen.xErrorsIgnored = logText().includes('Ignoring an X error');
  process.stdout.write(JSON.stringify(seen));
  // As the application ends: without static teardown under JUCE's still running timer thread.
  // The fixture's exit handler does not run then, so its clean-up is done here.
  fxrack.initializeLog(logFile, 6, 0, false, false);
  fs.rmSync(home, { recursive: true, force: true });
  fxrack.exitProcessNow(0);
})();
