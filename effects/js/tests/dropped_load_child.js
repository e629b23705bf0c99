'use strict';
// Child of plugin_loading.test.js (run with --expose-gc): a plug-in load behind a promise whose
// instance is collected before the load's answer is dispatched. Prints how the promise settled.
const fs = require('node:fs');
const path = require('node:path');
const { fxrack, home, pumpUntil } = require('./fxrack_fixture');

async function main() {
  const vst3 = path.join(home, '.vst3');
  fs.mkdirSync(vst3, { recursive: true });
  fs.symlinkSync(path.join(process.env.TSO_TEST_DIR, 'vst3', 'TsoGain.vst3'), path.join(vst3, 'TsoGain.vst3'));
  fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
  fxrack.startPluginScan(true, () => {});

  let outcome = 'pending';
  let collected = false;
  const registry = new FinalizationRegistry(() => { collected = true; });
  const holder = { rack: new fxrack.Fxrack() };
  if (holder.rack.startPluginHost(path.join(process.env.TSO_OUT_DIR, 'Tessaro Plugin Host')) !== '') throw new Error('no host');
  holder.rack.loadPluginAsync(0, 'TsoGain', 'VST3').then(
    (result) => { outcome = `resolved: ${result.errorMessage}`; },
    (reason) => { outcome = `rejected: ${reason}`; });
  registry.register(holder.rack, 'rack');
  holder.rack = null;
  for (let i = 0; i < 50 && !collected; ++i) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  if (!collected) throw new Error('the instance was not collected');
  await pumpUntil(() => outcome !== 'pending', 3000);
  process.stdout.write(outcome);
}

main().then(() => fxrack.exitProcessNow(0), (error) => {
  process.stderr.write(`${error.stack}\n`);
  fxrack.exitProcessNow(1);
});
