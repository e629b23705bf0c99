'use strict';
// How a play's start and a seek came to be heard, as a headless play through tso_audio_engine.node
// reports them: the times the engine measured, the target of a seek and the ring blocks ahead of it.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-play-heard');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=12',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

test('a play and a seek are heard with the times, target and ring blocks the engine measured', async () => {
  const events = [];
  const engine = addon.createEngine({}, (text) => events.push(JSON.parse(text)));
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
  mix.addAudio('a0', tone, { beats: 24 });
  mix.addMixTrack('m0', 'a0', { endCue: 23 });
  engine.post(hello);
  engine.post(mix.loadProject(1, 1));
  await until((event) => event.type === 'recordsApplied');
  engine.post(JSON.stringify({ type: 'play' }));
  const played = await until((event) => event.type === 'playHeard');
  engine.post(JSON.stringify({ type: 'seek', beat: 16 }));
  const sought = await until((event) => event.type === 'seekHeard');
  engine.post(JSON.stringify({ type: 'stop' }));
  await until((event) => event.type === 'stateChanged' && event.state === 'stopped');
  engine.close();

  assert.ok(played.landedMs > 0, JSON.stringify(played));
  assert.ok(played.buildMs > 0 && played.buildMs < played.landedMs, JSON.stringify(played));
  assert.ok(played.aheadMs >= 0, JSON.stringify(played));
  assert.ok(played.landedMs <= played.latencyMs, 'the play was set up before it was heard');
  assert.strictEqual(played.ringBlocks, 0, 'the first block found the ring empty');
  assert.strictEqual(played.ringMs, 0);
  assert.ok(!('targetBeat' in played), 'a play has no target');

  assert.strictEqual(sought.targetBeat, 16);
  assert.ok(Math.abs(sought.beat - 16) < 1, `heard from beat ${sought.beat}`);
  assert.ok(sought.landedMs > 0 && sought.buildMs > 0, JSON.stringify(sought));
  assert.ok(Number.isInteger(sought.ringBlocks) && sought.ringBlocks >= 0 && sought.ringBlocks <= 8,
    JSON.stringify(sought));
  assert.ok(Math.abs(sought.ringMs - sought.ringBlocks * 2048 / 44100 * 1000) < 1e-6, JSON.stringify(sought));
});
