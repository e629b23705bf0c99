'use strict';
// tso_audio_engine.node as the application uses it: the module's exports, createEngine's argument
// and option errors, post and close, and the events that come back.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const addonPath = path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node');
const addon = require(addonPath);
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });

// An engine whose events are collected; next(n) waits for the first n.
function engineWithEvents(options = {}) {
  const events = [];
  const waiters = [];
  const engine = addon.createEngine(options, (text, buffer) => {
    events.push({ event: JSON.parse(text), text, buffer, argumentCount: buffer === undefined ? 1 : 2 });
    for (const waiter of waiters.splice(0)) waiter();
  });
  const next = async (count) => {
    const deadline = Date.now() + 5000;
    while (events.length < count && Date.now() < deadline) {
      await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
    }
    return events.slice(0, count);
  };
  return { engine, events, next };
}

test('exports', () => {
  assert.deepStrictEqual(Object.keys(addon).sort(),
    ['VideoGl', 'attachVideoExport', 'createEngine', 'createVideoExport', 'effectsAbiSize', 'exitProcessNow',
      'features', 'protocolVersion', 'videoExportProgress']);
  assert.strictEqual(addon.protocolVersion, 2);
  assert.deepStrictEqual(addon.features, ['device', 'video']);
  assert.strictEqual(addon.Engine, undefined);
});

test('argument and option errors', () => {
  const usage = 'createEngine(options, onMessage, onTelemetry?, onStreamRequest?)';
  const noop = () => {};
  const cases = [
    [[{}], TypeError, usage],
    [[{}, noop, null], TypeError, usage],
    [[{}, noop, noop, null], TypeError, usage],
    [[null, noop], TypeError, usage],
    [[{ stemCache: null }, noop], TypeError, 'stemCache must be a string'],
    [[{ stems: 3 }, noop], TypeError, 'stems must be an object'],
    [[{ stems: { models: 'm' } }, noop], TypeError, 'helper must be a string'],
    [[{ stems: { helper: 'h' } }, noop], TypeError, 'models must be a string'],
    [[{ stems: { helper: 1 }, threads: -1 }, noop], TypeError, 'helper must be a string'],
    [[{ chunkMaps: 5 }, noop], TypeError, 'chunkMaps must be a string'],
    [[{ chunkMapsMaxMB: 0.5 }, noop], TypeError, 'chunkMapsMaxMB must be a number >= 1'],
    [[{ chunkMapsMaxMB: '8' }, noop], TypeError, 'chunkMapsMaxMB must be a number >= 1'],
    [[{ effects: 'x' }, noop], TypeError, 'effects must be an object'],
    [[{ effects: { library: '/l' } }, noop], TypeError, 'assets must be a string'],
    [[{ threads: -1 }, noop], TypeError, 'threads must be a number >= 0'],
    [[{ threads: NaN }, noop], TypeError, 'threads must be a number >= 0'],
    [[{ messageThread: 'Caller' }, noop], TypeError, "messageThread must be 'render' or 'caller'"],
    [[{ messageThread: 1 }, noop], TypeError, 'messageThread must be a string'],
    [[{ exportHelper: {} }, noop], TypeError, 'exportHelper must be a string'],
    [[{ streamingLibrary: 1 }, noop], TypeError, 'streamingLibrary must be a string'],
    [[{ videoAngleDirectory: 1 }, noop], TypeError, 'videoAngleDirectory must be a string'],
    [[{ device: 'x' }, noop], TypeError, 'device must be an object'],
    [[{ device: {} }, noop], TypeError, "device needs messageThread 'caller' and effects"],
    [[{ device: { idleStopSeconds: '10', null: true } }, noop], TypeError, 'device.idleStopSeconds must be a number'],
    [[{ device: { output: 3, null: true } }, noop], TypeError, 'output must be a string'],
  ];
  for (const [args, type, message] of cases) {
    assert.throws(() => addon.createEngine(...args), (error) => {
      assert.ok(error instanceof type, `${message}: ${error}`);
      assert.strictEqual(error.message, message);
      return true;
    }, JSON.stringify(args));
  }
});

test('accepted options make an engine', () => {
  const noop = () => {};
  for (const options of [
    {}, { stemCache: undefined }, { chunkMapsMaxMB: 1.5 }, { threads: 4.9 }, { messageThread: 'render' },
    { effects: { library: '/no/lib.so', assets: '/no', logFile: 42 } }, { reports: 'no' },
  ]) {
    const engine = addon.createEngine(options, noop);
    engine.close();
  }
});

test('post: argument errors, closed engine, close twice', () => {
  const engine = addon.createEngine({}, () => {});
  assert.throws(() => engine.post(), { name: 'TypeError', message: 'post(json)' });
  assert.throws(() => engine.post(42), { name: 'TypeError', message: 'post(json)' });
  assert.throws(() => engine.post({ type: 'hello' }), { name: 'TypeError', message: 'post(json)' });
  assert.throws(() => engine.streamingAnswer(), { name: 'TypeError', message: 'streamingAnswer(answer)' });
  assert.strictEqual(engine.streamingAnswer({}), undefined);
  assert.strictEqual(engine.close(), undefined);
  assert.strictEqual(engine.close(), undefined);
  assert.strictEqual(engine.streamingAnswer({}), undefined);
  assert.throws(() => engine.post(hello), { name: 'Error', message: 'the engine is closed' });
});

test('replies reach onMessage in message order, with one argument', async () => {
  const { engine, next } = engineWithEvents();
  assert.strictEqual(engine.post('{"type":"play"}'), undefined);
  engine.post('{broken');
  engine.post(hello);
  engine.post(JSON.stringify({ type: 'mute', lane: 64, muted: true }));
  engine.post(JSON.stringify({ type: 'skipAutomation', lane: -1 }));
  engine.post(JSON.stringify({ type: 'crossfader', value: 0.5 }));
  const events = await next(5);
  engine.close();
  assert.deepStrictEqual(events.map((entry) => entry.argumentCount), [1, 1, 1, 1, 1]);
  assert.deepStrictEqual(events[0].event,
    { type: 'error', code: 'handshake', message: 'the first message must be hello', request: 'play' });
  assert.strictEqual(events[1].event.code, 'badMessage');
  assert.strictEqual(events[2].event.type, 'ready');
  assert.ok(events[2].event.capabilities.includes('transport.headless'));
  assert.deepStrictEqual(events[3].event,
    { type: 'error', code: 'badMessage', message: 'lane 64 is not a synth channel', request: 'mute' });
  // skipAutomation -1 passes without the lane check and is not answered.
  assert.deepStrictEqual(events[4].event, {
    type: 'error', code: 'unsupported', message: 'crossfader is not implemented by this engine yet',
    request: 'crossfader',
  });
  // Keys sorted, compact.
  assert.ok(events[0].text.startsWith('{"code":"handshake","message":'));
});

test('nothing reaches onMessage after close', async () => {
  const { engine, events } = engineWithEvents();
  for (let i = 0; i < 50; i++) engine.post(hello);
  engine.close();
  const seen = events.length;
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.strictEqual(events.length, seen);
});

test('many engines posted to at once keep their own order', async () => {
  const engines = Array.from({ length: 4 }, () => engineWithEvents());
  for (const { engine } of engines) {
    engine.post(hello);
    for (let lane = 64; lane < 164; lane++) engine.post(JSON.stringify({ type: 'solo', lane, soloed: true }));
  }
  for (const { engine, next } of engines) {
    const events = await next(101);
    engine.close();
    assert.strictEqual(events.length, 101);
    events.slice(1).forEach((entry, index) =>
      assert.strictEqual(entry.event.message, `lane ${64 + index} is not a synth channel`));
  }
});

test('caller mode makes a tick thread and closes cleanly', async () => {
  const { engine, next } = engineWithEvents({ messageThread: 'caller' });
  engine.post(hello);
  const [ready] = await next(1);
  assert.strictEqual(ready.event.type, 'ready');
  engine.close();
});

test('effectsAbiSize', () => {
  assert.throws(() => addon.effectsAbiSize(), { name: 'TypeError', message: 'effectsAbiSize(path)' });
  assert.throws(() => addon.effectsAbiSize('linked:fxrack_c'), { name: 'Error' });
  assert.throws(() => addon.effectsAbiSize('libfxrack_c.so'), { message: 'cannot load libfxrack_c.so' });
  // A library without the size export (this add-on itself) answers 0.
  assert.strictEqual(addon.effectsAbiSize(addonPath), 0);
  assert.ok(addon.effectsAbiSize(path.join(process.env.TSO_OUT_DIR, 'libfxrack_c.so')) >= 576);
});

function runChild(source) {
  return spawnSync(process.execPath, ['-e', source], {
    env: { ...process.env, ADDON: addonPath }, encoding: 'utf8', timeout: 20000,
  });
}

test('exitProcessNow ends the process with the status, closing open engines', () => {
  const cases = [['', 0], ['"x"', 0], ['3.7', 3], ['7', 7]];
  for (const [argument, status] of cases) {
    const child = runChild(`
      const addon = require(process.env.ADDON);
      const engine = addon.createEngine({}, () => {});
      engine.post('{"type":"hello","protocol":{"min":2,"max":2},"appVersion":"1"}');
      process.stdout.write('before');
      addon.exitProcessNow(${argument});
      process.stdout.write('after');`);
    assert.strictEqual(child.status, status, child.stderr);
    assert.strictEqual(child.stdout, 'before');
  }
});

test('an open engine keeps the process alive until closed; one in a worker does not outlive it', () => {
  const closed = runChild(`
    const addon = require(process.env.ADDON);
    const engine = addon.createEngine({}, () => {});
    setTimeout(() => { engine.close(); process.stdout.write('closed'); }, 100);`);
  assert.strictEqual(closed.status, 0, closed.stderr);
  assert.strictEqual(closed.stdout, 'closed');
  const worker = runChild(`
    const { Worker } = require('node:worker_threads');
    const source = "const a = require(process.env.ADDON); const e = a.createEngine({}, () => {});" +
      "e.post('{\\"type\\":\\"hello\\",\\"protocol\\":{\\"min\\":2,\\"max\\":2},\\"appVersion\\":\\"1\\"}');" +
      "setTimeout(() => process.exit(0), 50);";
    const w = new Worker(source, { eval: true });
    w.on('exit', (code) => { setTimeout(() => process.stdout.write('main alive ' + code), 50); });`);
  assert.strictEqual(worker.status, 0, worker.stderr);
  assert.strictEqual(worker.stdout, 'main alive 0');
});

test('a project loads into the real engine and is edited by revision', async () => {
  const { engine, next } = engineWithEvents();
  const project = { table: 'project', key: 'project', record: { mixList: [], jingleList: [] } };
  engine.post(hello);
  engine.post(JSON.stringify({ type: 'loadProject', epoch: 1, rev: 1, records: { upserts: [], removes: [] } }));
  engine.post(JSON.stringify({ type: 'loadProject', epoch: 3, rev: 7, records: { upserts: [project], removes: [] } }));
  engine.post(JSON.stringify({ type: 'applyRecords', epoch: 3, baseRev: 6, rev: 8, upserts: [], removes: [] }));
  engine.post(JSON.stringify({ type: 'applyRecords', epoch: 3, baseRev: 7, rev: 8, upserts: [project], removes: [] }));
  const events = (await next(5)).map((entry) => entry.event);
  engine.close();
  assert.deepStrictEqual(events[1],
    { type: 'recordsRejected', epoch: 1, rev: 1, reason: 'invalid', message: 'the snapshot has no project record' });
  assert.strictEqual(events[2].type, 'recordsApplied');
  assert.deepStrictEqual([events[2].epoch, events[2].rev], [3, 7]);
  assert.ok(Array.isArray(events[2].diagnostics));
  assert.deepStrictEqual(events[3],
    { type: 'recordsRejected', epoch: 3, rev: 8, reason: 'baseRev', message: 'baseRev 6, but the engine is at rev 7' });
  assert.deepStrictEqual([events[4].type, events[4].rev], ['recordsApplied', 8]);
});

test('one stream bridge per process, given back at close', () => {
  const noop = () => {};
  const first = addon.createEngine({}, noop, undefined, noop);
  assert.throws(() => addon.createEngine({}, noop, undefined, noop),
    { name: 'Error', message: 'one stream bridge per process' });
  // An engine without onStreamRequest is not affected.
  addon.createEngine({}, noop).close();
  first.close();
  const second = addon.createEngine({}, noop, noop, noop);
  second.close();
});

function threadNames() {
  const fs = require('node:fs');
  return fs.readdirSync('/proc/self/task').map((task) => {
    try { return fs.readFileSync(`/proc/self/task/${task}/comm`, 'utf8').trim(); } catch { return ''; }
  });
}

test('session and tick threads: the tick thread only in caller mode, none left after close', async () => {
  const count = (name) => threadNames().filter((thread) => thread === name).length;
  // A new thread names itself first thing; give it a moment.
  const settled = async (name, wanted) => {
    for (let i = 0; i < 100 && count(name) !== wanted; i++) await new Promise((r) => setTimeout(r, 10));
    return count(name);
  };
  const render = addon.createEngine({}, () => {});
  assert.strictEqual(await settled('tso.session', 1), 1);
  assert.strictEqual(count('tso.tick'), 0);
  const caller = addon.createEngine({ messageThread: 'caller' }, () => {});
  assert.strictEqual(await settled('tso.session', 2), 2);
  assert.strictEqual(await settled('tso.tick', 1), 1);
  caller.close();
  render.close();
  assert.strictEqual(count('tso.session'), 0);
  assert.strictEqual(count('tso.tick'), 0);
});

test('onMessage throwing does not stop later deliveries', () => {
  // Each throw is an uncaught exception of the application, which this one listens for.
  const child = runChild(`
    const addon = require(process.env.ADDON);
    let seen = 0;
    let caught = 0;
    process.on('uncaughtException', () => { caught++; });
    const engine = addon.createEngine({}, () => { seen++; throw new Error('from onMessage'); });
    engine.post('x');
    engine.post('y');
    engine.post('z');
    setTimeout(() => { engine.close(); process.stdout.write('seen ' + seen + ', caught ' + caught); }, 300);`);
  assert.strictEqual(child.stdout, 'seen 3, caught 3', child.stderr);
});
