'use strict';
// Renders a generated mix through tso_audio_engine: three synthesised tracks at three tempos sent as
// records, a crossfade and a bass swap between them, a tempo change into the last one, and the
// typical TSO FX multi-effect on the first lane through libfxrack_c.so, switched on by a track
// effect for 16 beats of the first track; once to a WAV and once to an MP3 file.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { MixRecords } = require('../testing/node-fixtures/mix_records.js');

const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'demo' });

// A chord with a kick on every beat, so that tempo and transitions can be heard.
function synthesise(file, bpm, seconds, [low, high]) {
  const beat = 60 / bpm;
  const kick = `0.6*sin(2*PI*55*t)*exp(-18*mod(t\\,${beat}))`;
  const chord = `0.2*sin(2*PI*${low}*t)+0.2*sin(2*PI*${high}*t)`;
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `aevalsrc=${kick}+${chord}|${kick}+${chord}:sample_rate=44100:duration=${seconds}`, '-c:a', 'pcm_s16le', file]);
  return file;
}

// The three tracks: tempo and chord of each.
const tracks = [[120, [220, 330]], [124, [247, 370]], [126, [196, 294]]];
const transitionBeats = 16;
// The TSO FX step: beats of the first track during which the multi-effect is switched on.
const tsoFxStep = { effectOffset: 16, duration: 16 };

function mixRecords(folder) {
  const mix = new MixRecords();
  tracks.forEach(([bpm, chord], i) => {
    const seconds = 40;
    const file = synthesise(path.join(folder, `track${i + 1}.wav`), bpm, seconds, chord);
    mix.addAudio(`audio${i}`, file, { bpm, beats: Math.floor((seconds * bpm) / 60) });
    // The last track plays faster than it was made: the mix's tempo changes into it.
    mix.addMixTrack(`track${i}`, `audio${i}`, { startCue: i === 0 ? 0 : 16, mixBpm: i === 2 ? 128 : -1 });
    if (i < 2) mix.addTransition(`fade${i}`, `track${i}`, transitionBeats, [i === 0 ? 'AE_CrossFade' : 'AE_Bass_Swap']);
  });
  // The multi-effect is loaded on lane 0 and sounds while a track effect whose effectType is its id
  // runs; its name is the preset's file name.
  mix.record('project', 'project').multiEffectList = [
    { id: 'fx1', name: 'typical.tsofx.json', enabled: true, channelList: [{ channelNr: 0, instanceId: 'fx1-0' }] },
  ];
  mix.addTrackEffect('fx-step', 'track0', { ...tsoFxStep, effectType: 'fx1' });
  return mix;
}

// Effects assets: the TSO FX preset, and the folder itself as the multi-effect library's path. The
// preset's "amount" control starts full: at 0 its trim is silent.
function effectsAssets(folder) {
  const assets = path.join(folder, 'assets');
  fs.mkdirSync(path.join(assets, 'presets', 'TSO FX'), { recursive: true });
  const preset = JSON.parse(fs.readFileSync(
    path.join(__dirname, '..', 'effects', 'presets', 'tests', 'fixtures', 'typical.tsofx.json'), 'utf8'));
  preset.controls.find((control) => control.id === 'amount').default = 1;
  fs.writeFileSync(path.join(assets, 'presets', 'TSO FX', 'typical.tsofx.json'), JSON.stringify(preset, null, 2));
  return assets;
}

function renderOnce(engine, state, id, output) {
  return new Promise((resolve, reject) => {
    state.waiters.set(id, { resolve, reject });
    engine.post(JSON.stringify({ type: 'render', id, mode: 'export', epoch: 1, rev: 1, output }));
  });
}

const formats = { wav: { bitDepth: 24 }, mp3: { bitrate: 320 } };

// Renders the mix into `folder` (a new temporary one by default) in each of `only` (WAV and MP3
// unless said), after `edit` changed the records when given; returns the files' paths by format.
async function renderMix(folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-demo-mix-')),
  { only = Object.keys(formats), edit = null } = {}) {
  const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
  const mix = mixRecords(folder);
  if (edit) edit(mix);
  const state = { waiters: new Map(), loaded: null, lastPercent: new Map() };
  const loaded = new Promise((resolve, reject) => { state.loaded = { resolve, reject }; });
  const engine = addon.createEngine({
    effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: effectsAssets(folder) },
  }, (text) => {
    const event = JSON.parse(text);
    if (event.type === 'recordsApplied') state.loaded.resolve();
    if (event.type === 'recordsRejected') state.loaded.reject(new Error(`records rejected: ${event.message}`));
    if (event.type === 'error') {
      const waiter = state.waiters.get(event.id);
      if (waiter) waiter.reject(new Error(`${event.code}: ${event.message}`));
    }
    if (event.type === 'renderProgress') {
      const percent = Math.floor((100 * event.beat) / event.beats / 10) * 10;
      if (percent !== state.lastPercent.get(event.id)) {
        state.lastPercent.set(event.id, percent);
        console.log(`demo: mix ${event.id}: beat ${event.beat} of ${event.beats} (${percent} %)`);
      }
    }
    if (event.type === 'renderResult') {
      const waiter = state.waiters.get(event.id);
      if (event.status === 'done') waiter.resolve(event);
      else waiter.reject(new Error(`render ${event.id} ${event.status}: ${event.error || ''}`));
    }
  });
  try {
    engine.post(hello);
    engine.post(mix.loadProject(1, 1));
    await loaded;
    const outputs = {};
    for (const format of only) {
      const file = path.join(folder, `demo-mix.${format}`);
      const result = await renderOnce(engine, state, format, { path: file, format, ...formats[format] });
      const seconds = (result.report.writtenFrames / result.report.sampleRate).toFixed(1);
      console.log(`demo: mix ${format}: ${seconds} s, ${result.output.bytes} bytes`);
      for (const line of result.report.diagnostics) console.log(`demo: mix ${format}: ${line}`);
      outputs[format] = result.output.path;
    }
    return outputs;
  } finally {
    engine.close();
  }
}

async function main() {
  const outputs = await renderMix();
  console.log(`demo: mix rendered to ${outputs.wav}`);
  console.log(`demo: mix rendered to ${outputs.mp3}`);
  return outputs;
}

module.exports = { main, renderMix, mixRecords, effectsAssets, tracks, transitionBeats, tsoFxStep };
