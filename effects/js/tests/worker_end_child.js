'use strict';
// Child of workers.test.js: the main thread drives a plug-in host while a worker thread loads the
// add-on, makes an instance and ends. Prints what the main thread saw afterwards as JSON.
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { fxrack, addonPath, home, pumpUntil } = require('./fxrack_fixture');

async function main() {
  const vst3 = path.join(home, '.vst3');
  fs.mkdirSync(vst3, { recursive: true });
  fs.symlinkSync(path.join(process.env.TSO_TEST_DIR, 'vst3', 'TsoGain.vst3'), path.join(vst3, 'TsoGain.vst3'));
  fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
  fxrack.startPluginScan(true, () => {});

  const rack = new fxrack.Fxrack();
  const events = [];
  rack.supplyPluginHostEventCallback((event) => events.push(event.type));
  const started = rack.startPluginHost(path.join(process.env.TSO_OUT_DIR, 'Tessaro Plugin Host'));
  const playback = new fxrack.Playback(() => {}, () => {}, () => {}, () => {});

  const worker = new Worker(`
    const { Fxrack } = require(${JSON.stringify(addonPath)});
    const rack = new Fxrack();
    rack.processAudio(0, new Float32Array(2048), new Float32Array(2048),
      { bpm: 120, timeInSamples: 0, beatPosition: 0, trackLoudness: 0, trackUuid: 0 });`, { eval: true });
  const workerExit = await new Promise((resolve) => worker.on('exit', resolve));

  let loaded = null;
  rack.loadPluginAsync(0, 'TsoGain', 'VST3').then((result) => { loaded = result.errorMessage; },
    (reason) => { loaded = `rejected: ${reason}`; });
  await pumpUntil(() => loaded !== null, 15000);
  const { pid } = rack.getPluginHostStatus();
  process.kill(pid, 'SIGKILL');
  await pumpUntil(() => events.includes('recovered'), 15000);
  const made = fxrack.Fxrack.CreateNewItem() instanceof fxrack.Fxrack;
  const devices = Array.isArray(playback.getOutputDevices());
  process.stdout.write(JSON.stringify({ started, workerExit, loaded, events, made, devices }));
}

main().then(() => process.exit(0), (error) => {
  process.stderr.write(String(error && error.stack));
  process.exit(1);
});
