'use strict';
// Plug-in requests through the add-on with the real effects library, its plug-in host program and
// TsoGain: answers, the plug-in's state, the host's status and the session's refusals. The engine
// runs in a child process of its own, whose HOME and environment the library reads.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startDisplay } = require('../../../testing/node-fixtures/virtual_display.js');

const outDir = process.env.TSO_OUT_DIR;
const bundle = path.join(process.env.TSO_TEST_DIR, 'vst3', 'TsoGain.vst3');

// Posts each step's messages once the answers the step waits for have come; prints the events once
// the answers in UNTIL have come (the session answers in order, so nothing later is missed).
const child = `
const path = require('node:path');
const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const steps = JSON.parse(process.env.STEPS);
const events = [];
let step = 0;
const engine = addon.createEngine({
  messageThread: 'caller',
  effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.HOME },
}, (text) => {
  events.push(JSON.parse(text));
  advance();
});
function answered(id) { return events.some((event) => event.id === id); }
function fill(value, loadedId) { return JSON.parse(JSON.stringify(value).replaceAll('$loaded', loadedId)); }
function advance() {
  while (step < steps.length && steps[step].after.every(answered)) {
    const loaded = events.find((event) => event.type === 'pluginResult' && event.id === 'load');
    const loadedId = loaded && loaded.result.pluginId ? loaded.result.pluginId : '';
    for (const message of steps[step].post) engine.post(JSON.stringify(fill(message, loadedId)));
    step += 1;
  }
  if (step === steps.length && process.env.UNTIL.split(',').every(answered)) {
    engine.close();
    process.stdout.write('EVENTS' + JSON.stringify(events) + '\\n');
  }
}
advance();
setTimeout(() => { engine.close(); process.stdout.write('EVENTS' + JSON.stringify(events) + '\\n'); }, 40000).unref();
`;

function runSteps(steps, until, display = ':65001') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-plugins-'));
  fs.mkdirSync(path.join(home, 'presets', 'Empty'), { recursive: true });
  try {
    const run = spawnSync(process.execPath, ['-e', child], {
      env: {
        ...process.env,
        HOME: home,
        STEPS: JSON.stringify(steps),
        UNTIL: until.join(','),
        TSO_PLUGIN_HOST_PATH: path.join(outDir, 'Tessaro Plugin Host'),
        // Without a display of the test's own, one that cannot exist: the library must not reach
        // another test's X server.
        DISPLAY: display,
      },
      encoding: 'utf8',
      timeout: 60000,
      maxBuffer: 64 * 1024 * 1024,
    });
    assert.strictEqual(run.status, 0, run.stderr.slice(-2000));
    const line = run.stdout.split('\n').find((text) => text.startsWith('EVENTS'));
    assert.ok(line, `no events (status ${run.status}): ${run.stderr.slice(-2000)}`);
    return JSON.parse(line.slice('EVENTS'.length));
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const hello = { type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' };
const xml = '<?xml version="1.0" encoding="UTF-8"?>\n\n<PLUGIN name="TsoGain" format="VST3" category="" '
  + `manufacturer="" version="" file="${bundle}" uniqueId="0" isInstrument="0" numInputs="2" numOutputs="2"/>\n`;

function byId(events, id) {
  const found = events.filter((event) => event.id === id);
  assert.strictEqual(found.length, 1, `one answer for ${id}: ${JSON.stringify(found)}`);
  return found[0];
}

test('a TsoGain load answers with its id, and its state, parameters and the host answer after it', () => {
  const events = runSteps([
    { after: [], post: [hello] },
    {
      after: [],
      post: [
        { type: 'plugin', id: 'status', op: 'getPluginHostStatus' },
        { type: 'plugin', id: 'load', op: 'loadPlugin', channel: 3, pluginName: 'TsoGain', pluginFormat: 'VST3',
          pluginDescription: { xml } },
      ],
    },
    {
      after: ['load'],
      post: [
        { type: 'plugin', id: 'params', op: 'setParameters', channel: 3,
          parameterChanges: [{ pluginId: '$loaded', parameterId: 'gain', value: 0.25 }] },
        { type: 'plugin', id: 'enable', op: 'enablePluginProcessing', channel: 3, pluginId: '$loaded', enabled: true },
        { type: 'plugin', id: 'state', op: 'getPluginState', channel: 3, pluginId: '$loaded' },
        { type: 'plugin', id: 'noState', op: 'getPluginState', channel: 4, pluginId: 'nobody' },
        { type: 'plugin', id: 'unknownEditor', op: 'setPluginGuiVisibility', channel: 5, pluginId: 'nobody',
          visible: true },
        { type: 'plugin', id: 'lane', op: 'getPluginState', channel: 64, pluginId: 'x' },
        { type: 'plugin', id: 'restore', op: 'restorePluginGuiVisibility', channel: 3 },
        { type: 'plugin', id: 'loopcloud', op: 'openLoopcloudPlugin' },
        { type: 'plugin', id: 'status2', op: 'getPluginHostStatus' },
      ],
    },
  ], ['status2']);
  const status = byId(events, 'status');
  assert.strictEqual(status.type, 'pluginResult');
  assert.deepStrictEqual(Object.keys(status.result), ['crashes', 'epoch', 'offlineDryBlocks', 'pid', 'state']);
  assert.strictEqual(status.result.state, 'running');
  assert.ok(status.result.pid > 0);

  const load = byId(events, 'load');
  assert.strictEqual(load.type, 'pluginResult');
  assert.ok(!load.result.errorMessage, JSON.stringify(load.result));
  assert.match(load.result.pluginId, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);

  // The parameter-like operations answer nothing, also not with an error.
  assert.deepStrictEqual(events.filter((event) => event.id === 'params' || event.id === 'enable'), []);
  const state = byId(events, 'state');
  assert.strictEqual(state.type, 'pluginResult');
  assert.ok(state.result.data.length > 0);
  assert.strictEqual(state.result.errorMessage, undefined);
  assert.deepStrictEqual(byId(events, 'noState').result,
    { data: '', errorMessage: 'no state for plugin "nobody"' });
  assert.deepStrictEqual(byId(events, 'unknownEditor'), {
    type: 'error', code: 'internal', message: 'no plugin "nobody" on lane 5', request: 'plugin', id: 'unknownEditor',
  });
  assert.deepStrictEqual(byId(events, 'lane'), {
    type: 'error', code: 'badMessage', message: 'lane 64 is not a synth channel', request: 'plugin', id: 'lane',
  });
  assert.deepStrictEqual(byId(events, 'restore'), { type: 'pluginResult', id: 'restore', result: null });
  // The library's own answer object passes unchanged.
  assert.deepStrictEqual(byId(events, 'loopcloud').result, { errorMessage: 'Loopcloud plugin not found' });
  assert.strictEqual(byId(events, 'status2').result.pid, status.result.pid);
});

test('a TsoGain editor is shown, toggled and closed on a virtual display, and the process goes on', async () => {
  const { display, stop } = await startDisplay(700);
  let events;
  try {
    events = runSteps([
      { after: [], post: [hello] },
      {
        after: [],
        post: [{ type: 'plugin', id: 'load', op: 'loadPlugin', channel: 2, pluginName: 'TsoGain', pluginFormat: 'VST3',
          pluginDescription: { xml } }],
      },
      {
        after: ['load'],
        post: [
          { type: 'plugin', id: 'show', op: 'setPluginGuiVisibility', channel: 2, pluginId: '$loaded', visible: true },
          { type: 'plugin', id: 'toggle', op: 'togglePluginGuiVisibility', channel: 2, pluginId: '$loaded' },
          { type: 'plugin', id: 'showAgain', op: 'setPluginGuiVisibility', channel: 2, pluginId: '$loaded',
            visible: true },
          { type: 'plugin', id: 'hide', op: 'setPluginGuiVisibility', channel: 2, pluginId: '$loaded', visible: false },
          { type: 'plugin', id: 'front', op: 'bringPluginEditorsToFront' },
          { type: 'plugin', id: 'hidden', op: 'setPluginEditorsHidden', hidden: true },
          { type: 'plugin', id: 'hideAll', op: 'hideAllPluginGuis' },
          { type: 'plugin', id: 'status', op: 'getPluginHostStatus' },
        ],
      },
    ], ['status'], display);
  } finally {
    stop();
  }
  assert.ok(!byId(events, 'load').result.errorMessage, JSON.stringify(byId(events, 'load')));
  assert.deepStrictEqual(byId(events, 'show'), { type: 'pluginResult', id: 'show', result: true });
  assert.strictEqual(typeof byId(events, 'toggle').result, 'number');
  assert.deepStrictEqual(byId(events, 'showAgain').result, true);
  assert.deepStrictEqual(byId(events, 'hide').result, true);
  // Operations without an answer send nothing, also no error.
  assert.deepStrictEqual(events.filter((event) => ['front', 'hidden', 'hideAll'].includes(event.id)), []);
  assert.strictEqual(byId(events, 'status').result.state, 'running');
  assert.deepStrictEqual(events.filter((event) => event.type === 'error'), []);
});

test('without the effects library every plugin request answers unsupported', () => {
  const events = [];
  const addon = require(path.join(outDir, 'tso_audio_engine.node'));
  const engine = addon.createEngine({}, (text) => events.push(JSON.parse(text)));
  engine.post(JSON.stringify(hello));
  engine.post(JSON.stringify({ type: 'plugin', id: 'p', op: 'getPluginHostStatus' }));
  return new Promise((resolve) => {
    const poll = setInterval(() => {
      if (!events.some((event) => event.id === 'p')) return;
      clearInterval(poll);
      engine.close();
      assert.deepStrictEqual(byId(events, 'p'), {
        type: 'error', code: 'unsupported', message: 'plugins need the effects library', request: 'plugin', id: 'p',
      });
      resolve();
    }, 5);
  });
});
