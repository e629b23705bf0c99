'use strict';
// In 'caller' mode the engine's message-thread work runs on the application's JavaScript thread
// when the engine asks for a pump: what that thread runs for an engine with and without effects.
// Each pump is one callback of the engine's "tso-audio-engine js thread" function, which the
// runtime's async hooks see by that resource name.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const asyncHooks = require('node:async_hooks');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const memory = JSON.stringify({ type: 'memory', id: 'm' });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const resourceTypes = new Map();
let pumpTimes = [];
asyncHooks.createHook({
  init(asyncId, type) { resourceTypes.set(asyncId, type); },
  before(asyncId) {
    if (resourceTypes.get(asyncId) === 'tso-audio-engine js thread') pumpTimes.push(Date.now());
  },
}).enable();

// An engine in 'caller' mode whose events are counted.
function callerEngine(options) {
  const events = [];
  const engine = addon.createEngine({ messageThread: 'caller', ...options }, (text) => events.push(JSON.parse(text)));
  const answered = async (count) => {
    const deadline = Date.now() + 5000;
    while (events.length < count && Date.now() < deadline) await sleep(5);
    assert.ok(events.length >= count, JSON.stringify(events));
  };
  return { engine, answered };
}

test('without effects or a device no post asks for a pump', async () => {
  pumpTimes = [];
  const { engine, answered } = callerEngine({});
  engine.post(hello);
  await answered(1);
  for (let i = 0; i < 4; i += 1) {
    engine.post(memory);
    await answered(2 + i);
    await sleep(150);
  }
  engine.close();
  assert.deepStrictEqual(pumpTimes, []);
});

test('with effects a pump follows each post and one comes at least every 500 ms', async () => {
  const { engine, answered } = callerEngine({
    effects: { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: __dirname },
  });
  engine.post(hello);
  await answered(1);
  // Quiet: the schedule alone pumps.
  pumpTimes = [];
  await sleep(1800);
  const quiet = pumpTimes.length;
  // Right after a scheduled pump a post does not wait for the next one.
  await new Promise((resolve) => {
    const seen = pumpTimes.length;
    const poll = setInterval(() => {
      if (pumpTimes.length > seen) {
        clearInterval(poll);
        resolve();
      }
    }, 1);
  });
  const postedAt = Date.now();
  pumpTimes = [];
  engine.post(memory);
  await answered(2);
  while (pumpTimes.length === 0 && Date.now() - postedAt < 2000) await sleep(1);
  engine.close();
  assert.ok(quiet >= 3, `${quiet} pumps in 1.8 s`);
  assert.ok(pumpTimes[0] - postedAt < 250, `the post's pump came after ${pumpTimes[0] - postedAt} ms`);
});
