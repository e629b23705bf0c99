'use strict';
// A live play on the null device while the application drags the length of the transition the play
// is coming to, as a user drags its edge: from beat 0, a drag every 1.5 s of six updates 100 ms
// apart, until the play is well past the transition, in both message-thread modes, with and
// without the effects library. The play must keep going through the transition and hear the last
// revision, and the stretchers of the revisions it replaced must not pile up. Each play runs in a
// node process of its own.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { startEngineChild } = require('../../../testing/node-fixtures/engine_child.js');
const { effectsAssets } = require('./render_thread_mix.js');

const folder = fixtureFolder('tso-live-play-drag');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=100',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const assets = effectsAssets(folder);

// CONFIG: thread ('render' or 'caller'), effects. Its report: the beat heard last and the revision
// it was rendered from, the last revision sent, the stretchers the memory answers counted (after
// the drags and at the end), the beats heard after the drags and the error events.
const playChild = `
const path = require('node:path');
const addon = require(process.env.ADDON);
const { MixRecords } = require(process.env.MIX_RECORDS);
const config = JSON.parse(process.env.CONFIG);
const options = { messageThread: config.thread, device: { null: true } };
if (config.effects) options.effects = { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.ASSETS };
const events = [];
let heard = { beat: -1, rev: 0, at: 0 };
// Each drag's last revision, when it was sent, and the seconds until a block of it (or of a later
// revision) was heard.
const drags = [];
const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)), (buffer) => {
  const packet = Buffer.from(buffer);
  // A packet's flags (bit 0: a heard block), heard beat and the revision its block was rendered from.
  if ((packet.readUInt32LE(48) & 1) === 0) return;
  heard = { beat: packet.readDoubleLE(24), rev: packet.readUInt32LE(56), at: Date.now() };
  for (const drag of drags) {
    if (drag.heardAfter === undefined && heard.rev >= drag.rev) drag.heardAfter = (heard.at - drag.sent) / 1000;
  }
});
const post = (message) => engine.post(JSON.stringify(message));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(predicate, what, ms = 60000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error('no ' + what + ' among ' + events.map((event) => event.type));
    await sleep(10);
  }
}
// Four stretched tracks of 56 beats at 126 BPM; the first transition runs from the first track's
// end cue (mix beat 60) on.
const mix = new MixRecords();
const kinds = ['AE_EchoTransitionWithVSTSupport', 'AE_ReverbTransition', 'AE_DownSweepNoiseTransition'];
for (let i = 0; i < 4; i += 1) {
  mix.addAudio('a' + i, process.env.TONE, { beats: 200 });
  mix.addMixTrack('m' + i, 'a' + i, { startCue: i === 0 ? 0 : 4, endCue: 60, mixBpm: 126 });
  if (i < 3) mix.addTransition('t' + i, 'm' + i, 8, [kinds[i], 'AE_CrossFade']);
}
if (config.effects) {
  mix.record('project', 'project').multiEffectList = [{ id: 'fx1', name: 'trim.tsofx.json', enabled: true,
    channelList: [0, 1, 2, 3].map((channelNr) => ({ channelNr, instanceId: 'fx1-' + channelNr })) }];
  mix.addTrackEffect('fx-on', 'm0', { effectOffset: 2, duration: 8, effectType: 'fx1' });
}
const transition = mix.record('autoEffects', 't0');
let answers = 0;
// The stretchers counted and the bytes booked for the stretchers' plans, inputs and pending output.
async function memory() {
  answers += 1;
  const id = 'memory-' + answers;
  post({ type: 'memory', id });
  await until(() => events.some((event) => event.type === 'memoryResult' && event.id === id), 'memory answer', 20000);
  const answer = events.find((event) => event.type === 'memoryResult' && event.id === id);
  const heap = (name) => answer.categories.find((category) => category.name === name).heap;
  return { stretchers: heap('stretcherState').count,
    booked: ['plans', 'stretchInputs', 'stretchPending'].reduce((sum, name) => sum + heap(name).current, 0) };
}
(async () => {
  post({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'test' });
  post({ type: 'subscribeTelemetry', id: 1 });
  engine.post(mix.loadProject(1, 1));
  await until(() => events.some((event) => event.type === 'recordsApplied'), 'recordsApplied');
  post({ type: 'play' });
  await until(() => events.some((event) => event.type === 'stateChanged' && event.state === 'playing'), 'playing');
  let rev = 1;
  let length = 8;
  // Drags until the play is past the transition's longest end (beat 60 + 16); a play that stands
  // still gets no further, so the drags end after 150 s whatever the play did.
  const dragsEnd = Date.now() + 150000;
  let warmedUp;
  while (heard.beat < 76 && Date.now() < dragsEnd) {
    if (rev === 7) warmedUp = { rev, ...(await memory()) };
    for (let update = 0; update < 6; update += 1) {
      length = length >= 16 ? 8 : length + 1;
      transition.duration = length;
      post({ type: 'applyRecords', epoch: 1, baseRev: rev, rev: rev + 1,
        upserts: [{ table: 'autoEffects', key: 't0', record: transition }], removes: [] });
      rev += 1;
      if (update === 5) drags.push({ rev, sent: Date.now() });
      await sleep(100);
    }
    await sleep(900);
  }
  const afterDrags = { beat: heard.beat, ...(await memory()) };
  // The play goes on: the last revision is heard and the play moves on by eight beats (in 4 s on
  // an idle machine; a play that stands still does neither, however long it is given).
  const goesOn = Date.now() + 60000;
  while ((heard.rev !== rev || heard.beat < afterDrags.beat + 8) && Date.now() < goesOn) await sleep(20);
  const last = { ...heard };
  const endStretchers = (await memory()).stretchers;
  post({ type: 'stop' });
  await until(() => events.some((event) => event.type === 'stateChanged' && event.state === 'stopped'), 'stopped');
  engine.close();
  const waits = drags.filter((drag) => drag.heardAfter !== undefined).map((drag) => drag.heardAfter).sort((a, b) => a - b);
  const quantile = (q) => (waits.length === 0 ? null : waits[Math.min(waits.length - 1, Math.floor(q * waits.length))]);
  console.log(JSON.stringify({
    lastRev: rev, heardRev: last.rev, dragBeat: afterDrags.beat, heardBeat: last.beat,
    stretchersAfterDrags: afterDrags.stretchers, stretchersAtEnd: endStretchers,
    // Bytes booked per change from the end of the first drag to the end of the drags.
    bookedPerChange: warmedUp ? (afterDrags.booked - warmedUp.booked) / Math.max(1, rev - warmedUp.rev) : 0,
    missed: events.filter((event) => event.type === 'underrun').reduce((sum, event) => sum + event.count, 0),
    // Seconds from a drag's last update to its revision heard: a time, so reported, never asserted.
    lastUpdateHeard: { drags: drags.length, heard: waits.length, median: quantile(0.5), p90: quantile(0.9),
      max: waits.length === 0 ? null : waits[waits.length - 1] },
    errors: events.filter((event) => event.type === 'error'),
  }));
})().catch((error) => { console.error(error); process.exit(1); });
`;

const plays = ['render', 'caller'].flatMap((thread) => [true, false].map((effects) => ({
  name: `${thread} thread, ${effects ? 'with' : 'without'} the effects library`, thread, effects,
})));

// Before a splice waited for the audio of the one before it to pass, two revisions spliced at the
// same beat dropped what the first had moved to a channel's backup: the play stood still at the
// transition for good, still "playing". Before a retired stretcher closed once it had put what it
// was allowed, each revision's stretchers stayed open for a minute (26 and more after the drags).
// Before a retired stretcher went once the play had passed it, its plan, inputs and output stayed
// until the play was 128 beats further.
test('a play keeps going through the transition being dragged and hears its last revision', async (t) => {
  const runs = await Promise.all(plays.map((row) => startEngineChild(playChild, {
    CONFIG: JSON.stringify(row), TONE: tone, ASSETS: assets, HOME: assets,
  }, 300000)));
  const failures = [];
  plays.forEach((row, i) => {
    const run = runs[i];
    const report = run.result;
    if (run.signal !== null || run.status !== 0 || !report) {
      failures.push(`${row.name}: ${run.signal === 'SIGKILL' ? 'hung' : `status ${run.status}, signal ${run.signal}`}` +
        `\n${run.stderr.slice(-2000)}`);
      return;
    }
    t.diagnostic(`${row.name}: ${JSON.stringify(report)}`);
    if (report.errors.length > 0) failures.push(`${row.name}: ${JSON.stringify(report.errors)}`);
    // The play reached the transition's far side and went on after the drags.
    if (!(report.dragBeat >= 76) || !(report.heardBeat >= report.dragBeat + 8)) {
      failures.push(`${row.name}: stood still at beat ${report.heardBeat}`);
    }
    if (report.heardRev !== report.lastRev) {
      failures.push(`${row.name}: revision ${report.lastRev} was never heard (${report.heardRev} was)`);
    }
    // What the stretchers book stays bounded however many changes come: each revision's retired
    // stretchers went once the play had passed them (they kept about 300 KB per change before).
    if (!(report.bookedPerChange <= 100 * 1024)) {
      failures.push(`${row.name}: ${Math.round(report.bookedPerChange / 1024)} KB more booked per change`);
    }
    // Two stretchers per track at the most: the playing one and one retired by the last revision.
    if (!(report.stretchersAfterDrags <= 8) || !(report.stretchersAtEnd <= 8)) {
      failures.push(`${row.name}: ${report.stretchersAfterDrags} stretchers after the drags, ${report.stretchersAtEnd} at the end`);
    }
  });
  assert.deepStrictEqual(failures, []);
});
