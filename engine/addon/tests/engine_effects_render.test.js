'use strict';
// Mixes rendered through tso_audio_engine.node with the effects library loaded, as the application
// sends them: decoded with ffmpeg and measured against the tracks' own levels. With the library the
// production limiter runs on the master, and its input gain is the only change a mix without effect
// records gets (the project's own value, -2 dB when it names none); a TSO FX multi-effect sounds while
// a track effect switches it on, and a session without plug-ins says nothing of the plug-in host.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const library = path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so');
const folder = fixtureFolder('tso-engine-effects-render');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const rate = 44100;
const beatSeconds = 0.5;

function decode(file) {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'f32le', '-ac', '2',
    '-ar', String(rate), '-'], { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// The level in dB of the left channel of interleaved stereo samples over [from, to) seconds.
function levelDb(samples, from, to) {
  let energy = 0;
  const first = Math.round(from * rate);
  const last = Math.round(to * rate);
  for (let frame = first; frame < last; frame += 1) energy += samples[2 * frame] ** 2;
  return 10 * Math.log10(energy / (last - first));
}

// A stereo float WAV of a sine.
function tone(name, hz, amplitude, seconds) {
  const expression = `${amplitude}*sin(2*PI*${hz}*t)`;
  return folder.generate(name, `aevalsrc=${expression}|${expression}:sample_rate=${rate}:duration=${seconds}`,
    ['-c:a', 'pcm_f32le']);
}

// A one-clip mix of a file at 120 bpm.
function oneClip(file, beats) {
  const mix = new MixRecords();
  mix.addAudio('a0', file, { beats });
  mix.addMixTrack('m0', 'a0', { endCue: beats - 1 });
  return mix;
}

// Renders the mix to a 32-bit WAV with an engine made with `options` and the render's own options;
// the decoded samples.
function render(mix, options, name, renderOptions = {}) {
  const output = folder.path(`${name}.wav`);
  return new Promise((resolve, reject) => {
    const engine = addon.createEngine(options, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') {
        engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1, options: renderOptions,
          output: { path: output, format: 'wav', bitDepth: 32 } }));
      }
      if (event.type === 'recordsRejected' || (event.type === 'error' && event.id === 'r')) reject(new Error(text));
      if (event.type === 'renderResult') {
        setImmediate(() => engine.close());
        if (event.status === 'done') resolve(decode(output));
        else reject(new Error(text));
      }
    });
    engine.post(hello);
    engine.post(mix.loadProject(1, 1));
  });
}

// Segments of one track: a tone of `hz` at `amplitude` for two seconds each.
const segments = [[60, 0.9], [1000, 0.3], [15000, 0.01], [440, 0.6]];

// The project names the production limiter's input gain, or names none when `gain` is undefined.
function withLimiterGain(mix, gain) {
  if (gain !== undefined) {
    mix.record('project', 'project').controlDefaults = [{ controlName: 'production_effects_limiter_gain', value: gain }];
  }
  return mix;
}

test('with the effects library and no effect records a mix changes only by the limiter\'s input gain', async () => {
  // The filter graph's commas are escaped.
  const expression = segments.map(([hz, amplitude], i) => `${amplitude}*sin(2*PI*${hz}*t)`
    + `*gte(t\\,${2 * i})*lt(t\\,${2 * i + 2})`).join('+');
  const file = folder.generate('levels.wav', `aevalsrc=${expression}|${expression}:sample_rate=${rate}:duration=9`,
    ['-c:a', 'pcm_f32le']);
  const withLibrary = { effects: { library, assets: folder.path('') } };
  // Without the library no limiter runs; with it the gain the project names, or -2 dB.
  const cases = [
    { name: 'without the library', options: {}, gain: undefined, change: 0 },
    { name: 'with the library and a gain of 0 dB', options: withLibrary, gain: 0, change: 0 },
    { name: 'with the library and no gain named', options: withLibrary, gain: undefined, change: -2 },
    { name: 'with the library and a gain of -6 dB', options: withLibrary, gain: -6, change: -6 },
    { name: 'with the library, without plug-ins and no gain named', options: withLibrary, gain: undefined, change: -2,
      renderOptions: { disableVst: true } },
  ];
  const renders = await Promise.all(cases.map(({ options, gain, renderOptions }, i) =>
    render(withLimiterGain(oneClip(file, 18), gain), options, `levels-${i}`, renderOptions)));
  segments.forEach(([hz, amplitude], i) => {
    // Away from the segments' edges: a sine's level is its amplitude over the square root of two.
    const [from, to] = [2 * i + 0.25, 2 * i + 1.75];
    const track = 20 * Math.log10(amplitude / Math.SQRT2);
    cases.forEach(({ name, change }, c) => {
      const measured = levelDb(renders[c], from, to);
      assert.ok(Math.abs(measured - (track + change)) < 0.02,
        `${hz} Hz at ${amplitude} ${name}: ${measured.toFixed(3)} dB, the track ${track.toFixed(3)} dB`);
    });
  });
});

// Plays the mix on the null device with an engine made with `options`; the heard beat and the larger
// channel peak of every heard block, as the telemetry reports them.
function livePlay(mix, options) {
  return new Promise((resolve, reject) => {
    const blocks = [];
    const engine = addon.createEngine({ device: { null: true }, ...options }, (text) => {
      const event = JSON.parse(text);
      if (event.type === 'recordsApplied') engine.post(JSON.stringify({ type: 'play' }));
      if (event.type === 'error') reject(new Error(text));
      if (event.type === 'stateChanged' && event.state === 'stopped') {
        setImmediate(() => engine.close());
        resolve(blocks);
      }
    }, (buffer) => {
      const packet = Buffer.from(buffer);
      if ((packet.readUInt32LE(48) & 1) === 0) return;
      blocks.push({ beat: packet.readDoubleLE(24), peak: Math.max(packet.readFloatLE(96), packet.readFloatLE(100)) });
    });
    engine.post(hello);
    engine.post(mix.loadProject(1, 1));
    engine.post(JSON.stringify({ type: 'subscribeTelemetry', id: 1 }));
  });
}

// The loudest peak of the heard blocks in [from, to) beats.
const loudest = (blocks, from = -Infinity, to = Infinity) =>
  Math.max(...blocks.filter(({ beat }) => beat >= from && beat < to).map(({ peak }) => peak));

test('a live play with the effects library changes only by the limiter\'s input gain', async () => {
  const file = tone('live.wav', 440, 0.5, 3);
  const withLibrary = { effects: { library, assets: folder.path('') } };
  const [plain, unity, unnamed] = (await Promise.all([
    livePlay(oneClip(file, 6), {}),
    livePlay(withLimiterGain(oneClip(file, 6), 0), withLibrary),
    livePlay(oneClip(file, 6), withLibrary)])).map((blocks) => loudest(blocks));
  assert.ok(Math.abs(plain - 0.5) < 0.01, `peak without the library ${plain}`);
  assert.ok(Math.abs(20 * Math.log10(unity / plain)) < 0.05, `peak with the library at 0 dB ${unity}, without ${plain}`);
  assert.ok(Math.abs(20 * Math.log10(unnamed / plain) + 2) < 0.05,
    `peak with the library and no gain named ${unnamed}, without ${plain}`);
});

// Effects assets with TSO FX presets that take 12 dB off, one through a trim module and one through
// the rack's output; the folder itself is the multi-effect library's path.
function tsoFxAssets() {
  const presets = folder.path(path.join('assets', 'presets', 'TSO FX'));
  fs.mkdirSync(presets, { recursive: true });
  const preset = (rack) => JSON.stringify({
    format: 'tsofx.preset', formatVersion: 1, id: 'quiet', name: 'Quiet', rack,
  });
  fs.writeFileSync(path.join(presets, 'trim.tsofx.json'),
    preset({ chain: [{ id: 'trim', type: 'tso.trim', params: { level: -12 } }] }));
  fs.writeFileSync(path.join(presets, 'output.tsofx.json'),
    preset({ outputDb: -12, chain: [{ id: 'pass', type: 'tso.trim', params: { level: 0 } }] }));
  return folder.path('assets');
}

test('a TSO FX multi-effect on a lane sounds while a track effect whose effectType is its id runs', async () => {
  const assets = tsoFxAssets();
  const file = tone('fx.wav', 440, 0.5, 16);
  const cases = [
    { preset: 'trim.tsofx.json', step: [8, 24] },
    { preset: 'output.tsofx.json', step: [4, 12] },
    // Loaded on the lane but switched on by nothing: the lane plays as it is.
    { preset: 'trim.tsofx.json', step: null },
  ];
  const renders = await Promise.all(cases.map(({ preset, step }, i) => {
    // At a limiter gain of 0 dB the multi-effect's step is the mix's only change of level.
    const mix = withLimiterGain(oneClip(file, 32), 0);
    // Its id is what the controls and track effects name it by, its name is the preset's file.
    mix.record('project', 'project').multiEffectList = [
      { id: 'fx1', name: preset, enabled: true, channelList: [{ channelNr: 0, instanceId: 'fx1-0' }] },
    ];
    if (step) {
      mix.addTrackEffect('fx-on', 'm0', { effectOffset: step[0], duration: step[1] - step[0], effectType: 'fx1' });
    }
    return render(mix, { effects: { library, assets } }, `fx-${i}`);
  }));
  const full = 20 * Math.log10(0.5 / Math.SQRT2);
  cases.forEach(({ preset, step }, i) => {
    // Each beat's level, half a beat clear of the step's edges, where the rack fades in and out.
    for (let beat = 1; beat < 30; beat += 1) {
      const on = step !== null && beat >= step[0] && beat < step[1];
      if (step !== null && (Math.abs(beat - step[0]) < 1 || Math.abs(beat + 1 - step[1]) < 1)) continue;
      const measured = levelDb(renders[i], beat * beatSeconds, (beat + 1) * beatSeconds);
      const expected = full - (on ? 12 : 0);
      assert.ok(Math.abs(measured - expected) < 0.1,
        `${preset}, step ${step}: beat ${beat} at ${measured.toFixed(2)} dB, expected ${expected.toFixed(2)} dB`);
    }
  });
});

test('a live play sounds the TSO FX multi-effect while its track effect runs', async () => {
  const assets = tsoFxAssets();
  const mix = withLimiterGain(oneClip(tone('live-fx.wav', 440, 0.5, 8), 16), 0);
  mix.record('project', 'project').multiEffectList = [
    { id: 'fx1', name: 'trim.tsofx.json', enabled: true, channelList: [{ channelNr: 0, instanceId: 'fx1-0' }] },
  ];
  mix.addTrackEffect('fx-on', 'm0', { effectOffset: 4, duration: 8, effectType: 'fx1' });
  const heard = await livePlay(mix, { effects: { library, assets } });
  const levels = [[1, 3], [5, 11], [13, 15]].map(([from, to]) => 20 * Math.log10(loudest(heard, from, to) / 0.5));
  // Before, during and after the step, clear of its edges.
  assert.ok(Math.abs(levels[0]) < 0.1 && Math.abs(levels[1] + 12) < 0.1 && Math.abs(levels[2]) < 0.1,
    `peaks at ${levels.map((level) => level.toFixed(2))} dB`);
});

// Runs an engine with the effects library in a child process whose plug-in host cannot start, until
// the live effects are set up for the project; its standard error.
function liveSetUpStderr(project) {
  const child = `
const path = require('node:path');
const { MixRecords } = require(process.env.MIX_RECORDS);
const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const mix = new MixRecords();
mix.addAudio('a0', process.env.TRACK, { beats: 6 });
mix.addMixTrack('m0', 'a0', { endCue: 5 });
Object.assign(mix.record('project', 'project'), JSON.parse(process.env.PROJECT));
const engine = addon.createEngine({ effects: { library: process.env.LIBRARY, assets: process.env.HOME } }, (text) => {
  const event = JSON.parse(text);
  if (event.type === 'recordsApplied') engine.post(JSON.stringify({ type: 'play' }));
  if (event.type === 'stateChanged' && event.state === 'playing') engine.close();
});
engine.post(${JSON.stringify(hello)});
engine.post(mix.loadProject(1, 1));
`;
  const home = fs.mkdtempSync(folder.path('home-'));
  const env = { ...process.env, HOME: home, LIBRARY: library, PROJECT: JSON.stringify(project),
    MIX_RECORDS: require.resolve('../../../testing/node-fixtures/mix_records.js'),
    TRACK: tone('short.wav', 440, 0.5, 3) };
  delete env.TSO_PLUGIN_HOST_PATH;
  const run = spawnSync(process.execPath, ['-e', child], { env, encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(run.status, 0, run.stderr.slice(-2000));
  return run.stderr;
}

test('the plugin host\'s failed start is said once a plug-in is asked for, as a warning', () => {
  const line = 'the plugin host did not start, so no third-party plugin loads';
  const without = liveSetUpStderr({});
  assert.ok(without.includes('live effects: a full set-up'), without);
  assert.ok(!without.includes(line), without);
  const gain = (instanceId) => ({ vstId: instanceId, name: 'TsoGain', pluginType: 'vst',
    channelList: [{ channelNr: 0, instanceId }] });
  const withPlugins = liveSetUpStderr({ vstListEffects: [gain('gain-a'), gain('gain-b')] });
  const said = withPlugins.split('\n').filter((text) => text.includes(line));
  assert.strictEqual(said.length, 1, withPlugins);
  assert.match(said[0], /^\[audio-engine\] warning: /);
});
