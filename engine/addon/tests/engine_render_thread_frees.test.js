'use strict';
// Nothing is freed on the render thread "tso.render" during a play. Each play runs on the null device
// in a node process of its own under a preloaded counter of the allocator's calls per thread name,
// which counts from 300 ms after "playing" until the stop is asked for, on the render thread and on
// the control thread "tso.ctl", which frees what the render thread hands back. The counter is first
// shown to see what it must: every kind of allocator call on a thread of a watched name, none of
// other names, and the engine's own frees on its render thread.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { runCounted, describeReleases } = require('../../../testing/thread-allocations/counted_child.js');
const { effectsAssets } = require('./render_thread_mix.js');

const folder = fixtureFolder('tso-render-thread-frees');
const tone = folder.generate('tone.wav', 'sine=frequency=440:sample_rate=44100:duration=30',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
// For the play whose track is replaced: a track of its own, and its version at another rate.
const replacedTone = folder.generate('replaced.wav', 'sine=frequency=440:sample_rate=44100:duration=30',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const otherVersion = folder.generate('other-version.wav', 'sine=frequency=660:sample_rate=48000:duration=30',
  ['-ac', '2', '-c:a', 'pcm_s16le']);
const assets = effectsAssets(folder);

const sanitized = Boolean(process.env.TSO_SANITIZE);

test('the counter sees every kind of allocator call on a thread of the watched name and none of another', async () => {
  const run = await runCounted(`
const counter = require(process.env.THREAD_ALLOCATIONS);
counter.plant('tso.render');
counter.start('tso.render');
const watched = counter.plant('tso.render');
const other = counter.plant('tso.ctl');
const counted = counter.stop();
counter.plant('tso.render');
console.log(JSON.stringify({ mechanism: counter.mechanism(), watched, other, counted, after: counter.stop() }));
`);
  assert.strictEqual(run.status, 0, run.stderr);
  const { mechanism, watched, counted, after } = run.result;
  // Under a sanitizer its allocator serves every call, and its hooks count them.
  assert.strictEqual(mechanism, sanitized ? 'sanitizer hooks' : 'wrappers');
  assert.ok(watched.releases >= 10 && watched.allocations >= 10, JSON.stringify(watched));
  assert.strictEqual(counted.length, 1, JSON.stringify(counted));
  assert.strictEqual(counted[0].name, 'tso.render');
  assert.strictEqual(counted[0].releases, watched.releases, describeReleases(counted));
  assert.strictEqual(counted[0].allocations, watched.allocations);
  assert.ok(counted[0].releaseStacks.length > 0, 'the releases name their stacks');
  assert.deepStrictEqual(after, counted, 'nothing is counted once stopped');
});

// A child that plays a mix of four tracks with transitions on the null device and prints what the
// counter saw on "tso.render". CONFIG: messageThread; effects (the library, a TSO FX multi-effect on
// every lane and two track effects that switch it on); library (the library, with a mix that loads
// nothing into it, so that its lanes are those the play itself needs); edits (overrides at 100 Hz
// and applyRecords at 20 Hz); newLanes (each applyRecords also puts the multi-effect on a lane of
// its own, one more each time); listChanges (each applyRecords also changes the first track's
// controlDefaults and the multi-effect list, in turn: a second multi-effect on lane 0 added, the
// list back to the first alone, the list emptied); seeks (that many seeks, 250 ms apart, to beats
// across the four tracks); seconds counted; acrossStop (the count goes on until the play has stopped); replaced
// (1 s into the count the track's file is replaced by the version REPLACEMENT renamed into place,
// and the records are sent again).
const playChild = `
const fs = require('node:fs');
const path = require('node:path');
const { fourTrackMix } = require(process.env.RENDER_THREAD_MIX);
const counter = require(process.env.THREAD_ALLOCATIONS);
const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const config = JSON.parse(process.env.CONFIG);
const options = { messageThread: config.messageThread, device: { null: true } };
if (config.effects || config.library) options.effects = { library: path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so'), assets: process.env.ASSETS };
const events = [];
const engine = addon.createEngine(options, (text) => events.push(JSON.parse(text)));
const post = (message) => engine.post(JSON.stringify(message));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(predicate) {
  const deadline = Date.now() + 120000;
  while (!events.some(predicate)) {
    if (Date.now() > deadline) throw new Error('no such event among ' + events.map((event) => event.type));
    await sleep(10);
  }
}
(async () => {
  post({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: 'test' });
  const { mix, first } = fourTrackMix(process.env.TONE, config.effects);
  const firstList = config.effects ? mix.record('project', 'project').multiEffectList : [];
  const second = { id: 'fx2', name: 'trim-less.tsofx.json', enabled: true,
    channelList: [{ channelNr: 0, instanceId: 'fx2-0' }] };
  const lists = [[...firstList, second], firstList, []];
  let listChanges = 0;
  engine.post(mix.loadProject(1, 1));
  await until((event) => event.type === 'recordsApplied');
  post({ type: 'play' });
  await until((event) => event.type === 'stateChanged' && event.state === 'playing');
  await sleep(300);
  counter.start(['tso.render', 'tso.ctl']);
  const end = Date.now() + config.seconds * 1000;
  let replaced = false;
  for (let tick = 0, rev = 1; Date.now() < end; tick += 1) {
    if (tick % 25 === 0 && tick / 25 < (config.seeks || 0)) post({ type: 'seek', beat: 4 + 6 * ((tick / 25) % 5) });
    if (config.replaced && !replaced && Date.now() > end - (config.seconds - 1) * 1000) {
      replaced = true;
      fs.renameSync(process.env.REPLACEMENT, process.env.TONE);
      post({ type: 'applyRecords', epoch: 1, baseRev: rev, rev: rev + 1,
        upserts: [{ table: 'mixData', key: 'm0', record: first }], removes: [] });
      rev += 1;
    }
    if (config.edits) {
      post({ type: 'override', lane: 0, control: 'volume', value: tick % 2 === 0 ? 0.5 : 0.75 });
      if (tick % 5 === 0) {
        const upserts = [{ table: 'mixData', key: 'm0', record: first }];
        if (config.newLanes) {
          const project = mix.record('project', 'project');
          project.multiEffectList[0].channelList.push({ channelNr: 20 + rev, instanceId: 'fx1-' + (20 + rev) });
          upserts.push({ table: 'project', key: 'project', record: project });
        }
        if (config.listChanges) {
          upserts[0].record = { ...first, controlDefaults: [{ controlName: 'volume', value: -(rev % 4) }] };
          const project = { ...mix.record('project', 'project'), multiEffectList: lists[listChanges % lists.length] };
          upserts.push({ table: 'project', key: 'project', record: project });
          listChanges += 1;
        }
        post({ type: 'applyRecords', epoch: 1, baseRev: rev, rev: rev + 1, upserts, removes: [] });
        rev += 1;
      }
    }
    await sleep(10);
  }
  let counted = config.acrossStop ? [] : counter.stop();
  post({ type: 'stop' });
  await until((event) => event.type === 'stateChanged' && event.state === 'stopped');
  // The render thread destroys the retired session at one of its next turns, which a loaded
  // machine may give it only after the stop was told.
  if (config.acrossStop) {
    await sleep(1000);
    counted = counter.stop();
  }
  engine.close();
  const edits = events.filter((event) => event.type === 'recordsApplied').length - 1;
  const seeksHeard = events.filter((event) => event.type === 'seekHeard').length;
  console.log(JSON.stringify({ counted, edits, seeksHeard, emptied: Math.floor(listChanges / lists.length),
    failures: events.filter((event) => event.type === 'error') }));
})().catch((error) => { console.error(error); process.exit(1); });
`;

function play(config) {
  return runCounted(playChild, {
    CONFIG: JSON.stringify({ seconds: 4, ...config }), TONE: config.replaced ? replacedTone : tone,
    REPLACEMENT: otherVersion, ASSETS: assets, HOME: assets,
    RENDER_THREAD_MIX: require.resolve('./render_thread_mix.js'),
  }, 300000);
}

test('the counter sees the engine free on its render thread: a render-mode play retired at its stop', async () => {
  const run = await play({ messageThread: 'render', effects: false, seconds: 1, acrossStop: true });
  assert.strictEqual(run.status, 0, run.stderr.slice(-3000));
  const counted = run.result.counted.filter((thread) => thread.name === 'tso.render');
  assert.ok(counted.length >= 1, JSON.stringify(run.result.counted));
  const releases = counted.reduce((sum, thread) => sum + thread.releases, 0);
  // The stop hands the play's session to the message thread, here the render thread, which destroys it.
  assert.ok(releases > 100, `${releases} releases across the stop`);
});

const plays = [
  { name: 'a plain play without the effects library', messageThread: 'render', effects: false, edits: false },
  { name: 'a play with the effects library', messageThread: 'caller', effects: true, edits: false },
  { name: 'a play with the effects library in render mode', messageThread: 'render', effects: true, edits: false },
  { name: 'overrides and applyRecords without the library', messageThread: 'render', effects: false, edits: true },
  { name: 'overrides and applyRecords with the library', messageThread: 'caller', effects: true, edits: true },
  { name: 'overrides and applyRecords with the library in render mode', messageThread: 'render', effects: true,
    edits: true },
  // The library's lanes are made before the play: neither a seek onto a track of a lane that has not
  // sounded yet nor the mix reaching one makes a lane on the render thread.
  { name: 'two seeks with the library, the mix loading nothing into it', messageThread: 'caller', library: true,
    seeks: 2 },
  { name: 'eight seeks with the library, the mix loading nothing into it, in render mode', messageThread: 'render',
    library: true, seeks: 8 },
  { name: 'eight seeks with the library', messageThread: 'caller', effects: true, seeks: 8 },
  { name: 'overrides and applyRecords with the library, the mix loading nothing into it, in render mode',
    messageThread: 'render', library: true, edits: true },
  // Lanes that a records change brings find room in the render thread's latency set-up.
  { name: 'overrides and applyRecords that put the multi-effect on new lanes', messageThread: 'caller',
    effects: true, edits: true, newLanes: true },
  // Lane 0's multi-effect instances go from two to one to none and back, many times over.
  { name: 'overrides and applyRecords that change controlDefaults and the multi-effect list', messageThread: 'caller',
    effects: true, edits: true, listChanges: true },
  { name: 'overrides and applyRecords that change controlDefaults and the multi-effect list, in render mode',
    messageThread: 'render', effects: true, edits: true, listChanges: true },
  { name: 'its track replaced by a version at another rate', messageThread: 'render', effects: false, edits: false,
    replaced: true },
];

test('nothing is freed on the render thread during a play', async (t) => {
  // The plays run at once: each counts only its own process, and the counts do not depend on timing.
  const runs = await Promise.all(plays.map((row) => play(row)));
  const freeing = [];
  const shortfalls = [];
  plays.forEach((row, i) => {
    const run = runs[i];
    assert.strictEqual(run.status, 0, `${row.name}: ${run.signal || ''} ${run.stderr.slice(-3000)}`);
    const { edits, seeksHeard, emptied, failures } = run.result;
    assert.deepStrictEqual(failures, [], row.name);
    if (row.edits && !(edits > 10)) shortfalls.push(`${row.name}: ${edits} edits applied while counting`);
    // A seek asked while another is still on its way replaces it: at least two land.
    if (row.seeks && !(seeksHeard >= 2)) shortfalls.push(`${row.name}: ${seeksHeard} seeks heard`);
    if (row.listChanges && !(emptied >= 10)) shortfalls.push(`${row.name}: the list emptied ${emptied} times`);
    if (row.replaced) assert.strictEqual(edits, 1, `${row.name}: the records sent again once`);
    const of = (name) => run.result.counted.filter((thread) => thread.name === name);
    const total = (threads, field) => threads.reduce((sum, thread) => sum + thread[field], 0);
    const render = of('tso.render');
    t.diagnostic(`${row.name}: ${total(render, 'releases')} releases, ${total(render, 'allocations')} allocations`);
    // The same count sees the control thread free, among other things, what the render thread handed back.
    assert.ok(total(of('tso.ctl'), 'releases') > 0, `${row.name}: ${JSON.stringify(run.result.counted)}`);
    if (total(render, 'releases') > 0) freeing.push(`${row.name}:\n${describeReleases(render)}`);
  });
  assert.deepStrictEqual(freeing, []);
  assert.deepStrictEqual(shortfalls, []);
});
