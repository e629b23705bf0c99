'use strict';
// The main job as far as it is built; each step prints what it did and the files it wrote.
const steps = [require('./utility_addons.js'), require('./usb_crate.js'), require('./fxrack_preset.js')];

(async () => {
  for (const step of steps) await step.main();
  // The mix, then a short MP4 of its opening (120 BPM) through the engine's video export.
  const mix = await require('./mix_render.js').main();
  await require('./video_export.js').writeMixVideo(mix.wav, { bpm: 120 });
  console.log('demo: done');
})().catch((error) => {
  console.error(`demo: failed: ${error.stack || error}`);
  process.exit(1);
});
