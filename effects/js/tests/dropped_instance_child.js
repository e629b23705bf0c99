'use strict';
// Child of host_editor.test.js (run with --expose-gc): host events posted for an instance that is
// collected before they are dispatched reach nobody.
const fs = require('node:fs');
const path = require('node:path');
const { fxrack, home, pumpUntil } = require('./fxrack_fixture');

async function main() {
  if (!['keep', 'drop'].includes(process.argv[2])) throw new Error('keep or drop');
  const vst3 = path.join(home, '.vst3');
  fs.mkdirSync(vst3, { recursive: true });
  fs.symlinkSync(path.join(process.env.TSO_TEST_DIR, 'vst3', 'TsoGain.vst3'), path.join(vst3, 'TsoGain.vst3'));
  fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
  fxrack.startPluginScan(true, () => {});

  // "keep" holds the instance while its events wait, "drop" lets it be collected first.
  const keep = process.argv[2] === 'keep';
  let kept;
  const seen = [];
  let collected = false;
  const registry = new FinalizationRegistry(() => { collected = true; });
  const holder = { rack: new fxrack.Fxrack() };
  holder.rack.supplyPluginHostEventCallback((event) => seen.push(event.type));
  if (holder.rack.startPluginHost(path.join(process.env.TSO_OUT_DIR, 'Tessaro Plugin Host')) !== '') throw new Error('no host');
  if (holder.rack.loadPlugin(0, 'TsoGain', 'VST3').errorMessage !== '') throw new Error('no plug-in');
  registry.register(holder.rack, 'rack');
  process.kill(holder.rack.getPluginHostStatus().pid, 'SIGKILL');
  // The supervisor counts the crash and posts its events; nothing pumps them yet.
  const end = Date.now() + 10000;
  while (holder.rack.getPluginHostStatus().crashes < 1 && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 10));
  await new Promise((resolve) => setTimeout(resolve, 200));
  if (keep) kept = holder.rack;
  holder.rack = null;
  for (let i = 0; i < 50 && !collected; ++i) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await new Promise((resolve) => setImmediate(resolve));
  if (collected === keep) throw new Error(keep ? 'a kept instance was collected' : 'the instance was not collected');
  await pumpUntil(() => false, 1000);
  process.stdout.write(JSON.stringify(seen));
  if (kept) kept.getPluginHostStatus();
}

main().then(() => fxrack.exitProcessNow(0), (error) => {
  process.stderr.write(`${error.stack}\n`);
  fxrack.exitProcessNow(1);
});
