'use strict';
// init: argument checks, the client made once per context, release and a new client, the log lines,
// and the refusal without credentials.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient, BeatsourceClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));

function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-init-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function linesAfterMark(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').slice(0, -1);
  const mark = lines.findLastIndex((line) => line.endsWith('] [Test] Test message'));
  return lines.slice(mark + 1).map((line) => line.replace(/^\[[^\]]*\] \[[^\]]*\] /, ''));
}

test('init', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  Object.assign(process.env, service.environment);
  const folder = tempFolder(t);
  const first = path.join(folder, 'first');
  const second = path.join(folder, 'second');
  const logFile = path.join(folder, 'init.log');

  await t.test('checks its arguments before any promise', () => {
    const cases = [
      [[], { name: 'TypeError', message: 'Invalid number of arguments' }],
      [['app://x'], { name: 'TypeError', message: 'Invalid number of arguments' }],
      [['app://x', first, true, 1], { name: 'TypeError', message: 'Invalid number of arguments' }],
      [['app://x', first, 'true'], { name: 'TypeError', message: 'Expected boolean for stagingAPI' }],
      [[5, first], Error],
      [['app://x', {}], Error],
    ];
    for (const [args, expected] of cases) {
      assert.throws(() => BeatportClient.init(...args), expected, JSON.stringify(args));
    }
    assert.strictEqual(fs.existsSync(first), false);
  });

  await t.test('makes one client until release, logging its arguments', async () => {
    BeatportClient.initializeLog(logFile, 0, 100, false, true);
    BeatportClient.testLog();
    const states = [];
    assert.strictEqual(await BeatportClient.init('app://x', first), true);
    assert.strictEqual(await BeatportClient.init('app://y', second, false), true);
    assert.ok(fs.existsSync(path.join(first, 'd.txt')), 'the first folder is the client\'s');
    assert.strictEqual(fs.existsSync(second), false, 'the second init changed nothing');
    const lines = linesAfterMark(logFile);
    for (const expected of ['[BeatportClient::Init] Init', '[BeatportClient::Init] GetArgument[0] = app://x',
      `[BeatportClient::Init] GetArgument[1] = ${first}`, '[BeatportClient::Init] GetArgument[2] = 0',
      '[BeatportClient::InitAsyncWorker::OnOK] OnOK']) {
      assert.ok(lines.includes(expected), expected);
    }

    // A new state callback hears the current state at once.
    await new Promise((resolve) => {
      BeatportClient.onStateChanged((state) => {
        states.push(state);
        resolve();
      });
    });
    assert.deepStrictEqual(states, [BeatportClient.UserState.SignedOut]);
    BeatportClient.release();
    assert.strictEqual(await BeatportClient.init('app://y', second, true), true);
    assert.ok(fs.existsSync(path.join(second, 'd.txt')), 'a new client after release');
    BeatportClient.release();
  });

  await t.test('rejects with the client\'s text when it cannot be made', async () => {
    const saved = process.env.TSO_BEATPORT_CLIENT_ID;
    delete process.env.TSO_BEATPORT_CLIENT_ID;
    try {
      BeatsourceClient.initializeLog(logFile, 0, 100, false, true);
      BeatsourceClient.testLog();
      await assert.rejects(BeatsourceClient.init('app://x', path.join(folder, 'none'), true),
        { message: 'No Beatport client id is configured (TSO_BEATPORT_CLIENT_ID).' });
      assert.ok(linesAfterMark(logFile).includes('[BeatportClient::InitAsyncWorker::OnError] OnError with error: '
        + 'No Beatport client id is configured (TSO_BEATPORT_CLIENT_ID).'));
    } finally {
      process.env.TSO_BEATPORT_CLIENT_ID = saved;
    }
    assert.strictEqual(await BeatsourceClient.init('app://x', path.join(folder, 'third'), true), true);
    BeatsourceClient.release();
  });
});
