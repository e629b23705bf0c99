'use strict';
// The environment end watch: each watch stops once when its environment ends, whichever way it ends
// (process.exit(), an event loop with nothing left, a worker thread that ends or is terminated), and a
// watch destroyed before the end never stops.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const probePath = JSON.stringify(path.join(process.env.TSO_TEST_DIR, 'addon_common_probe.node'));

function inWorker(body, terminate) {
  return `
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(${JSON.stringify(`const probe = require(${probePath}); ${body}
      require('node:worker_threads').parentPort.postMessage('watching');`)}, { eval: true });
    worker.on('message', () => { ${terminate ? 'worker.terminate();' : ''} });
    worker.on('exit', (code) => console.log('worker exit ' + code));`;
}

test('each watch stops once at its environment\'s end, and a destroyed watch never does', () => {
  const cases = [
    ['process.exit()', `const probe = require(${probePath}); probe.watchEnd('a'); probe.watchEnd('b');
      probe.forgetWatch('b'); probe.watchEnd('c'); process.exit(0);`, ['stopped c', 'stopped a']],
    ['an event loop with nothing left', `const probe = require(${probePath}); probe.watchEnd('a');
      setTimeout(() => console.log('last timer'), 20);`, ['last timer', 'stopped a']],
    ['a worker thread that ends', inWorker("probe.watchEnd('w'); probe.watchEnd('x'); probe.forgetWatch('x');", false),
      ['stopped w', 'worker exit 0']],
    ['a worker thread that calls process.exit()', inWorker("probe.watchEnd('w'); setTimeout(() => process.exit(3), 20);",
      false), ['stopped w', 'worker exit 3']],
    ['a terminated worker thread', inWorker("probe.watchEnd('w'); setInterval(() => {}, 1000);", true),
      ['stopped w', 'worker exit 1']],
  ];
  for (const [name, script, lines] of cases) {
    const output = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
    assert.deepStrictEqual(output.trim().split('\n'), lines, name);
  }
});
