'use strict';
// A worker thread that loads the add-on and ends takes only its own objects with it: the main
// thread's asynchronous loads still settle, its host events still arrive and its classes still
// make instances.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

test('the end of a worker that used the add-on is no shutdown of the main thread', () => {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'worker_end_child.js')],
    { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(child.status, 0, child.stderr);
  const seen = JSON.parse(child.stdout);
  assert.strictEqual(seen.started, '');
  assert.strictEqual(seen.workerExit, 0);
  assert.strictEqual(seen.loaded, '');
  assert.deepStrictEqual(seen.events.slice(0, 3), ['crashed', 'reloading', 'recovered']);
  assert.strictEqual(seen.made, true);
  assert.strictEqual(seen.devices, true);
});
