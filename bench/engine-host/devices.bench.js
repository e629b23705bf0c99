'use strict';
// 10,000 headless listDevices round trips through tso_audio_engine (post, answer on the JavaScript
// thread) against 10,000 empty thread-safe-function events from a thread of a peer add-on, in turns
// in the same run.
const path = require('node:path');
const { compare, printRatio } = require('../common/node_timing');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const peerAddon = require(path.join(process.env.TSO_TEST_DIR || path.join(process.env.TSO_OUT_DIR, '..', 'tests'),
  'tso_bench_empty_events.node'));
const count = 10000;

(async () => {
  let answered = 0;
  let done = null;
  // The null device, as the application makes an engine for headless playback.
  const engine = addon.createEngine({ device: { null: true, idleStopSeconds: 0 } }, (text) => {
    if (JSON.parse(text).type === 'devices' && ++answered === count) done();
  });
  engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'bench' }));
  const ours = () => new Promise((resolve) => {
    answered = 0;
    done = resolve;
    for (let i = 0; i < count; i++) engine.post(JSON.stringify({ type: 'listDevices' }));
  });
  const peer = () => new Promise((resolve) => {
    let events = 0;
    peerAddon.fire(count, () => { if (++events === count) resolve(); });
  });
  await ours();
  const { ours: trips, peer: empty, rounds } = await compare(5, ours, peer);
  engine.close();
  console.log(`${count} headless listDevices round trips, ${rounds} rounds: median ${trips.median.toFixed(1)} ms ` +
    `(worst ${trips.worst.toFixed(1)}); ${count} empty thread-safe-function events median ` +
    `${empty.median.toFixed(1)} ms (worst ${empty.worst.toFixed(1)})`);
  printRatio('listDevices round trips / empty thread-safe-function events', trips, empty);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
