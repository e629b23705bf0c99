'use strict';
// Export helpers that misbehave, through tso_audio_engine.node with the scripted stand-in
// tso-test-export-helper: a helper whose output breaks off while it runs on is ended and the render
// fails within seconds; close() returns in seconds whatever the helper does; a frame that is not
// JSON is dropped, and one whose text is not UTF-8 is read with U+FFFD in its place. Renders that
// could hang the JavaScript thread for good run in a child process.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { runEngineChild } = require('../../../testing/node-fixtures/engine_child.js');

const fake = path.join(process.env.TSO_TEST_DIR, 'tso-test-export-helper');
const folder = fixtureFolder('tso-engine-helper-faults');

let scripts = 0;
// A helper program that notes its process id in `pid` and then becomes the fake with the script.
function helper(script) {
  const dir = folder.path(`helper${scripts += 1}`);
  fs.mkdirSync(dir);
  const options = JSON.stringify({ script }).replaceAll("'", "'\\''");
  const program = path.join(dir, 'helper.sh');
  fs.writeFileSync(program, `#!/bin/sh\necho $$ > '${path.join(dir, 'pid')}'\n` +
    `exec '${fake}' "$1" "$2" "$3" '${options}'\n`, { mode: 0o755 });
  const pid = () => Number(fs.readFileSync(path.join(dir, 'pid'), 'utf8'));
  return { program, dir, pid };
}

const running = (pid) => fs.existsSync(`/proc/${pid}`);

// In a child process: an engine with the helper renders a project whose record carries `padBytes`
// more bytes; the child cancels the render `cancelAfterMs` after the helper has started, closes the
// engine when the result comes, or `closeAfterMs` after the helper has started, and prints the events
// and how long close took.
function renderInChild(program, { render = {}, closeAfterMs = null, cancelAfterMs = null, padBytes = 0 } = {}) {
  const child = runEngineChild(`
    const addon = require(process.env.ADDON);
    const events = [];
    const engine = addon.createEngine({ exportHelper: process.env.HELPER }, (text) => {
      const event = JSON.parse(text);
      events.push(event);
      if (event.type === 'renderResult' && process.env.CLOSE_AFTER === '') finish();
    });
    function finish() {
      const start = process.hrtime.bigint();
      engine.close();
      const closeMs = Number(process.hrtime.bigint() - start) / 1e6;
      process.stdout.write(JSON.stringify({ events, closeMs }));
    }
    engine.post(JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' }));
    engine.post(JSON.stringify({ type: 'loadProject', epoch: 1, rev: 1, records: { upserts: [
      { table: 'project', key: 'project', record: { mixList: [], jingleList: [],
        pad: 'x'.repeat(Number(process.env.PAD)) } }], removes: [] } }));
    engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1,
      ...JSON.parse(process.env.RENDER) }));
    function startTimers() {
      if (process.env.CANCEL_AFTER !== '') {
        setTimeout(() => engine.post(JSON.stringify({ type: 'cancel', id: 'r' })), Number(process.env.CANCEL_AFTER));
      }
      if (process.env.CLOSE_AFTER !== '') setTimeout(finish, Number(process.env.CLOSE_AFTER));
    }
    // The times count from the helper's start: a slow engine (a sanitized one) may take longer than
    // them to load the project and launch it.
    const waiting = setInterval(() => {
      if (!require('node:fs').existsSync(process.env.PID_FILE)) return;
      clearInterval(waiting);
      startTimers();
    }, 5);
    waiting.unref();`, {
    HELPER: program,
    RENDER: JSON.stringify(render),
    CLOSE_AFTER: closeAfterMs === null ? '' : String(closeAfterMs),
    CANCEL_AFTER: cancelAfterMs === null ? '' : String(cancelAfterMs),
    PAD: String(padBytes),
    PID_FILE: path.join(path.dirname(program), 'pid'),
  });
  assert.strictEqual(child.signal, null, `the engine hung; stderr: ${child.stderr}`);
  assert.strictEqual(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

const lying = { json: 'x', jsonLength: 0xFFFFFFF0, payloadLength: 7 };
const started = { json: JSON.stringify({ type: 'renderStarted', id: 'r' }) };
const brokenOutputs = [
  ['a frame whose header lies', { send: [lying], readInput: false, afterInput: 'hang' }],
  ['an output closed after the first frame', { send: [started], closeOutput: true, readInput: false,
    afterInput: 'hang' }],
];

for (const [name, script] of brokenOutputs) {
  test(`${name}, the helper running on: the helper is ended and the render fails`, () => {
    const h = helper(script);
    const { events, closeMs } = renderInChild(h.program);
    assert.deepStrictEqual(events.filter((event) => event.type === 'renderResult'), [{ type: 'renderResult', id: 'r',
      status: 'failed', error: 'the export process exited (code 1) before the render ended' }]);
    assert.strictEqual(running(h.pid()), false);
    // The bound tells a close that returns from one that waits for the helper for good.
    assert.ok(closeMs < 10000, `close took ${closeMs} ms`);
  });

  test(`${name}, the helper running on: close during the render returns and the helper is gone`, () => {
    const h = helper(script);
    const { events, closeMs } = renderInChild(h.program, { closeAfterMs: 300 });
    assert.ok(closeMs < 10000, `close took ${closeMs} ms`);
    assert.strictEqual(running(h.pid()), false);
    assert.ok(events.filter((event) => event.type === 'renderResult').length <= 1);
  });
}

// Its input pipe holds far less than the project.
test('a helper that reads no input: a cancel ends the render cancelled, and close during it returns', () => {
  for (const [cancelAfterMs, closeAfterMs] of [[300, null], [null, 1000]]) {
    const h = helper({ send: [started], readInput: false, afterInput: 'hang' });
    const { events, closeMs } = renderInChild(h.program, { cancelAfterMs, closeAfterMs, padBytes: 4 << 20 });
    const results = events.filter((event) => event.type === 'renderResult');
    if (closeAfterMs === null) {
      assert.deepStrictEqual(results, [{ type: 'renderResult', id: 'r', status: 'cancelled' }]);
    }
    assert.ok(closeMs < 10000, `close took ${closeMs} ms`);
    assert.strictEqual(running(h.pid()), false);
  }
});

test('a failed file render whose helper then closes its output and runs on ends within seconds', () => {
  const output = folder.path('held.wav');
  const partial = folder.path('.held.wav.partial');
  fs.writeFileSync(partial, 'half');
  const h = helper({ echo: false, closeOutput: true, afterInput: 'hang', send: [
    { json: JSON.stringify({ type: 'renderResult', id: 'r', status: 'failed', error: 'disk' }) }] });
  const { events } = renderInChild(h.program, { render: { output: { path: output, format: 'wav' } } });
  assert.deepStrictEqual(events.filter((event) => event.type === 'renderResult'),
    [{ type: 'renderResult', id: 'r', status: 'failed', error: 'disk' }]);
  assert.strictEqual(running(h.pid()), false);
  assert.strictEqual(fs.existsSync(partial), false);
});

test('a frame that is not JSON is dropped and the render goes on', () => {
  const h = helper({ echo: false, send: [started, { json: '{not json' },
    { json: JSON.stringify({ type: 'renderResult', id: 'r', status: 'done' }) }] });
  const { events } = renderInChild(h.program);
  assert.deepStrictEqual(events.filter((event) => event.id === 'r'), [{ type: 'renderStarted', id: 'r' },
    { type: 'renderResult', id: 'r', status: 'done' }]);
});

test('a helper that writes bytes that are not UTF-8 to its standard error and fails: one result, with U+FFFD', () => {
  const h = helper({ send: [started], readInput: false, exitCode: 3,
    stderrBytes: [...Buffer.from('Fehler: Ger'), 0xe4, ...Buffer.from('t nicht gefunden '), 0xff] });
  const { events } = renderInChild(h.program);
  assert.deepStrictEqual(events.filter((event) => event.type === 'renderResult'), [{ type: 'renderResult', id: 'r',
    status: 'failed',
    error: 'the export process exited (code 3) before the render ended: Fehler: Ger\ufffdt nicht gefunden \ufffd' }]);
});

test('a final frame with bytes that are not UTF-8 or a lone surrogate, the helper running on: the render ends with it', () => {
  const result = (extra) => [...Buffer.from('{"type":"renderResult","id":"r","status":"done","note":"'), ...extra,
    ...Buffer.from('"}')];
  for (const [name, bytes] of [['bytes', [0xff, 0x41]], ['surrogate', [...Buffer.from('\\ud800A')]]]) {
    const h = helper({ echo: false, send: [started, { jsonBytes: result(bytes) }] });
    const { events } = renderInChild(h.program);
    assert.deepStrictEqual(events.filter((event) => event.id === 'r'), [{ type: 'renderStarted', id: 'r' },
      { type: 'renderResult', id: 'r', status: 'done', note: '\ufffdA' }], name);
    assert.strictEqual(running(h.pid()), false, name);
  }
});

// A final frame whose text holds a C string's NUL, which JSON must escape, is read as if it were
// escaped: the render ends with its reason instead of waiting for the helper to exit.
test('a final frame with a raw NUL in its error, the helper running on: the render ends with it', () => {
  const h = helper({ echo: false, send: [started, { jsonBytes: [
    ...Buffer.from('{"type":"renderResult","id":"r","status":"failed","error":"disk'), 0, ...Buffer.from(' full"}')] }] });
  const { events } = renderInChild(h.program);
  assert.deepStrictEqual(events.filter((event) => event.id === 'r'), [{ type: 'renderStarted', id: 'r' },
    { type: 'renderResult', id: 'r', status: 'failed', error: 'disk\u0000 full' }]);
  assert.strictEqual(running(h.pid()), false);
});

// 100 MiB of bytes that are not UTF-8 as a final frame's error: the one result carries its first
// 16 KiB, each a U+FFFD, and an ellipsis, not a text of 104,857,600 characters.
test('a final frame whose error is 100 MiB of bad bytes: one result, its text cut to what can be shown', () => {
  const h = helper({ echo: false, send: [started, {
    json: '{"type":"renderResult","id":"r","status":"failed","error":"', fill: [0xff, 100 << 20], jsonAfter: '"}' }] });
  const { events } = renderInChild(h.program);
  assert.deepStrictEqual(events.filter((event) => event.type === 'renderResult'), [{ type: 'renderResult', id: 'r',
    status: 'failed', error: `${'\ufffd'.repeat(16384 - 3)}\u2026` }]);
  assert.strictEqual(running(h.pid()), false);
});
