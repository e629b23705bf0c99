'use strict';
// An engine made with the null audio device, as the application makes one for headless playback:
// what it says it can do, its device list and its refusal to choose a device.
const test = require('node:test');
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
