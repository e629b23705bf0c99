'use strict';
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fxrack, logText, waitForLog, pumpUntil, nullDevice } = require('./fxrack_fixture');

const { Playback } = fxrack;
const noop = () => {};
const constructorText =
  'Invalid arguments - expected (onDataNeeded: () => void, onStartedOrStopped: (bool) => void, ' +
  'onError: (string) => void, onDevicesChanged: () => void)';
const startText = 'Invalid arguments - expected ({ deviceType: string, inputDevice: string, outputDevice: string })';
const pushText = 'Invalid arguments - expected (Float32Array,Float32Array)';

function block(frames = 2048, value = 0) {
  return new Float32Array(frames).fill(value);
}

test('the constructor refuses anything but four functions', () => {
  const cases = [[], [noop, noop, noop], [1, noop, noop, noop], [noop, 'x', noop, noop], [noop, noop, {}, noop], [noop, noop, noop, null]];
  for (const args of cases) {
    assert.throws(() => new Playback(...args), { name: 'TypeError', message: constructorText }, String(args.length));
  }
  assert.throws(() => Playback.CreateNewItem(), { name: 'TypeError', message: constructorText });
  assert.throws(() => Playback(noop, noop, noop, noop), { name: 'TypeError', message: "Class constructors cannot be invoked without 'new'" });
});

test('methods are not enumerable and a stopped playback holds and takes nothing', () => {
  const playback = new Playback(noop, noop, noop, noop);
  assert.deepStrictEqual(Object.keys(Object.getPrototypeOf(playback)), []);
  assert.strictEqual(playback.numFramesNeeded(), 0);
  assert.strictEqual(playback.numFramesReady(), 0);
  assert.strictEqual(playback.pushAudio(block(), block()), false);
  assert.strictEqual(playback.numFramesReady(), 0);
  assert.strictEqual(playback.getMissedBufferCount(), 0);
  assert.strictEqual(playback.stop(), undefined);
});

test('start and pushAudio refuse wrong arguments, short arrays included', () => {
  const playback = new Playback(noop, noop, noop, noop);
  const badOptions = [[], [5], [{ deviceType: 'ALSA', inputDevice: '', outputDevice: 5 }], [{ deviceType: 'ALSA', outputDevice: '' }]];
  for (const args of badOptions) {
    assert.throws(() => playback.start(...args), { name: 'TypeError', message: startText }, JSON.stringify(args));
  }
  const badBlocks = [
    [block()],
    [new Float64Array(2048), block()],
    [block(), Array.from(block())],
    [block(2047), block()],
    [block(), block(0)],
    [block(), new Int32Array(2048)],
  ];
  for (const args of badBlocks) {
    assert.throws(() => playback.pushAudio(...args), { name: 'TypeError', message: pushText });
  }
});

test('a playback on the ALSA null device starts, takes pushed blocks, asks for more and stops', async () => {
  const events = [];
  let requests = 0;
  const playback = new Playback(
    () => { requests += 1; },
    (started) => events.push(started ? 'started' : 'stopped'),
    (text) => events.push(`error: ${text}`),
    noop,
  );
  const output = playback.getOutputDevices().find((device) => device.deviceName === nullDevice);
  assert.ok(output, 'the null PCM is listed');
  assert.deepStrictEqual(Object.keys(output), ['isDefault', 'deviceType', 'deviceName']);
  assert.strictEqual(output.deviceType, 'ALSA');

  assert.strictEqual(playback.start({ deviceType: 'ALSA', inputDevice: '', outputDevice: nullDevice }), undefined);
  assert.ok(await pumpUntil(() => events.length > 0));
  assert.deepStrictEqual(events, ['started']);
  assert.deepStrictEqual(playback.getCurrentOutputDevice(), { isDefault: false, deviceType: 'ALSA', deviceName: nullDevice });

  // Nothing pushed yet: the whole queue is needed, and it takes four blocks at once (the device
  // only ever makes more room).
  assert.strictEqual(playback.numFramesReady(), 0);
  assert.strictEqual(playback.numFramesNeeded(), 8192);
  for (let i = 0; i < 4; ++i) assert.strictEqual(playback.pushAudio(block(), block()), true, `block ${i}`);
  // The device may take a block between the two reads: reading the room first keeps the sum an
  // upper bound of what was ever queued.
  const room = playback.numFramesNeeded();
  assert.ok(playback.numFramesReady() + room <= 8192);
  // Answer each request with blocks while there is room for one.
  let pushed = 4;
  const answered = await pumpUntil(() => {
    while (playback.numFramesNeeded() >= 2048 && pushed < 12) {
      assert.strictEqual(playback.pushAudio(block(2048, 0.25), block(4096, -0.25)), true);
      pushed += 1;
    }
    return pushed >= 12 && requests >= 3;
  });
  assert.ok(answered, `pushed ${pushed}, requests ${requests}`);
  assert.ok(playback.numFramesReady() <= 8192);
  assert.ok(playback.getOutputLatencyInSeconds() >= 0);

  playback.stop();
  assert.ok(await pumpUntil(() => events.length > 1));
  assert.deepStrictEqual(events, ['started', 'stopped']);
  assert.strictEqual(playback.numFramesNeeded(), 0);
  assert.strictEqual(playback.pushAudio(block(), block()), false);
  assert.ok(await waitForLog('Sending audio to the playback device while paused!'));
});

test('a callback that throws is logged and leaves no exception pending', async () => {
  const playback = new Playback(
    () => { throw new Error('no audio here'); },
    noop,
    noop,
    noop,
  );
  playback.start({ deviceType: 'ALSA', inputDevice: '', outputDevice: nullDevice });
  // Pumping returns normally each time; the error is in the log.
  const logged = await pumpUntil(() => logText().includes('NAPI error in onDataNeeded callback: no audio here'));
  playback.stop();
  fxrack.handleEvents();
  assert.ok(logged);
});
