'use strict';
// Child of paths.test.js, started in a working folder that is also its HOME: each entry point that takes
// a path is handed one relative or "~" path (argv[2] is "relative" or "home"), and what each did is
// printed as one JSON line.
const path = require('node:path');

const fxrack = require(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'));
const named = (name) => (process.argv[2] === 'home' ? `~/${name}` : name);
const outcome = (promise) => promise.then(() => 'decoded', (error) => error.message);

async function main() {
  // Every line on standard output too, where the parent reads them.
  fxrack.initializeLog(named('fx.log'), 1, 0, true, true);
  const info = await fxrack.getAudioFileInfo(named('tone.wav'));
  const full = await outcome(fxrack.decodeFullAudio(named('tone.wav')));
  const part = await outcome(fxrack.decodeAudio(named('tone.wav'), 0, 100));
  fxrack.setMultiEffect(named('presets'));
  new fxrack.Fxrack().getMultiEffectInstances(0);
  fxrack.setPluginScannerDirectory(named('plugins'));
  fxrack.getPluginListWithoutScanning();
  console.log(`RESULT ${JSON.stringify({ info: info.supported ? 'supported' : info.reason, full, part })}`);
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
