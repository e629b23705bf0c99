'use strict';
// A live play on the null device whose position and records keep changing, through
// tso_audio_engine.node as the application drives it: for a minute, every 250 ms a seek (a few one
// beat on, whose new segment takes the playing stretchers over, then one into another track), every
// 290 ms a records change (a tempo change, a transition removed or added, the multi-effect list
// emptied or grown, a track effect removed or added, a mix track removed or added back, in turn) and
// overrides at 50 Hz; then stop and close. Segments end in every order while the feeds of the later
// ones still borrow the stretchers of the earlier ones and the records changes replan them. Each play
// runs in a node process of its own, which must end by itself with its report: neither a signal nor a
// hang, no error event, the play stopped.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { startEngineChild } = require('../../../testing/node-fixtures/engine_child.js');
const { effectsAssets } = require('./render_thread_mix.js');

const folder = fixtureFolder('tso-live-play-changes');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=100',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const assets = effectsAssets(folder);

// CONFIG: effects (the library, with a multi-effect on every lane and track effects that switch it
// on), seeks (the seeks besides the records changes), seconds. Its report: the records changes
// applied, the seeks heard, the last revision sent and the one heard last after the changes, how
// often the heard block moved on then, the missed buffers of the underrun events and the error events.
const playChild = `
const path = require('node:path');
const addon = require(process.env.ADDON);
const { MixRecords } = require(process.env.MIX_RECORDS);
const config = JSON.parse(process.env.CONFIG);
const options = { messageThread: 'caller', device: { null: true } };
if (config.effects) options.effects = { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.ASSETS };
const events = [];
// The heard block's revision (offset 56) and how often the heard block's mix time (offset 16) moved.
let audible = { rev: 0, time: NaN, moves: 0 };
const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)), (buffer) => {
  const packet = Buffer.from(buffer);
  if ((packet.readUInt32LE(48) & 1) === 0) return;
  const time = packet.readDoubleLE(16);
  audible = { rev: packet.readUInt32LE(56), time, moves: audible.moves + (time !== audible.time ? 1 : 0) };
});
const post = (message) => engine.post(JSON.stringify(message));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(predicate, what) {
  const deadline = Date.now() + 60000;
  while (!events.some(predicate)) {
    if (Date.now() > deadline) throw new Error('no ' + what + ' among ' + events.map((event) => event.type));
    await sleep(10);
  }
}
// Four stretched tracks of 56 beats with transitions of three kinds.
const mix = new MixRecords();
const kinds = ['AE_EchoTransitionWithVSTSupport', 'AE_ReverbTransition', 'AE_DownSweepNoiseTransition'];
for (let i = 0; i < 4; i += 1) {
  mix.addAudio('a' + i, process.env.TONE, { beats: 200 });
  mix.addMixTrack('m' + i, 'a' + i, { startCue: i === 0 ? 0 : 4, endCue: 60, mixBpm: 126 });
  if (i < 3) mix.addTransition('t' + i, 'm' + i, 8, [kinds[i], 'AE_CrossFade']);
}
const project = () => mix.record('project', 'project');
const second = { id: 'fx2', name: 'trim-less.tsofx.json', enabled: true, channelList: [{ channelNr: 0, instanceId: 'fx2-0' }] };
if (config.effects) {
  project().multiEffectList = [{ id: 'fx1', name: 'trim.tsofx.json', enabled: true,
    channelList: [0, 1, 2, 3].map((channelNr) => ({ channelNr, instanceId: 'fx1-' + channelNr })) }];
  mix.addTrackEffect('fx-on', 'm0', { effectOffset: 2, duration: 8, effectType: 'fx1' });
  mix.addTrackEffect('fx-on-1', 'm1', { effectOffset: 4, duration: 8, effectType: 'fx1' });
}
const lists = [project().multiEffectList || [], [], [...(project().multiEffectList || []), second]];
const transition = mix.record('autoEffects', 't0');
const trackEffect = config.effects ? mix.record('trackEffects', 'fx-on') : mix.addTrackEffect('fx-on', 'm0', { effectOffset: 2, duration: 8 });
const lastTrack = mix.record('mixData', 'm3');
const present = { transition: true, trackEffect: true, lastTrack: true };
let listIndex = 0;
// One records change of each kind in turn: [upserts, removes].
const toggle = (key, table, record) => {
  present[key] = !present[key];
  return present[key] ? [[{ table, key: record.key, record: record.value }], []] : [[], [{ table, key: record.key }]];
};
const changes = [
  () => {
    const track = mix.record('mixData', 'm1');
    track.mixBpm = track.mixBpm === 126 ? 128 : 126;
    return [[{ table: 'mixData', key: 'm1', record: track }], []];
  },
  () => toggle('transition', 'autoEffects', { key: 't0', value: transition }),
  () => {
    listIndex += 1;
    return [[{ table: 'project', key: 'project', record: { ...project(), multiEffectList: lists[listIndex % 3] } }], []];
  },
  () => toggle('trackEffect', 'trackEffects', { key: 'fx-on', value: trackEffect }),
  () => {
    const [upserts, removes] = toggle('lastTrack', 'mixData', { key: 'm3', value: lastTrack });
    const mixList = project().mixList.filter((key) => key !== 'm3').concat(present.lastTrack ? ['m3'] : []);
    upserts.push({ table: 'project', key: 'project', record: { ...project(), mixList, multiEffectList: lists[listIndex % 3] } });
    return [upserts, removes];
  },
];
(async () => {
  post({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'test' });
  post({ type: 'subscribeTelemetry', id: 1 });
  engine.post(mix.loadProject(1, 1));
  await until((event) => event.type === 'recordsApplied', 'recordsApplied');
  post({ type: 'play' });
  await until((event) => event.type === 'stateChanged' && event.state === 'playing', 'playing');
  const start = Date.now();
  const end = start + config.seconds * 1000;
  let seeks = 0;
  let nextSeek = start;
  // After each seek into another track, the next seek and the next records change wait until one is
  // heard (for 5 s at most): a change rebuilds the segment of a seek on its way, so that seeks land
  // between the changes however slowly a segment is made (a sanitized build under load makes one in
  // more than the 290 ms to the next change).
  let heardWanted = 0;
  let heardBy = 0;
  const heard = () => events.filter((event) => event.type === 'seekHeard').length;
  let edits = 0;
  let rev = 1;
  for (let tick = 0; Date.now() < end; tick += 1) {
    const now = Date.now();
    post({ type: 'override', lane: tick % 4, control: 'volume', value: tick % 2 === 0 ? 0.5 : 0.75 });
    const seekOnItsWay = config.seeks && heard() < heardWanted && now < heardBy;
    if (config.seeks && now >= nextSeek && !seekOnItsWay) {
      const intoAnotherTrack = seeks % 8 === 0;
      post({ type: 'seek', beat: 20 + 37 * (Math.floor(seeks / 8) % 5) + (seeks % 8) });
      seeks += 1;
      nextSeek = now + 250;
      if (intoAnotherTrack) {
        heardWanted = heard() + 1;
        heardBy = now + 5000;
      }
    }
    if (now >= start + edits * 290 && !seekOnItsWay) {
      const [upserts, removes] = changes[edits % changes.length]();
      post({ type: 'applyRecords', epoch: 1, baseRev: rev, rev: rev + 1, upserts, removes });
      rev += 1;
      edits += 1;
    }
    await sleep(20);
  }
  // The play goes on once the changes stop: the last revision is heard and the heard block moves
  // on 20 times (in half a second on an idle machine; a play that stands still does neither,
  // however long it is given).
  const moves = audible.moves;
  const goesOnBy = Date.now() + 60000;
  while ((audible.rev !== rev || audible.moves < moves + 20) && Date.now() < goesOnBy) await sleep(20);
  const after = { ...audible };
  post({ type: 'stop' });
  await until((event) => event.type === 'stateChanged' && event.state === 'stopped', 'stopped');
  engine.close();
  console.log(JSON.stringify({
    posted: edits, applied: events.filter((event) => event.type === 'recordsApplied').length - 1,
    seeksAsked: seeks, seeksHeard: events.filter((event) => event.type === 'seekHeard').length,
    lastRev: rev, heardRev: after.rev, movesAfterChanges: after.moves - moves,
    underruns: events.filter((event) => event.type === 'underrun').reduce((sum, event) => sum + event.count, 0),
    errors: events.filter((event) => event.type === 'error'),
  }));
})().catch((error) => { console.error(error); process.exit(1); });
`;

function play(config) {
  return startEngineChild(playChild, {
    CONFIG: JSON.stringify(config), TONE: tone, ASSETS: assets, HOME: assets,
  }, (config.seconds + 120) * 1000);
}

// Two plays of each kind at once: before segments could end in any order, each such play ended by a
// signal or hung (16 of 16). Beside them, plays of the records changes alone, spliced into the play:
// they must play on. Before a splice waited for the audio that the last one moved to a channel's
// backup, the next splice dropped it and the play stood still while the changes came; before it
// waited for the segment an earlier splice replaced to end, two splices at one beat did the same and
// the play stood still for good (on 3 cores 4 of 4 times). How many blocks a play misses depends on
// the machine's spare time: they are reported, and the verdict is whether the play went on.
const plays = [
  ...[true, false].flatMap((effects) => [1, 2].map((run) => ({
    name: `${effects ? 'with' : 'without'} the effects library, play ${run}`, effects, seeks: true, seconds: 60,
  }))),
  ...[true, false].map((effects) => ({
    name: `records changes alone ${effects ? 'with' : 'without'} the effects library`, effects, seeks: false,
    seconds: 60,
  })),
];

test('a minute of seeks, records changes and overrides ends with stop and close, every time', async (t) => {
  const runs = await Promise.all(plays.map((row) => play(row)));
  const failures = [];
  plays.forEach((row, i) => {
    const run = runs[i];
    const report = run.result;
    if (run.signal !== null || run.status !== 0 || !report) {
      failures.push(`${row.name}: ${run.signal === 'SIGKILL' ? 'hung' : `status ${run.status}, signal ${run.signal}`}` +
        `\n${run.stderr.slice(-2000)}`);
      return;
    }
    t.diagnostic(`${row.name}: ${report.applied} records changes applied, ${report.seeksHeard} of ${report.seeksAsked} seeks heard, ` +
      `${report.underruns} missed buffers, revision ${report.heardRev} of ${report.lastRev} heard last`);
    if (report.errors.length > 0) failures.push(`${row.name}: ${JSON.stringify(report.errors)}`);
    // The changes really came: every records change posted applied, seeks landing between them. How
    // many of either a minute holds depends on how fast segments are made (after each seek into
    // another track they wait until it is heard, for 5 s at most): some must.
    if (report.applied !== report.posted || !(report.posted >= 50) || (row.seeks && !(report.seeksHeard >= 1))) {
      failures.push(`${row.name}: ${JSON.stringify(report)}`);
    }
    // The play went on after the changes, from the last revision.
    if (report.heardRev !== report.lastRev || !(report.movesAfterChanges >= 20)) {
      failures.push(`${row.name}: stood still after the changes: ${JSON.stringify(report)}`);
    }
  });
  assert.deepStrictEqual(failures, []);
});
