'use strict';
// The plug-in host and editor methods of class Fxrack: argument checks, the status of an instance
// without a host, and the real host program with TsoGain: its start, a requested restart and a
// kill -9, whose events reach JavaScript only while handleEvents pumps the message thread, and three
// kills in a row, after which the plug-ins of other makers are bypassed and loads refused; events
// waiting for an instance that is collected meanwhile (a child process) reach nobody.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { fxrack, home, logText, waitForLog, pumpUntil } = require('./fxrack_fixture');

const { Fxrack } = fxrack;
const hostProgram = path.join(process.env.TSO_OUT_DIR, 'Tessaro Plugin Host');
const someId = '0f8fad5b-d9cb-469f-a165-70867728950e';

function throwsWith(call, message) {
  assert.throws(call, (error) => error instanceof TypeError && error.message === message, message);
}

test('a new instance reports no host and its methods check their arguments', async () => {
  delete process.env.TSO_PLUGIN_HOST_PATH;
  const rack = new Fxrack();
  assert.deepStrictEqual(Object.entries(rack.getPluginHostStatus()), [
    ['state', 'stopped'], ['epoch', 0], ['pid', 0], ['crashes', 0], ['workgroupRequestsServed', 0],
    ['offlineDryBlocks', 0], ['workgroupJoins', 0], ['liveLateBlocks', 0], ['liveHelperDryBlocks', 0],
    ['liveNoFreeCellBlocks', 0], ['longestCatchUpWaitMs', 0], ['lastRestartKind', 'none'], ['lastRestartReason', ''],
    ['lastRestartUnixMs', 0],
  ]);
  assert.strictEqual(rack.restartPluginHost(), false);
  const unset = 'No plugin host path given, and the environment variable TSO_PLUGIN_HOST_PATH is not set';
  assert.strictEqual(rack.startPluginHost(), unset);
  assert.strictEqual(rack.startPluginHost(42), unset);
  assert.strictEqual(rack.startPluginHost('no-such-host'),
    `The plugin host executable was not found: ${path.join(process.cwd(), 'no-such-host')}`);
  assert.strictEqual(rack.getPluginHostStatus().state, 'stopped');

  const typeText = (index, type) => `Wrong argument type received for argument index ${index}, expected type ${type}`;
  const cases = [
    [() => rack.setPluginGuiVisibility(0), 'Wrong number of arguments, expected 2'],
    [() => rack.setPluginGuiVisibility('0', someId), typeText(0, 'Number')],
    [() => rack.getPluginGuiVisibility(0, 5), typeText(1, 'String')],
    [() => rack.togglePluginGuiVisibility(0), 'Wrong number of arguments, expected 2'],
    [() => rack.restorePluginGuiVisibility(), 'Wrong number of arguments, expected 1'],
    [() => rack.restorePluginGuiVisibility(true), typeText(0, 'Number')],
    [() => rack.setPluginEditorsHidden(1), typeText(0, 'Boolean')],
    [() => rack.supplyPluginHostEventCallback('x'), typeText(0, 'Function')],
    [() => rack.supplyPluginHostEventCallback(), 'Wrong number of arguments, expected 1'],
  ];
  for (const [call, message] of cases) throwsWith(call, message);
  // restorePluginGuiVisibility writes no INFO entry line; setPluginGuiVisibility does, first.
  assert.ok(await waitForLog('Wrong number of arguments, expected 1'));
  const log = logText();
  assert.ok(/NapiFxrack::setPluginGuiVisibility[^\n]*\n(?:[^\n]*\n)*?[^\n]*Wrong number of arguments, expected 2/.test(log));
  assert.ok(!/NapiFxrack::restorePluginGuiVisibility/.test(log.split('\n').filter((line) => !line.includes('Wrong')).join('\n')));

  // Without plug-ins every editor call answers or does nothing.
  const unknown = rack.getPluginGuiVisibility(0, someId);
  assert.notStrictEqual(unknown.errorMessage, '');
  assert.ok(!('visibility' in unknown));
  assert.notStrictEqual(rack.togglePluginGuiVisibility(0, someId).errorMessage, '');
  assert.strictEqual(typeof rack.setPluginGuiVisibility(0, someId, true).errorMessage, 'string');
  assert.strictEqual(rack.hideAllPluginGuis(), undefined);
  assert.strictEqual(rack.restorePluginGuiVisibility(0), undefined);
  assert.strictEqual(rack.bringPluginEditorsToFront(), undefined);
  assert.strictEqual(rack.setPluginEditorsHidden(true), undefined);
  assert.strictEqual(rack.setPluginEditorsHidden(false), undefined);
});

test('the real host starts once, restarts on request and recovers from kill -9', async () => {
  // TsoGain in the plug-in list, found by name.
  const vst3 = path.join(home, '.vst3');
  fs.mkdirSync(vst3, { recursive: true });
  fs.symlinkSync(path.join(process.env.TSO_TEST_DIR, 'vst3', 'TsoGain.vst3'), path.join(vst3, 'TsoGain.vst3'));
  fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
  assert.strictEqual(fxrack.startPluginScan(true, () => {}).finished, true);

  const rack = new Fxrack();
  const events = [];
  // An event function that throws is logged and does not stop later deliveries.
  rack.supplyPluginHostEventCallback(() => { throw new Error('not now'); });
  process.env.TSO_PLUGIN_HOST_PATH = hostProgram;
  assert.strictEqual(rack.startPluginHost(), '');
  assert.strictEqual(rack.startPluginHost('/nowhere/host'), '');
  const loaded = rack.loadPlugin(0, 'TsoGain', 'VST3');
  // Once seen under heavy load: "Could not reach out of process plugin host"; the log's end says why.
  assert.strictEqual(loaded.errorMessage, '', logText().split('\n').slice(-40).join('\n'));
  const running = rack.getPluginHostStatus();
  assert.ok(['running', 'idle'].includes(running.state), running.state);
  assert.ok(running.pid > 0 && running.epoch >= 1);

  assert.strictEqual(rack.restartPluginHost(), true);
  assert.ok(await pumpUntil(() => logText().includes('NAPI error in plugin host event callback: not now'), 10000));
  rack.supplyPluginHostEventCallback((event) => events.push(event));
  assert.ok(await pumpUntil(() => events.some((event) => event.type === 'recovered')
    || rack.getPluginHostStatus().lastRestartKind === 'restart', 10000));
  assert.ok(await pumpUntil(() => rack.getPluginHostStatus().state === 'running', 10000));
  // The host runs before its lanes are back; the restart ends with its "recovered" event, logged
  // right after it is raised. Taken in here, it cannot pass for the recovery from the kill below.
  assert.ok(await pumpUntil(() => logText().includes('Plugin host recovered in'), 10000));
  await pumpUntil(() => false, 50);
  const restarted = rack.getPluginHostStatus();
  assert.strictEqual(restarted.lastRestartKind, 'restart');
  assert.strictEqual(restarted.lastRestartReason, 'restart requested');
  assert.ok(restarted.epoch > running.epoch);
  assert.ok(!events.some((event) => event.type === 'crashed'), JSON.stringify(events));

  events.length = 0;
  process.kill(restarted.pid, 'SIGKILL');
  // Nothing reaches JavaScript until the message thread is pumped.
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepStrictEqual(events, []);
  assert.ok(await pumpUntil(() => events.some((event) => event.type === 'recovered'), 15000), JSON.stringify(events));
  assert.deepStrictEqual(events.map((event) => event.type).filter((type) => type !== 'bypassed').slice(0, 3),
    ['crashed', 'reloading', 'recovered']);
  const [crashed, , recovered] = events;
  assert.deepStrictEqual(Object.keys(crashed).slice(0, 5), ['type', 'pluginName', 'allPlugins', 'crashCount', 'reason']);
  assert.ok(crashed.crashCount >= 1 && crashed.reason.length > 0);
  // A whole-host event names no lane and no plug-in, not even as undefined.
  assert.ok(!('laneIndex' in crashed) && !('pluginId' in crashed) && !('durationMs' in crashed));
  assert.strictEqual(typeof recovered.durationMs, 'number');
  assert.ok(recovered.durationMs >= 0);
  const after = rack.getPluginHostStatus();
  assert.strictEqual(after.lastRestartKind, 'crash');
  assert.ok(after.crashes >= 1 && after.pid !== restarted.pid);
  assert.ok(await waitForLog('NAPI error in plugin host event callback: not now'));
});

test('three host crashes within the window bypass the plug-ins and refuse further loads', async () => {
  const link = path.join(home, '.vst3', 'TsoGain.vst3');
  if (!fs.existsSync(link)) {
    fs.mkdirSync(path.dirname(link), { recursive: true });
    fs.symlinkSync(path.join(process.env.TSO_TEST_DIR, 'vst3', 'TsoGain.vst3'), link);
    fxrack.setPluginScannerDirectory(path.join(home, 'scan'));
    assert.strictEqual(fxrack.startPluginScan(true, () => {}).finished, true);
  }
  const rack = new Fxrack();
  const events = [];
  rack.supplyPluginHostEventCallback((event) => events.push(event));
  assert.strictEqual(rack.startPluginHost(hostProgram), '');
  assert.strictEqual(rack.loadPlugin(0, 'TsoGain', 'VST3').errorMessage, '', logText().split('\n').slice(-40).join('\n'));

  for (let kill = 1; kill <= 2; ++kill) {
    assert.ok(await pumpUntil(() => rack.getPluginHostStatus().state === 'running', 15000));
    process.kill(rack.getPluginHostStatus().pid, 'SIGKILL');
    assert.ok(await pumpUntil(() => events.filter((event) => event.type === 'recovered').length === kill, 15000),
      JSON.stringify(events));
  }
  assert.ok(await pumpUntil(() => rack.getPluginHostStatus().state === 'running', 15000));
  process.kill(rack.getPluginHostStatus().pid, 'SIGKILL');
  assert.ok(await pumpUntil(() => events.some((event) => event.type === 'bypassed'), 15000), JSON.stringify(events));

  const bypassed = events.find((event) => event.type === 'bypassed');
  assert.strictEqual(bypassed.allPlugins, true);
  assert.strictEqual(bypassed.crashCount, 3);
  assert.ok(bypassed.reason.startsWith('3 plugin host crashes within 60 s'), bypassed.reason);
  assert.deepStrictEqual(events.filter((event) => event.type === 'crashed').map((event) => event.crashCount), [1, 2, 3]);
  const status = rack.getPluginHostStatus();
  assert.strictEqual(status.state, 'bypassed');
  assert.strictEqual(status.crashes, 3);
  const refused = rack.loadPlugin(1, 'TsoGain', 'VST3');
  assert.strictEqual(refused.errorMessage, 'Third-party plugins are bypassed: the plugin host crashed repeatedly');
  // The promise form is refused too, whether at once or through the message thread.
  let settled;
  rack.loadPluginAsync(2, 'TsoGain', 'VST3').then((value) => { settled = value; }, (reason) => { settled = reason; });
  assert.ok(await pumpUntil(() => settled !== undefined, 10000));
  assert.ok(JSON.stringify(settled).includes('Third-party plugins are bypassed: the plugin host crashed repeatedly'),
    JSON.stringify(settled));
});

test('host events waiting for an instance that was collected meanwhile reach nobody', () => {
  const child = path.join(__dirname, 'dropped_instance_child.js');
  const run = (mode) => spawnSync(process.execPath, ['--expose-gc', child, mode], { encoding: 'utf8', timeout: 60000 });
  const kept = run('keep');
  assert.strictEqual(kept.status, 0, kept.stderr.split('\n').slice(-20).join('\n'));
  assert.deepStrictEqual(JSON.parse(kept.stdout).slice(0, 1), ['crashed']);
  const dropped = run('drop');
  assert.strictEqual(dropped.status, 0, dropped.stderr.split('\n').slice(-20).join('\n'));
  assert.deepStrictEqual(JSON.parse(dropped.stdout), []);
});
