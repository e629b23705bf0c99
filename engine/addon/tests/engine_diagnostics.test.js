'use strict';
// The engine's memory answers, profiles with their trace files, and diagnostic reports, through
// tso_audio_engine.node as the application asks for them.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-engine-diagnostics-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

function session(options = {}) {
  const events = [];
  const waiters = [];
  const engine = addon.createEngine(options, (text) => {
    events.push(JSON.parse(text));
    for (const waiter of waiters.splice(0)) waiter();
  });
  engine.post(hello);
  const until = async (predicate) => {
    const deadline = Date.now() + 20000;
    while (!events.some(predicate) && Date.now() < deadline) {
      await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
    }
    const found = events.find(predicate);
    assert.ok(found, `events so far: ${JSON.stringify(events)}`);
    return found;
  };
  const post = (message) => engine.post(JSON.stringify(message));
  return { engine, events, until, post };
}

test('memory: owners absent, 0, 5000 and negative', async () => {
  const s = session();
  s.post({ type: 'memory', id: 'plain' });
  s.post({ type: 'memory', id: 'zero', owners: 0 });
  s.post({ type: 'memory', id: 'many', owners: 5000 });
  s.post({ type: 'memory', id: 'negative', owners: -1 });
  const answers = {};
  for (const id of ['plain', 'zero', 'many', 'negative']) {
    answers[id] = await s.until((e) => e.type === 'memoryResult' && e.id === id);
  }
  assert.strictEqual('owners' in answers.plain, false);
  assert.deepStrictEqual(answers.zero.owners, []);
  assert.deepStrictEqual(answers.negative.owners, []);
  assert.ok(Array.isArray(answers.many.owners));
  const plain = answers.plain;
  assert.deepStrictEqual(plain.categories.map((c) => c.name), ['sources', 'stems', 'stretchInputs', 'stretchPending',
    'streamCache', 'liveCache', 'chunkMaps', 'plans', 'output', 'scratch', 'stretcherState', 'effectInstances',
    'effectsLibrary', 'synthLines', 'records', 'other']);
  assert.deepStrictEqual(plain.categories.filter((c) => c.estimated).map((c) => c.name),
    ['stretcherState', 'effectInstances', 'effectsLibrary']);
  assert.ok(plain.residentBytes > 0 && plain.peakResidentBytes >= plain.residentBytes);
  assert.ok(plain.footprintBytes > 0);
  for (const key of ['heapBytes', 'mappedBytes', 'mallocInUseBytes', 'retainedFreeBytes', 'untrackedBytes']) {
    assert.ok(Number.isInteger(plain[key]), key);
  }
  s.engine.close();
});

test('profile: start, busy, dump and stop with traces read back as JSON', async () => {
  const s = session();
  const dumpTrace = path.join(folder, 'dump.json');
  const stopTrace = path.join(folder, 'stop.json');
  s.post({ type: 'profile', id: 'early', action: 'dump' });
  const early = await s.until((e) => e.id === 'early');
  assert.deepStrictEqual(early, { type: 'error', code: 'notRunning', message: 'no profile is running: start one first',
    request: 'profile', id: 'early' });

  s.post({ type: 'profile', id: 'p1', action: 'start', trace: path.join(folder, 'ignored.json') });
  s.post({ type: 'profile', id: 'p2', action: 'start' });
  assert.deepStrictEqual(await s.until((e) => e.id === 'p1'),
    { type: 'profileResult', id: 'p1', action: 'start', running: true });
  assert.deepStrictEqual(await s.until((e) => e.id === 'p2'), { type: 'error', code: 'busy',
    message: 'a profile or another trace is running', request: 'profile', id: 'p2' });
  // Some work for the recording: a memory answer.
  s.post({ type: 'memory', id: 'm' });
  await s.until((e) => e.id === 'm');

  s.post({ type: 'profile', id: 'd', action: 'dump', trace: dumpTrace });
  const dump = await s.until((e) => e.id === 'd');
  assert.strictEqual(dump.type, 'profileResult');
  assert.strictEqual(dump.running, true);
  assert.strictEqual(dump.trace, dumpTrace);
  assert.strictEqual(typeof dump.profile, 'object');
  const dumped = JSON.parse(fs.readFileSync(dumpTrace, 'utf8'));
  assert.ok(Array.isArray(dumped.traceEvents ?? dumped), 'a Chrome trace');

  s.post({ type: 'profile', id: 's', action: 'stop', trace: stopTrace });
  const stop = await s.until((e) => e.id === 's');
  assert.strictEqual(stop.type, 'profileResult');
  assert.strictEqual(stop.running, false);
  assert.strictEqual(stop.trace, stopTrace);
  assert.ok(JSON.stringify(stop.profile).includes('"source":"session"'), JSON.stringify(stop.profile));
  JSON.parse(fs.readFileSync(stopTrace, 'utf8'));
  assert.deepStrictEqual(fs.readdirSync(folder).sort(), ['dump.json', 'stop.json']);

  s.post({ type: 'profile', id: 'after', action: 'stop' });
  assert.strictEqual((await s.until((e) => e.id === 'after')).code, 'notRunning');

  // A trace that cannot be written answers "internal" and leaves the profile running.
  s.post({ type: 'profile', id: 'again', action: 'start' });
  await s.until((e) => e.id === 'again');
  s.post({ type: 'profile', id: 'bad', action: 'stop', trace: path.join(folder, 'no-such-folder', 't.json') });
  const bad = await s.until((e) => e.id === 'bad');
  assert.strictEqual(bad.type, 'error');
  assert.strictEqual(bad.code, 'internal');
  assert.match(bad.message, /^cannot write the trace to /);
  s.post({ type: 'profile', id: 'last', action: 'stop' });
  assert.strictEqual((await s.until((e) => e.id === 'last')).running, false);
  s.engine.close();
});

test('reports: a failed decode is reported only while reports are on, without its path', async () => {
  const secret = path.join(folder, 'private-set.txt');
  fs.writeFileSync(secret, 'not audio');
  const s = session();
  s.post({ type: 'decode', id: 'quiet', path: secret, sampleRate: 44100 });
  await s.until((e) => e.id === 'quiet' && e.type === 'decodeResult');
  s.post({ type: 'reports', enabled: true });
  s.post({ type: 'decode', id: 'loud', path: secret, sampleRate: 44100 });
  await s.until((e) => e.id === 'loud' && e.type === 'decodeResult');
  const reports = s.events.filter((e) => e.type === 'report');
  const failed = s.events.find((e) => e.id === 'loud' && e.type === 'decodeResult');
  assert.strictEqual(failed.status, 'failed');
  // A file that is not audio is the user's, not the engine's: no report, only a breadcrumb.
  assert.deepStrictEqual(reports, []);
  s.post({ type: 'waveform', id: 'count', path: secret, peaks: { count: 200000 } });
  const report = await s.until((e) => e.type === 'report');
  assert.strictEqual(report.kind, 'decodeFailed');
  assert.strictEqual(report.level, 'warning');
  assert.ok(!JSON.stringify(report).includes('private-set'), JSON.stringify(report));
  assert.ok(report.tags.engineVersion);
  s.engine.close();
});

test('sourceIndex: tables of version 1, of rate 0 and for an unknown audio key are taken without an answer',
  async () => {
    const s = session();
    const ready = await s.until((e) => e.type === 'ready');
    assert.ok(ready.capabilities.includes('sourceIndex'));
    const row = [0, 4, 1152, 0, 4607];
    for (const [audio, chunkVersion, sampleRate] of [['a', 1, 44100], ['a', 2, 0], ['nobody', 3, 48000]]) {
      s.post({ type: 'sourceIndex', audio, sourceKey: 'k', chunkVersion, sampleRate, originalSampleCount: 4608,
        chunks: [row] });
    }
    s.post({ type: 'sourceIndex', audio: 'a', sourceKey: 'k', chunkVersion: 2, sampleRate: 44100,
      originalSampleCount: 10, chunks: [[0, 1]] });
    s.post({ type: 'memory', id: 'fence' });
    await s.until((e) => e.id === 'fence');
    const others = s.events.filter((e) => e.type !== 'ready' && e.id !== 'fence');
    assert.strictEqual(others.length, 1, JSON.stringify(others));
    // A row that is not five integers is the parser's refusal, before the engine sees it.
    assert.strictEqual(others[0].code, 'badMessage');
    s.engine.close();
  });
