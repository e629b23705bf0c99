'use strict';
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const probe = require(path.join(process.env.TSO_TEST_DIR, 'addon_common_probe.node'));

test('a successful worker resolves its promise', async () => {
  assert.strictEqual(await probe.runWorker('resolve'), 'done');
});

test('a failure in the work rejects with its message', async () => {
  await assert.rejects(probe.runWorker('executeThrows'), { message: 'work failed on purpose' });
});

test('exceptions thrown while completing never reach JavaScript', async () => {
  for (const mode of ['completionThrowsNapi', 'completionThrowsNative']) {
    let settled = false;
    probe.runWorker(mode).then(() => { settled = true; }, () => { settled = true; });
    // Give the completion step time to run; the process must survive and the promise stay open.
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.strictEqual(settled, false, mode);
  }
});
