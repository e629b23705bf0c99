'use strict';
// Telemetry packets of a live play on the null device as the application reads them: the values of
// the controls it subscribed to, the revision of the records the audible block was rendered from,
// and what is kept while its JavaScript thread is busy.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const folder = fixtureFolder('tso-engine-live-telemetry');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=8',
  ['-ac', '2', '-c:a', 'pcm_s16le']);

// The f32 values of a packet's control-values section (kind 2), or none.
function controlValues(packet) {
  let offset = 112 + 16 * packet.readUInt32LE(84);
  for (let section = 0; section < packet.readUInt32LE(88); section += 1) {
    const kind = packet.readUInt32LE(offset);
    const length = packet.readUInt32LE(offset + 4);
    if (kind === 2) {
      const values = [];
      const count = packet.readUInt32LE(offset + 12);
      for (let i = 0; i < count; i += 1) values.push(packet.readFloatLE(offset + 16 + 4 * i));
      return values;
    }
    offset += 8 + length;
  }
  return undefined;
}

const isHeard = (packet) => (packet.readUInt32LE(48) & 1) !== 0;

// A null-device engine playing a 16-beat track at revision 1, with its events and packets.
async function playingEngine(subscription) {
  const events = [];
  const packets = [];
  const engine = addon.createEngine({ device: { null: true, idleStopSeconds: 0 } },
    (text) => events.push(JSON.parse(text)), (buffer) => packets.push(Buffer.from(buffer)));
  const until = async (predicate, what) => {
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      if (predicate()) return;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error(`${what}: ${JSON.stringify(events.map((event) => event.type))}`);
  };
  const mix = new MixRecords();
  mix.addAudio('a0', tone, { beats: 16 });
  const track = mix.addMixTrack('m0', 'a0', { endCue: 15 });
  engine.post(hello);
  engine.post(mix.loadProject(1, 1));
  engine.post(JSON.stringify({ type: 'subscribeTelemetry', ...subscription }));
  engine.post(JSON.stringify({ type: 'play' }));
  await until(() => events.some((event) => event.type === 'playHeard'), 'no heard play');
  const post = (message) => engine.post(JSON.stringify(message));
  return { engine, events, packets, until, post, track };
}

test('subscribed controls carry the live value of the engine, an unknown one NaN', async () => {
  const session = await playingEngine({ id: 4294967303, controls: [{ lane: 0, control: 'volume' },
    { lane: 0, control: 'no such control' }] });
  session.post({ type: 'override', lane: 0, control: 'volume', value: 0.5 });
  const overridden = () => session.packets.filter((packet) => controlValues(packet)[0] === 0.5);
  await session.until(() => overridden().length >= 3, 'no packet with the override');
  session.engine.close();
  for (const packet of session.packets) {
    const values = controlValues(packet);
    assert.strictEqual(values.length, 2);
    assert.ok(Number.isNaN(values[1]));
  }
  // The section names the subscription by the low 32 bits of its id.
  const first = overridden()[0];
  const section = 112 + 16 * first.readUInt32LE(84);
  assert.strictEqual(first.readUInt32LE(section + 8), 7);
});

test('after an edit the packets of heard blocks name the revision they were rendered from', async () => {
  const session = await playingEngine({ id: 1 });
  await session.until(() => session.packets.filter(isHeard).length >= 3, 'no heard packets');
  assert.ok(session.packets.every((packet) => packet.readUInt32LE(56) === 1));
  session.track.mixBpm = 125;
  session.post({ type: 'applyRecords', epoch: 1, baseRev: 1, rev: 2,
    upserts: [{ table: 'mixData', key: 'm0', record: session.track }], removes: [] });
  const atRevision = (rev) => session.packets.filter((packet) => isHeard(packet) && packet.readUInt32LE(56) === rev);
  await session.until(() => atRevision(2).length >= 3, 'no packet at revision 2');
  session.engine.close();
  const revisions = session.packets.filter(isHeard).map((packet) => packet.readUInt32LE(56));
  // Blocks of the old records may still be heard after the answer, never after the new ones.
  const firstNew = revisions.indexOf(2);
  assert.ok(revisions.slice(firstNew).every((rev) => rev === 2), revisions.join(' '));
  assert.ok(session.events.some((event) => event.type === 'recordsApplied' && event.rev === 2));
});

test('while the JavaScript thread is busy two packets are kept and the rest are dropped', async () => {
  const session = await playingEngine({ id: 2 });
  await session.until(() => session.packets.length >= 5, 'no packets');
  const before = session.packets.length;
  const busyUntil = Date.now() + 1000;
  while (Date.now() < busyUntil) { /* the thread takes no delivery meanwhile */ }
  assert.strictEqual(session.packets.length, before);
  await session.until(() => session.packets.length >= before + 3, 'no packets after the busy second');
  session.engine.close();
  const sequences = session.packets.slice(before, before + 3).map((packet) => packet.readUInt32LE(4));
  // The two kept follow each other; about 20 built during the busy second were dropped.
  assert.strictEqual(sequences[1], sequences[0] + 1, sequences.join(' '));
  assert.ok(sequences[2] - sequences[1] >= 5, sequences.join(' '));
});
