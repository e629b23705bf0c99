'use strict';
// The promise-returning searches: results, progress through the thread-safe function, callbacks that
// throw, and a JavaScript environment that goes away while a search runs.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const addonPath = path.join(process.env.TSO_OUT_DIR, 'tessaro-harmonize.node');
const harmonize = require(addonPath);

const crate = [
  { id: 'd', bpm: 126, key: 9 }, { id: 'a', bpm: 120, key: 0 }, { id: 'f', bpm: 130, key: 11 },
  { id: 'c', bpm: 124, key: 2 }, { id: 'e', bpm: 128, key: 4 }, { id: 'b', bpm: 122, key: 7 },
];
const risingOrder = ['a', 'b', 'c', 'd', 'e', 'f'];
const resultKeys = ['order', 'keyShifts', 'label', 'score', 'combinationsTried', 'orderingsRefined',
  'transitionsEvaluated', 'similarityToMain'];

test('harmonizeAsync resolves with the main result alone, label included', async () => {
  const pending = harmonize.harmonizeAsync({ timeLimit: 200, variations: 3 }, crate);
  assert.ok(pending instanceof Promise);
  const result = await pending;
  assert.deepStrictEqual(Object.keys(result), resultKeys);
  assert.strictEqual(result.label, 'best overall');
  assert.strictEqual(result.similarityToMain, 1);
  assert.deepStrictEqual(result.order, risingOrder);
});

test('harmonizeVariationsAsync resolves with the variations', async () => {
  const result = await harmonize.harmonizeVariationsAsync({ timeLimit: 250, variations: 3, threads: 2 }, crate, 42);
  assert.deepStrictEqual(Object.keys(result), ['variations']);
  assert.ok(result.variations.length >= 1 && result.variations.length <= 3);
  for (const variation of result.variations) assert.deepStrictEqual(Object.keys(variation), resultKeys);
  assert.strictEqual(result.variations[0].label, 'best overall');
});

test('input errors are thrown at once, not as rejections', () => {
  assert.throws(() => harmonize.harmonizeAsync({}, [null]), { name: 'TypeError', message: 'tracks must be an array of objects' });
  assert.throws(() => harmonize.harmonizeVariationsAsync({}), { name: 'TypeError', message: 'expected (settings, tracks[, progressCallback])' });
});

test('progress reaches the JavaScript thread while the promise is pending', async () => {
  const reports = [];
  let settled = false;
  const pending = harmonize.harmonizeAsync({ timeLimit: 400, threads: 2 }, crate, function (report) {
    assert.strictEqual(this, undefined);
    reports.push({ report, settled });
  });
  pending.then(() => { settled = true; });
  const result = await pending;
  assert.deepStrictEqual(result.order, risingOrder);
  const whilePending = reports.filter((entry) => !entry.settled);
  assert.ok(whilePending.length >= 2, `${whilePending.length} reports before settling`);
  for (const { report } of reports) {
    assert.strictEqual(report.type, 'progress');
    assert.ok(report.progress >= 0 && report.progress <= 1);
  }
  assert.deepStrictEqual(reports[0].report.order, ['d', 'a', 'f', 'c', 'e', 'b']);
});

test('several searches run side by side and each settles once', async () => {
  const settlements = [0, 0, 0];
  const runs = settlements.map((_, i) => harmonize.harmonizeAsync({ timeLimit: 100 + 50 * i }, crate).then((result) => {
    settlements[i] += 1;
    return result;
  }));
  const results = await Promise.all(runs);
  for (const result of results) assert.deepStrictEqual(result.order, risingOrder);
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepStrictEqual(settlements, [1, 1, 1]);
});

test('a callback that throws does not reject the promise', () => {
  // The exception is thrown into the runtime from each delivery; with the runtime's strict policy it
  // reaches the process's uncaught-exception handler, and the search keeps reporting.
  const script = `
    const harmonize = require(${JSON.stringify(addonPath)});
    let uncaught = 0;
    let calls = 0;
    process.on('uncaughtException', () => { uncaught += 1; });
    const crate = ${JSON.stringify(crate)};
    harmonize.harmonizeAsync({ timeLimit: 300 }, crate, () => { calls += 1; throw new Error('callback failed'); })
      .then((result) => setImmediate(() => console.log(JSON.stringify({ resolved: result.order, uncaught, calls }))),
            (error) => console.log(JSON.stringify({ rejected: String(error) })));
  `;
  const output = execFileSync(process.execPath, ['--force-node-api-uncaught-exceptions-policy=true', '-e', script],
    { encoding: 'utf8', timeout: 20000 });
  const outcome = JSON.parse(output);
  assert.deepStrictEqual(outcome.resolved, risingOrder);
  assert.ok(outcome.calls >= 2, `${outcome.calls} deliveries`);
  assert.strictEqual(outcome.uncaught, outcome.calls);
});

test('a JavaScript environment that ends during a search leaves the process running', async () => {
  const script = `
    const { parentPort } = require('node:worker_threads');
    const harmonize = require(${JSON.stringify(addonPath)});
    const crate = ${JSON.stringify(crate)};
    harmonize.harmonizeVariationsAsync({ timeLimit: 400, threads: 3, variations: 2 }, crate, (report) => {
      parentPort.postMessage(report.type);
    });
  `;
  const worker = new Worker(script, { eval: true });
  await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const exitCode = await worker.terminate();
  assert.strictEqual(exitCode, 1);
  // The add-on still serves this environment afterwards.
  const result = await harmonize.harmonizeAsync({ timeLimit: 50 }, crate);
  assert.strictEqual(result.order.length, crate.length);
});

// The ways an environment ends during a search with a limit of a minute, each in a process of its
// own: the search must stop with its environment, long before its limit is spent.
test('a search stops when its environment ends: process.exit() on the main thread and in a worker thread',
  async () => {
    const limit = 60000;
    const search = (threads) => `
      const harmonize = require(${JSON.stringify(addonPath)});
      const crate = Array.from({ length: 40 }, (_, i) => ({ id: 't' + i, bpm: 90 + (i * 37) % 60, key: (i * 5) % 12 }));
      harmonize.harmonizeAsync({ timeLimit: ${limit}, threads: ${threads} }, crate, (report) => {
        if (!reported) { reported = true; ended(); }
      });`;
    const inWorker = (body) => `
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(${JSON.stringify(body)}, { eval: true });
      worker.on('exit', (code) => console.log('worker exit ' + code));`;
    const cases = [
      ['process.exit() on the main thread', 1, (threads) => `let reported = false; const ended = () => process.exit(0);
        ${search(threads)}`],
      ['process.exit() on the main thread, three search threads', 3, (threads) => `let reported = false;
        const ended = () => process.exit(0); ${search(threads)}`],
      ['process.exit() in a worker thread', 3, (threads) => inWorker(`let reported = false;
        const ended = () => process.exit(0); ${search(threads)}`)],
    ];
    const outcomes = await Promise.all(cases.map(([name, threads, script]) => new Promise((resolve) => {
      const started = Date.now();
      const child = spawn(process.execPath, ['-e', script(threads)], { stdio: ['ignore', 'pipe', 'inherit'] });
      let output = '';
      child.stdout.on('data', (chunk) => { output += chunk; });
      // Past three quarters of the limit the search plainly ran on: the wait ends there.
      const stuck = setTimeout(() => child.kill('SIGKILL'), 0.75 * limit);
      child.on('exit', (code, signal) => {
        clearTimeout(stuck);
        resolve({ name, code, signal, output: output.trim(), seconds: (Date.now() - started) / 1000 });
      });
    })));
    for (const outcome of outcomes) {
      assert.strictEqual(outcome.signal, null, `${outcome.name}: the process was still running after ${outcome.seconds} s`);
      assert.strictEqual(outcome.code, 0, outcome.name);
      assert.ok(outcome.seconds < limit / 2000, `${outcome.name}: ended after ${outcome.seconds} s`);
    }
    assert.strictEqual(outcomes[2].output, 'worker exit 0');
  });
