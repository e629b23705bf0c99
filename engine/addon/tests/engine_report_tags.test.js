'use strict';
// What an engine says about itself: the device keys every diagnostic report is tagged with, the
// streaming capability of an engine that serves stream requests, and the report of a device that
// does not open.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const os = require('node:os');
const { runWithAlsaNullOutput } = require('../../../testing/node-fixtures/alsa_null_output.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });

function engineWithEvents(options, onStreamRequest) {
  const events = [];
  const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)), undefined, onStreamRequest);
  const until = async (predicate) => {
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
      const found = events.find(predicate);
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error(`no such event among ${JSON.stringify(events.map((event) => event.type))}`);
  };
  return { engine, events, until };
}

const deviceKeys = ['device', 'deviceType', 'deviceName', 'deviceBluetooth', 'deviceSampleRate', 'deviceBuffer'];
const keysOf = (tags) => Object.fromEntries(deviceKeys.filter((key) => key in tags).map((key) => [key, tags[key]]));

test('reports of a null-device engine carry its device keys, reports of a headless one none', async () => {
  for (const [options, expected] of [
    [{ device: { null: true, idleStopSeconds: 0 }, reports: true },
      { device: 'null', deviceType: 'default', deviceBluetooth: false, deviceSampleRate: 44100, deviceBuffer: 512 }],
    [{ reports: true }, {}],
  ]) {
    const { engine, until } = engineWithEvents(options);
    engine.post(hello);
    engine.post(JSON.stringify({ type: 'decode', id: 'd', path: path.join(os.tmpdir(), 'no-such-file.wav'),
      sampleRate: 44100 }));
    const report = await until((event) => event.type === 'report' && event.kind === 'decodeFailed');
    engine.close();
    assert.deepStrictEqual(keysOf(report.tags), expected);
  }
});

test('an engine that serves stream requests itself announces Beatport streaming', async () => {
  for (const [onStreamRequest, announced] of [[() => {}, true], [undefined, false]]) {
    const { engine, until } = engineWithEvents({}, onStreamRequest);
    engine.post(hello);
    const ready = await until((event) => event.type === 'ready');
    engine.close();
    assert.strictEqual(ready.capabilities.includes('streaming.beatport'), announced);
    assert.strictEqual(ready.capabilities.indexOf('streaming.beatport'),
      announced ? ready.capabilities.length - 1 : -1);
  }
});

// On the effects library's device over an ALSA null output: the child prints every event as a line
// of JSON once the switch back to that output has started it again.
const deviceChild = `
const path = require('node:path');
const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const events = [];
const engine = addon.createEngine({
  messageThread: 'caller',
  reports: true,
  effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.HOME },
  device: { output: 'Tso null output', idleStopSeconds: 0 },
}, (text) => {
  events.push(JSON.parse(text));
  if (events.filter((event) => event.event === 'started').length === 2) {
    engine.close();
    console.log(JSON.stringify(events));
  }
});
const post = (message) => engine.post(JSON.stringify(message));
post({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
post({ type: 'setOutputDevice', deviceName: "Anna's AirPods", deviceType: 'ALSA' });
const again = setInterval(() => {
  if (events.some((event) => event.type === 'deviceEvent' && /did not open/.test(event.message || ''))) {
    clearInterval(again);
    post({ type: 'setOutputDevice', deviceName: 'Tso null output', deviceType: 'ALSA' });
  }
}, 10);
`;

test('a device that does not open is reported once, its own error during the switch kept as a breadcrumb', () => {
  const events = runWithAlsaNullOutput(deviceChild);
  const failure = events.find((event) => event.type === 'deviceEvent' && /did not open/.test(event.message || ''));
  assert.ok(failure, JSON.stringify(events));
  const reports = events.filter((event) => event.type === 'report');
  assert.strictEqual(reports.length, 1, JSON.stringify(reports.map((report) => report.message)));
  const [report] = reports;
  assert.strictEqual(report.kind, 'deviceError');
  assert.strictEqual(report.level, 'error');
  assert.strictEqual(report.message, failure.message);
  // The library's own error came while the session switched: a breadcrumb, not a second report.
  const deviceCrumbs = report.breadcrumbs.filter((crumb) => crumb.category === 'device');
  assert.strictEqual(deviceCrumbs.length, 1, JSON.stringify(report.breadcrumbs));
  assert.ok(failure.message.endsWith(deviceCrumbs[0].message), deviceCrumbs[0].message);
  // The device that did not open plays at no rate with no buffer.
  assert.deepStrictEqual({ ...keysOf(report.tags), deviceName: undefined }, {
    device: 'library', deviceType: 'ALSA', deviceName: undefined, deviceBluetooth: true, deviceSampleRate: 0,
    deviceBuffer: 0,
  });
  assert.match(report.tags.deviceName, /^[0-9a-f]{16}$/);
  assert.ok(!JSON.stringify(report.tags).includes('AirPods'));
});
