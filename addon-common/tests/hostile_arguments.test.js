'use strict';
// Every add-on with arguments whose reading throws (Proxies with throwing traps, a revoked Proxy,
// throwing getters, elements and conversions), each add-on in a child process of its own: every
// function and method taken with such a value as its first argument leaves the process running, and
// where a call reads into the value, the caller gets the trap's error (a TypeError for the revoked
// Proxy) or the call's own TypeError.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runHostileCalls } = require('../../testing/node-fixtures/hostile_arguments.js');

// The add-ons are loaded here too, to list what they export: with a HOME of this test's own,
// since loading one may make its folders there.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-hostile-lister-'));
process.env.HOME = home;
process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
const outDir = process.env.TSO_OUT_DIR;

// Objects made in the child whose methods are called too, by add-on.
const setups = {
  'fxrack.node': '(a) => ({ Fxrack: new a.Fxrack(), Playback: new a.Playback(() => {}, () => {}, () => {}, () => {}) })',
  'stemworks.node': '(a) => ({ AudioSeparator: new a.AudioSeparator() })',
  'tso_audio_engine.node': '(a) => ({ Engine: a.createEngine({}, () => {}) })',
};
// Calls that end the process or start a program, and so are not made here.
const notCalled = new Set([
  'fxrack.node exitProcessNow', 'fxrack.node shutdownAndExit', 'fxrack.node Fxrack.startPluginHost',
  'fxrack.node Fxrack.restartPluginHost', 'tso_audio_engine.node exitProcessNow',
]);
// Calls that wait for what the first argument names unless told how long: told not to wait.
const firstArgumentCalls = { 'tso_audio_engine.node attachVideoExport': '(a, h) => a.attachVideoExport(h, 0)' };

// Where a call reads into its argument: 'trap' when the trap's error reaches the caller (and a
// TypeError for a revoked Proxy), 'TypeError' when the call refuses every such value by its type.
const readInto = {
  'fxrack.node': [
    ['Playback.start devices', '(a, h, c) => c.Playback.start(h)', 'trap'],
    ['Fxrack.setParameters change', '(a, h, c) => c.Fxrack.setParameters(0, [h])', 'trap'],
    ['Fxrack.processAudioBatch job', '(a, h, c) => c.Fxrack.processAudioBatch([h])', 'trap'],
  ],
  'tso_audio_engine.node': [
    ['createEngine options', '(a, h) => a.createEngine(h, () => {})', 'trap'],
    ['createEngine stems', '(a, h) => a.createEngine({ stems: h }, () => {})', 'trap'],
    ['createVideoExport options', "(a, h) => a.createVideoExport('hostile', h)", 'trap'],
    ['videoExportProgress id', '(a, h) => a.videoExportProgress(h)', 'trap'],
  ],
  'trackdecode.node': [
    ['writeTags tags', "(a, h) => a.writeTags('/nonexistent/a.mp3', h)", 'trap'],
    ['writeTags title', "(a, h) => a.writeTags('/nonexistent/a.mp3', { title: h })", 'trap'],
    ['getAudioFingerprint options', "(a, h) => a.getAudioFingerprint('/nonexistent/a.mp3', h)", 'trap'],
    ['getWaveformPreview options', "(a, h) => a.getWaveformPreview('/nonexistent/a.mp3', 0, 0, h)", 'trap'],
  ],
  'tessaro-export.node': [
    ['writeAnlz document', '(a, h) => a.rekordbox.writeAnlz(h)', 'trap'],
    ['validateAnlz document', '(a, h) => a.rekordbox.validateAnlz(h)', 'trap'],
    ['generateAnlzDocs pcm', "(a, h) => a.rekordbox.generateAnlzDocs('/nonexistent/a.mp3', { pcm: h })", 'trap'],
  ],
  'tessaro-harmonize.node': [
    ['harmonize settings', '(a, h) => a.harmonize(h, [])', 'trap'],
    ['harmonize track', '(a, h) => a.harmonize({}, [h])', 'trap'],
    ['scoreOrders tracks', "(a, h) => a.scoreOrders({}, h, [['a']])", 'TypeError'],
  ],
  'tessaro-inference.node': [['Worker options', '(a, h) => new a.Worker(h)', 'trap']],
  'stemworks.node': [['processDemucs audio', "(a, h, c) => c.AudioSeparator.processDemucs(h, 'model')", 'trap']],
  'shmlink.node': [
    ['setSharedBlockLimits limits', '(a, h) => a.setSharedBlockLimits(h)', 'trap'],
    ['createSharedMemory name', '(a, h) => a.createSharedMemory(h, 16)', 'TypeError'],
  ],
  'drivetools.node': [['getDriveInfo path', '(a, h) => a.getDriveInfo(h)', 'TypeError']],
  'beatport-bridge.node': [
    ['search options', "(a, h) => a.BeatportClient.search('x', h)", 'TypeError'],
    ['init url', "(a, h) => a.BeatportClient.init(h, '/nonexistent')", 'TypeError'],
    ['getTrackReader track', '(a, h) => a.BeatportClient.getTrackReader(h)', 'TypeError'],
  ],
  'librarylink.node': [],
};

// Every function of the add-on's exports (and of objects among them), every method of the objects
// its setup makes, each as "<path>" with its call taking the hostile value first.
function firstArgumentPlan(addonFile) {
  const addon = require(path.join(outDir, addonFile));
  const calls = [];
  const add = (name, call) => {
    const key = `${addonFile} ${name}`;
    if (!notCalled.has(key)) calls.push({ name, call: firstArgumentCalls[key] || call });
  };
  const walk = (object, prefix) => {
    for (const [key, value] of Object.entries(object)) {
      const name = [...prefix, key].join('.');
      if (typeof value === 'function') {
        add(name, /^[A-Z]/.test(key) ? `(a, h) => new a.${name}(h)` : `(a, h) => a.${name}(h)`);
      } else if (value !== null && typeof value === 'object' && prefix.length === 0) {
        walk(value, [key]);
      }
    }
  };
  walk(addon, []);
  return { addon: addonFile, setup: setups[addonFile], calls };
}

function methodPlan(addonFile) {
  if (!setups[addonFile]) return null;
  const addon = require(path.join(outDir, addonFile));
  const prototypes = {
    'fxrack.node': { Fxrack: addon.Fxrack && addon.Fxrack.prototype, Playback: addon.Playback && addon.Playback.prototype },
    'stemworks.node': { AudioSeparator: addon.AudioSeparator && addon.AudioSeparator.prototype },
    'tso_audio_engine.node': { Engine: ['post', 'close', 'streamingAnswer'] },
  }[addonFile];
  const calls = [];
  for (const [object, source] of Object.entries(prototypes)) {
    const names = Array.isArray(source) ? source : Object.getOwnPropertyNames(source).filter((name) => name !== 'constructor');
    for (const name of names) {
      if (!notCalled.has(`${addonFile} ${object}.${name}`)) {
        calls.push({ name: `${object}.${name}`, call: `(a, h, c) => c.${object}.${name}(h)` });
      }
    }
  }
  return { addon: addonFile, setup: setups[addonFile], calls };
}

const addonFiles = Object.keys(readInto);

test('every add-on lives through hostile arguments and hands the errors they raise to the caller', async () => {
  const plans = addonFiles.flatMap((addonFile) => [
    firstArgumentPlan(addonFile),
    methodPlan(addonFile),
    {
      addon: addonFile, setup: setups[addonFile],
      calls: readInto[addonFile].map(([name, call]) => ({ name: `reads into: ${name}`, call })),
    },
  ].filter((plan) => plan !== null && plan.calls.length > 0));
  // A few children at a time, each with a display that cannot exist, which keeps the effects
  // library off any test's virtual X server.
  const runs = [];
  let next = 0;
  const worker = async () => {
    while (next < plans.length) {
      const index = next++;
      runs[index] = await runHostileCalls(plans[index], { env: { DISPLAY: ':65000' } });
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
  for (const [index, run] of runs.entries()) {
    const plan = plans[index];
    assert.deepStrictEqual([run.status, run.signal], [0, null], `${plan.addon}: ${run.stderr.slice(-2000)}`);
    for (const { name } of plan.calls) {
      for (const [kind, outcome] of Object.entries(run.outcomes[name])) {
        assert.ok(!outcome.threw || outcome.name.endsWith('Error'), `${plan.addon} ${name} with ${kind}: ${JSON.stringify(outcome)}`);
      }
    }
  }
  for (const [index, run] of runs.entries()) {
    const plan = plans[index];
    for (const [name, , expected] of readInto[plan.addon]) {
      const outcomes = run.outcomes[`reads into: ${name}`];
      if (outcomes === undefined) continue;
      const where = `${plan.addon} ${name}`;
      if (expected === 'trap') {
        assert.deepStrictEqual(outcomes['a Proxy whose get and has traps throw'], { threw: true, name: 'Error', message: 'trap' }, where);
        assert.strictEqual(outcomes['a revoked Proxy'].name, 'TypeError', where);
      } else {
        for (const [kind, outcome] of Object.entries(outcomes)) {
          assert.strictEqual(outcome.name, 'TypeError', `${where} with ${kind}: ${JSON.stringify(outcome)}`);
        }
      }
    }
  }
});
