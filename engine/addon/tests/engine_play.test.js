'use strict';
// Live plays through tso_audio_engine.node without sound: headless (no device output) and on the
// null device, with their events in order and their telemetry packets.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-play');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=3',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

// An engine with a three-second track loaded and a telemetry subscription; `until` waits for an event.
async function playingEngine(options) {
  const events = [];
  const packets = [];
  const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)),
    (buffer) => packets.push(Buffer.from(buffer)));
  const until = async (predicate) => {
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      const found = events.find(predicate);
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error(`no such event among ${JSON.stringify(events.map((event) => event.type))}`);
  };
  const mix = new MixRecords();
  mix.addAudio('a0', tone, { beats: 6 });
  mix.addMixTrack('m0', 'a0', { endCue: 5 });
  engine.post(hello);
  engine.post(mix.loadProject(1, 1));
  engine.post(JSON.stringify({ type: 'subscribeTelemetry', id: 5 }));
  await until((event) => event.type === 'recordsApplied');
  return { engine, events, packets, until, post: (message) => engine.post(JSON.stringify(message)) };
}

const playEvents = (events) => events.filter((event) => ['stateChanged', 'ended', 'error'].includes(event.type))
  .map((event) => event.state || event.type);

for (const [name, options, packetBytes] of [['headless', {}, 400], ['null device', { device: { null: true } }, 432]]) {
  test(`a ${name} play runs to its end with its events in order and ${packetBytes}-byte packets`, async () => {
    const session = await playingEngine(options);
    session.post({ type: 'play' });
    await session.until((event) => event.type === 'stateChanged' && event.state === 'stopped');
    session.engine.close();
    assert.deepStrictEqual(playEvents(session.events), ['holding', 'playing', 'ended', 'stopped']);
    const types = session.events.map((event) => event.type);
    assert.ok(types.indexOf('latencyChanged') > types.indexOf('stateChanged'));
    assert.ok(types.indexOf('playHeard') > types.indexOf('latencyChanged'));
    const ended = session.events.find((event) => event.type === 'ended');
    assert.ok(ended.mixTime > 2 && ended.mixTime < 4, `ended at ${ended.mixTime}`);
    assert.ok(session.packets.length > 10, `${session.packets.length} packets`);
    // Once the render has timed its first window of blocks, packets carry its render-load section
    // (48 bytes) too, and keep it. On a busy machine that window can be timed before the first
    // packet goes out.
    const sizes = session.packets.map((packet) => packet.length);
    const allowed = (size, i) =>
      (size === packetBytes || size === packetBytes + 48) && (i === 0 || size >= sizes[i - 1]);
    assert.ok(sizes.every(allowed),
      `packet sizes ${[...new Set(sizes)]}`);
    // Packets the application's queue cannot take are dropped: the sequence only rises.
    const sequences = session.packets.map((packet) => packet.readUInt32LE(4));
    assert.ok(sequences[0] >= 1 && sequences.every((value, i) => i === 0 || value > sequences[i - 1]),
      sequences.join(' '));
    assert.ok(session.packets.every((packet) => packet.readUInt32LE(0) === 1 && packet.readUInt32LE(68) === 2048));
    const playing = session.packets.filter((packet) => packet.readUInt32LE(48) === 1);
    assert.ok(playing.length > 5, 'packets of heard blocks');
    // While the track plays the packets carry its tempo (past its last beat the mix has none).
    const tempo = playing[Math.floor(playing.length / 3)].readDoubleLE(32);
    assert.ok(Math.abs(tempo - 120) < 1, `tempo ${tempo}`);
  });
}

test('a pause stops the play without "ended", and the next play starts from the beat last heard', async () => {
  const session = await playingEngine({});
  session.post({ type: 'play', beat: 1.7 });
  await session.until((event) => event.type === 'stateChanged' && event.state === 'playing');
  // Past beat 3 (half a second a beat) before the pause.
  await new Promise((resolve) => setTimeout(resolve, 900));
  session.post({ type: 'pause' });
  await session.until((event) => event.type === 'stateChanged' && event.state === 'stopped');
  assert.deepStrictEqual(playEvents(session.events), ['holding', 'playing', 'stopped']);
  const heard = session.events.find((event) => event.type === 'playHeard');
  assert.ok(heard.beat >= 1 && heard.beat < 2, `first heard beat ${heard.beat}`);
  session.events.length = 0;
  session.post({ type: 'play' });
  const again = await session.until((event) => event.type === 'playHeard');
  session.engine.close();
  // The cue position is floored for the play's start: from beat 2 or later, not from 1 again.
  assert.ok(again.beat >= 2, `played again from ${again.beat}`);
});

test('a play and a seek are heard with the times, target and ring blocks the engine measured', async () => {
  const session = await playingEngine({});
  session.post({ type: 'play' });
  const played = await session.until((event) => event.type === 'playHeard');
  session.post({ type: 'seek', beat: 4 });
  const sought = await session.until((event) => event.type === 'seekHeard');
  session.post({ type: 'stop' });
  await session.until((event) => event.type === 'stateChanged' && event.state === 'stopped');
  session.engine.close();

  assert.ok(played.landedMs > 0, JSON.stringify(played));
  assert.ok(played.buildMs > 0 && played.buildMs < played.landedMs, JSON.stringify(played));
  assert.ok(played.aheadMs >= 0, JSON.stringify(played));
  assert.ok(played.landedMs <= played.latencyMs, 'the play was set up before it was heard');
  assert.strictEqual(played.ringBlocks, 0, 'the first block found the ring empty');
  assert.strictEqual(played.ringMs, 0);
  assert.ok(!('targetBeat' in played), 'a play has no target');

  assert.strictEqual(sought.targetBeat, 4);
  assert.ok(Math.abs(sought.beat - 4) < 1, `heard from beat ${sought.beat}`);
  assert.ok(sought.landedMs > 0 && sought.buildMs > 0, JSON.stringify(sought));
  assert.ok(Number.isInteger(sought.ringBlocks) && sought.ringBlocks >= 0 && sought.ringBlocks <= 8,
    JSON.stringify(sought));
  assert.ok(Math.abs(sought.ringMs - sought.ringBlocks * 2048 / 44100 * 1000) < 1e-6, JSON.stringify(sought));
});

test('a seek into a stretched track names the stretch it waited for, and how long', async () => {
  const events = [];
  const engine = addon.createEngine({}, (text) => events.push(JSON.parse(text)));
  // A loaded machine stretches slowly: the seek is heard late, but it is heard.
  const until = async (predicate) => {
    const deadline = Date.now() + 120000;
    while (Date.now() < deadline) {
      const found = events.find(predicate);
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error(`no such event among ${JSON.stringify(events.map((event) => event.type))}`);
  };
  // The first track plays at its own tempo; the second, at 128 bpm, is stretched, so a seek into it
  // waits for its stretch while the play goes on unstretched.
  const long = folder.generate('long.wav', 'sine=frequency=440:sample_rate=44100:duration=60',
    ['-ac', '2', '-c:a', 'pcm_s16le']);
  const mix = new MixRecords();
  mix.addAudio('a0', long, { beats: 120 });
  mix.addAudio('a1', long, { beats: 120 });
  mix.addMixTrack('m0', 'a0', { endCue: 119 });
  mix.addMixTrack('m1', 'a1', { endCue: 119, mixBpm: 128 });
  engine.post(hello);
  engine.post(mix.loadProject(1, 1));
  let played;
  let sought;
  try {
    await until((event) => event.type === 'recordsApplied');
    engine.post(JSON.stringify({ type: 'play' }));
    played = await until((event) => event.type === 'playHeard');
    engine.post(JSON.stringify({ type: 'seek', beat: 160 }));
    sought = await until((event) => event.type === 'seekHeard');
  } finally {
    engine.close();
  }
  assert.ok(!('waitedFor' in played), 'a play waits for no stage');
  assert.strictEqual(sought.waitedFor, 'stretch', JSON.stringify(sought));
  assert.ok(sought.waitedMs > 0 && sought.waitedMs <= sought.landedMs, JSON.stringify(sought));
});
