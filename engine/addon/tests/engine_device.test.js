'use strict';
// An engine made with the null audio device, as the application makes one for headless playback:
// what it says it can do, its device list and its refusal to choose a device.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });

function engineWithEvents(options) {
  const events = [];
  const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)));
  const next = async (count) => {
    const deadline = Date.now() + 5000;
    while (events.length < count && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
    return events.slice(0, count);
  };
  return { engine, next };
}

test('a null device engine lists no devices and has none to choose', async () => {
  const { engine, next } = engineWithEvents({ device: { null: true, idleStopSeconds: 0 } });
  engine.post(hello);
  engine.post(JSON.stringify({ type: 'listDevices' }));
  engine.post(JSON.stringify({ type: 'setOutputDevice', deviceName: 'Speakers', deviceType: 'ALSA' }));
  engine.post(JSON.stringify({ type: 'outputVolume', value: 0.25 }));
  engine.post(JSON.stringify({ type: 'mute', lane: 64, muted: true }));
  const events = await next(4);
  engine.close();
  assert.ok(events[0].capabilities.includes('transport.device'));
  assert.ok(!events[0].capabilities.includes('transport.headless'));
  assert.deepStrictEqual(events[1], { type: 'devices', outputs: [], current: null });
  assert.deepStrictEqual(events[2], {
    type: 'error', code: 'unsupported', message: 'there is no audio device to choose', request: 'setOutputDevice',
  });
  // The volume is not answered; the next reply is the mute's.
  assert.strictEqual(events[3].message, 'lane 64 is not a synth channel');
});

test('engines with and without a null device close while others keep running', async () => {
  const engines = [{ device: { null: true } }, {}, { device: { null: true, idleStopSeconds: 0.05 } }]
    .map((options) => engineWithEvents(options));
  for (const { engine } of engines) engine.post(hello);
  await Promise.all(engines.map(({ next }) => next(1)));
  engines[1].engine.close();
  engines[0].engine.post(JSON.stringify({ type: 'listDevices' }));
  assert.deepStrictEqual((await engines[0].next(2))[1], { type: 'devices', outputs: [], current: null });
  await new Promise((resolve) => setTimeout(resolve, 150));
  engines[0].engine.close();
  engines[2].engine.close();
});

// In a process of its own whose HOME names an ALSA null output, so that the effects library's device
// opens without sound hardware: the child prints every event as a line of JSON.
const { runWithAlsaNullOutput } = require('../../../testing/node-fixtures/alsa_null_output.js');

const deviceChild = `
const path = require('node:path');
const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const events = [];
const engine = addon.createEngine({
  messageThread: 'caller',
  effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.HOME },
  device: { output: 'Tso null output', idleStopSeconds: 0 },
}, (text) => {
  events.push(JSON.parse(text));
  if (events.filter((event) => event.type === 'devices').length === 2) {
    engine.close();
    console.log(JSON.stringify(events));
  }
});
engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
engine.post(JSON.stringify({ type: 'listDevices' }));
engine.post(JSON.stringify({ type: 'setOutputDevice', deviceName: 'Tso null output', deviceType: 'ALSA' }));
engine.post(JSON.stringify({ type: 'listDevices' }));
`;

test('the effects library\'s device lists its outputs and switches to the one asked for', () => {
  const events = runWithAlsaNullOutput(deviceChild);
  const ready = events.find((event) => event.type === 'ready');
  assert.ok(ready.capabilities.includes('transport.device'));
  const lists = events.filter((event) => event.type === 'devices');
  for (const list of lists) {
    assert.ok(list.outputs.some((output) => output.deviceName === 'Tso null output'), JSON.stringify(list));
    assert.strictEqual(list.current.deviceName, 'Tso null output');
  }
  // The switch closes the device and opens it again.
  const deviceEvents = events.filter((event) => event.type === 'deviceEvent').map((event) => event.event);
  assert.deepStrictEqual(deviceEvents.slice(-2), ['stopped', 'started']);
  const started = events.filter((event) => event.event === 'started').pop();
  assert.strictEqual(started.sampleRate, 44100);
  assert.ok(started.bufferSize > 0 && started.outputLatency > 0, JSON.stringify(started));
  assert.ok(!events.some((event) => event.type === 'error'), JSON.stringify(events));
});
