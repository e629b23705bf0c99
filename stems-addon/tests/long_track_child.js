'use strict';
// A child of the memory test: separates SECONDS (an hour) of mono with demucsFast through stemworks
// and reports its peak resident size. It waits for "go" after loading the model, so that the parent can
// cap its address space first.
const fs = require('node:fs');
const { AudioSeparator } = require(process.env.STEMWORKS);

const rate = 22050;
const frames = Number(process.env.SECONDS) * rate;
const separator = new AudioSeparator();
separator.setLogLevel('WARNING');
separator.loadModel('demucsFast', process.env.MODEL, 'cpu');
const peakKiB = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]);

process.once('message', async () => {
  // A saw wave about zero, quick to make over an hour.
  const mono = new Float32Array(frames);
  for (let n = 0; n < frames; n++) mono[n] = ((n % 1000) + 0.5) * 0.0006 - 0.3;
  const before = peakKiB();
  const result = await separator.processDemucsFast({ mono }, process.env.MODEL, { device: 'cpu' });
  const vocals = result.stems.vocals;
  process.send({
    before,
    peak: peakKiB(),
    frames: vocals.length,
    check: [0, 1234567, frames - 1].map((n) => Math.abs(vocals[n] - 0.4 * mono[n])),
  });
});
process.send('loaded');
