'use strict';
// The guard through which fxrack calls into JavaScript outside a JavaScript call, and the guarded
// completion of its asynchronous workers, through a test add-on whose bodies throw what no real
// callback or completion of the add-on can be made to throw.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const probe = require(path.join(process.env.TSO_TEST_DIR, 'fxrack_guard_probe.node'));
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fxjs-guard-'));
const logFile = path.join(folder, 'probe.log');
probe.logTo(logFile);
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

// Lines below WARN reach the file within a quarter of a second.
async function logLine(pattern) {
  const end = Date.now() + 3000;
  for (;;) {
    const text = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
    const line = text.split('\n').find((entry) => pattern.test(entry));
    if (line || Date.now() > end) return line;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('a guarded call logs what its body throws, lets nothing escape and is skipped once shutdown began', async () => {
  let calls = 0;
  probe.guardedCall('call', () => { calls += 1; throw new RangeError('not now'); });
  probe.guardedCall('native', () => { calls += 1; });
  probe.guardedCall('unknown', () => { calls += 1; });
  probe.guardedCall('shutdown', () => { calls += 1; });
  assert.strictEqual(calls, 1);
  const cases = [
    [/\[ERROR\].* NAPI error in probe callback: not now$/, 'napi'],
    [/\[ERROR\].* C\+\+ exception in probe callback: native failure$/, 'native'],
    [/\[FATAL\].* Unknown exception in probe callback$/, 'unknown'],
    [/\[DEBUG\].* Skipping probe callback - shutdown in progress$/, 'shutdown'],
  ];
  for (const [pattern, mode] of cases) assert.ok(await logLine(pattern), mode);
  // Nothing stays pending: a later call runs normally.
  probe.guardedCall('call', () => { calls += 1; });
  assert.strictEqual(calls, 2);
});

test('a completion that throws is logged under the completion that ran and settles nothing', async () => {
  const cases = [
    ['ok-napi', /\[ERROR\].*\[SafeAsyncWorker::OnOK\] Napi error occured: completion failed$/],
    ['ok-native', /\[ERROR\].*\[SafeAsyncWorker::OnOK\] C\+\+ exception occured: completion failed$/],
    ['ok-unknown', /\[FATAL\].*\[SafeAsyncWorker::OnOK\] Unknown exception occured$/],
    ['error-napi', /\[ERROR\].*\[SafeAsyncWorker::OnError\] Napi error occured: completion failed$/],
  ];
  for (const [mode] of cases) probe.throwingCompletion(mode);
  for (const [mode, pattern] of cases) assert.ok(await logLine(pattern), mode);
});
