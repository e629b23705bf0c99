'use strict';
// The main job as far as it is built; each step prints what it did and the files it wrote.
const steps = [require('./utility_addons.js'), require('./usb_crate.js'), require('./fxrack_preset.js'),
  require('./mix_render.js'), require('./video_export.js')];

(async () => {
  for (const step of steps) await step.main();
  console.log('demo: done');
})().catch((error) => {
  console.error(`demo: failed: ${error.stack || error}`);
  process.exit(1);
});
