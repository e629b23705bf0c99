'use strict';
// Renders in the export helper through tso_audio_engine.node, with the scripted stand-in
// tso-test-export-helper behind a small shell script that records what the helper got: the project
// the application loaded reaches the helper, the helper's frames reach onMessage, and a helper that
// fails or ignores a cancel still ends the render with one result and no temporary file.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'));
const fake = path.join(process.env.TSO_TEST_DIR, 'tso-test-export-helper');
const hello = JSON.stringify({ type: 'hello', protocol: { min: 2, max: 2 }, appVersion: '1.0' });
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-engine-helper-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

let scripts = 0;
// A helper program running the fake with the script; with `record`, what it reads is kept in `input`
// (through tee, which outlives a helper that exits early, so a crash is tried without it).
function helper(script, record = true) {
  const dir = path.join(folder, `helper${scripts += 1}`);
  fs.mkdirSync(dir);
  const options = JSON.stringify({ script }).replaceAll("'", "'\\''");
  const program = path.join(dir, 'helper.sh');
  const run = `'${fake}' "$1" "$2" "$3" '${options}'`;
  const body = record ? `tee '${path.join(dir, 'input')}' | ${run}` : `exec ${run}`;
  fs.writeFileSync(program, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  const input = () => {
    const bytes = fs.readFileSync(path.join(dir, 'input'));
    const texts = [];
    for (let at = 0; at + 8 <= bytes.length;) {
      const length = bytes.readUInt32LE(at);
      const payload = bytes.readUInt32LE(at + 4);
      texts.push(bytes.subarray(at + 8, at + 8 + length).toString());
      at += 8 + length + payload;
    }
    return texts;
  };
  return { program, dir, input };
}

const frame = (message) => ({ json: JSON.stringify(message) });

async function renderWith(script, render = {}, whileRunning = () => {}, record = true) {
  const h = helper(script, record);
  const events = [];
  const engine = addon.createEngine({ exportHelper: h.program }, (text) => events.push(JSON.parse(text)));
  const project = { table: 'project', key: 'project', record: { mixList: [], jingleList: [] } };
  engine.post(hello);
  engine.post(JSON.stringify({ type: 'loadProject', epoch: 2, rev: 5, records: { upserts: [project], removes: [] } }));
  engine.post(JSON.stringify({ type: 'render', id: 'r', mode: 'export', epoch: 2, rev: 5, ...render }));
  const started = Date.now();
  const deadline = started + 10000;
  let poked = false;
  while (!events.some((e) => e.type === 'renderResult') && Date.now() < deadline) {
    if (!poked && events.some((e) => e.type === 'renderStarted')) {
      poked = true;
      whileRunning(engine);
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const elapsed = Date.now() - started;
  await new Promise((resolve) => setTimeout(resolve, 50));
  engine.close();
  return { events, helper: h, elapsed };
}

test('the helper gets the loaded project and the render, and its frames reach onMessage unchanged', async () => {
  const { events, helper: h } = await renderWith({ echo: false, send: [
    frame({ type: 'renderStarted', id: 'r' }),
    frame({ type: 'renderProgress', id: 'r', progress: 0.5 }),
    frame({ type: 'renderStarted', id: 'someone else' }),
    frame({ type: 'renderResult', id: 'r', status: 'done' }),
  ] }, { window: 3 });
  const render = events.filter((e) => e.id === 'r');
  assert.deepStrictEqual(render, [
    { type: 'renderStarted', id: 'r' },
    { type: 'renderProgress', id: 'r', progress: 0.5 },
    { type: 'renderResult', id: 'r', status: 'done' },
  ]);
  const input = h.input();
  assert.strictEqual(input.length, 3);
  assert.strictEqual(JSON.parse(input[0]).type, 'hello');
  assert.strictEqual(input[1], '{"type":"loadProject","epoch":2,"rev":5,"records":{"upserts":[{"table":"project",' +
    '"key":"project","record":{"mixList":[],"jingleList":[]}}],"removes":[]}}');
  const sent = JSON.parse(input[2]);
  assert.deepStrictEqual([sent.type, sent.id, sent.epoch, sent.rev, 'window' in sent], ['render', 'r', 2, 5, false]);
});

test('a helper that crashes mid-render: the exit code, its last error lines, no temporary file', async () => {
  const output = path.join(folder, 'crash.wav');
  // The export's temporary name beside its target.
  const partial = path.join(folder, '.crash.wav.partial');
  fs.writeFileSync(partial, 'half');
  const { events } = await renderWith({ readInput: false, stderrLines: 2, exitCode: 3,
    send: [frame({ type: 'renderStarted', id: 'r' })] }, { output: { path: output, format: 'wav' } }, () => {},
  false);
  const error = 'the export process exited (code 3) before the render ended: stderr line 1\nstderr line 2';
  assert.deepStrictEqual(events.filter((e) => e.type === 'renderResult'),
    [{ type: 'renderResult', id: 'r', status: 'failed', error }]);
  assert.strictEqual(fs.existsSync(partial), false);
});

test('a cancel the helper ignores ends the render cancelled within about a second', async () => {
  const { events, helper: h, elapsed } = await renderWith({ echo: false,
    send: [frame({ type: 'renderStarted', id: 'r' })] }, {}, (engine) => {
    engine.post(JSON.stringify({ type: 'cancel', id: 'r' }));
  });
  assert.deepStrictEqual(events.filter((e) => e.type === 'renderResult'),
    [{ type: 'renderResult', id: 'r', status: 'cancelled' }]);
  assert.ok(elapsed < 4000, `${elapsed} ms`);
  assert.deepStrictEqual(h.input().slice(3).map((text) => JSON.parse(text)), [{ type: 'cancel', id: 'r' }]);
});
