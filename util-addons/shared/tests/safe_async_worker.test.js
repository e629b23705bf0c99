'use strict';
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const probePath = path.join(process.env.TSO_TEST_DIR, 'util_safe_async_worker_probe.node');
const probe = require(probePath);

// Any exception that escaped a completion into the runtime would surface here.
const escaped = [];
process.on('uncaughtException', (error) => escaped.push(error));

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error };
  }
}

test('completion settles the promise and deletes the worker', async (t) => {
  const cases = [
    { mode: 'resolve', resolved: 'done' },
    { mode: 'setError', message: 'recorded failure' },
    { mode: 'setEmptyError', message: 'Unknown error occurred in asynchronous work' },
    { mode: 'executeThrows', message: 'work failed on purpose' },
    { mode: 'executeThrowsUnknown', message: 'Unknown error occurred in asynchronous work' },
    { mode: 'okThrowsNapi', message: 'completion failed' },
    { mode: 'okThrowsNative', message: 'native completion failure' },
    { mode: 'okThrowsUnknown', message: 'Unknown error occurred while completing asynchronous work' },
    { mode: 'okThrowsJavaScript', message: 'thrown into JavaScript' },
    { mode: 'errorThrowsNapi', message: 'rejection failed' },
    { mode: 'resolveThenThrow', resolved: 'done' },
  ];
  for (const c of cases) {
    await t.test(c.mode, async () => {
      const before = probe.liveWorkers();
      const outcome = await settle(probe.runWorker(c.mode));
      if (c.resolved !== undefined) {
        assert.deepStrictEqual(outcome, { resolved: c.resolved });
      } else {
        assert.ok(outcome.rejected instanceof Error, 'rejects with an Error');
        assert.strictEqual(outcome.rejected.message, c.message);
      }
      assert.strictEqual(probe.liveWorkers(), before, 'the worker is deleted');
    });
  }
  assert.deepStrictEqual(escaped, []);
});

test('a worker with destruction suppressed completes and stays alive', async () => {
  const before = probe.liveWorkers();
  assert.strictEqual(await probe.runWorker('suppressDestruct'), 'done');
  assert.strictEqual(probe.liveWorkers(), before + 1);
  probe.deleteKeptWorker();
  assert.strictEqual(probe.liveWorkers(), before);
});

test('a worker whose environment is torn down is still deleted', async () => {
  const before = probe.liveWorkers();
  const thread = new Worker(`
    const probe = require(${JSON.stringify(probePath)});
    probe.runWorker('resolve', 100);
    require('node:worker_threads').parentPort.postMessage('queued');
  `, { eval: true });
  await new Promise((resolve) => thread.once('message', resolve));
  assert.strictEqual(probe.liveWorkers(), before + 1);
  await thread.terminate();
  assert.strictEqual(probe.liveWorkers(), before);
});
