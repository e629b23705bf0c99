'use strict';
// Runs a generated block of audio through a lane of fxrack with the typical TSO FX preset switched
// on, and prints the level of the block before and after.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const frames = 2048;

function level(channels) {
  let energy = 0;
  let peak = 0;
  for (const channel of channels) {
    for (const sample of channel) {
      energy += sample * sample;
      peak = Math.max(peak, Math.abs(sample));
    }
  }
  const rms = Math.sqrt(energy / (channels.length * channels[0].length));
  const db = (value) => (value > 0 ? (20 * Math.log10(value)).toFixed(1) : '-inf');
  return `RMS ${db(rms)} dBFS, peak ${db(peak)} dBFS`;
}

async function main() {
  const fxrack = require(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'));
  const presetFile = path.join(__dirname, '..', 'effects', 'presets', 'tests', 'fixtures', 'typical.tsofx.json');
  const bytes = fs.readFileSync(presetFile);
  // A folder as the multi-effect path gives new lanes the library's own TSO FX module.
  const assets = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-demo-fx-'));
  try {
    fxrack.setMultiEffect(assets);
    const rack = new fxrack.Fxrack();
    const id = rack.loadMultiEffect(0, bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    if (!id) throw new Error('the TSO FX preset did not load');
    // Switched on, with its "amount" control (macro 0) full: at 0 the preset's trim is silent.
    rack.setMultiEffectParameters(0, id, { 0: 1, 8: 1 });
    // A 220/330 Hz chord at -6 dBFS; the lane runs a few blocks so that its smoothing settles.
    let input;
    let output;
    let result;
    for (let block = 0; block < 8; block += 1) {
      const channels = [220, 330].map((frequency) => Float32Array.from({ length: frames },
        (_, i) => 0.5 * Math.sin((2 * Math.PI * frequency * (block * frames + i)) / 44100)));
      input = channels.map((channel) => Float32Array.from(channel));
      const time = block * frames;
      result = rack.processAudio(0, channels[0], channels[1],
        { bpm: 124, timeInSamples: time, beatPosition: (time / 44100) * (124 / 60), trackLoudness: 0, trackUuid: 0 });
      output = channels;
    }
    console.log(`demo: fxrack lane 0 with the typical TSO FX preset (instance ${id}): block in ${level(input)}, ` +
      `out ${level(output)} (limiter output ${result.limiterOutputGain.toFixed(1)} dB)`);
  } finally {
    fs.rmSync(assets, { recursive: true, force: true });
  }
}

module.exports = { main };
