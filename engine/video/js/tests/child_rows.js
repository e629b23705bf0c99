'use strict';
// Runs rows of VideoGl calls in a process of its own, since a call that reaches a driver with
// values it mishandles can take the process down: each row is announced before it runs and its
// result written when it ends (writes to a pipe are synchronous), so a crash still names its row.
const assert = require('node:assert');
const path = require('node:path');
const { spawn } = require('node:child_process');

// `rows` is a function's source, called in the child with { probe, makeGl, programOf, GL, row }, where
// row(name, run) runs one row and records what run returns. `nodeOptions` go before the script
// (--expose-gc), `env` is added to this process's environment. Answers the results by row name, the
// row a crash ended the child in (or null) and the child's exit; asynchronous, so that tests may run
// several children side by side.
async function runRows(rows, { nodeOptions = [], env = {} } = {}) {
  const script = `const { probe, makeGl, programOf } = require(${JSON.stringify(path.join(__dirname, 'probe.js'))});
const GL = require(${JSON.stringify(path.join(__dirname, 'gl_constants.js'))});
const row = (name, run) => {
  process.stdout.write(JSON.stringify({ name }) + '\\n');
  process.stdout.write(JSON.stringify({ name, result: run() ?? null }) + '\\n');
};
(${rows})({ probe, makeGl, programOf, GL, row });`;
  const child = spawn(process.execPath, [...nodeOptions, '-e', script], { env: { ...process.env, ...env } });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text) => { stdout += text; });
  child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
  const [status, signal] = await new Promise((resolve) => child.on('close', (...exit) => resolve(exit)));
  const results = {};
  let started = null;
  for (const line of stdout.split('\n').filter(Boolean)) {
    const entry = JSON.parse(line);
    if ('result' in entry) {
      results[entry.name] = entry.result;
      started = null;
    } else {
      started = entry.name;
    }
  }
  return { results, crashedIn: started, signal, status, stderr };
}

// Runs the rows and checks each row's result against `expected` in the rows' order, so that the
// first row that went wrong is named, whether it answered wrongly or took the child down.
async function assertRows(rows, expected, options) {
  const { results, crashedIn, signal, status, stderr } = await runRows(rows, options);
  for (const [name, outcome] of Object.entries(expected)) {
    if (name === crashedIn) {
      assert.fail(`the child ended in the row "${name}" (${signal ?? `exit ${status}`}): ${stderr}`);
    }
    assert.deepStrictEqual(results[name], outcome, name);
  }
  assert.deepStrictEqual(Object.keys(results), Object.keys(expected));
  assert.strictEqual(status, 0, stderr);
}

module.exports = { assertRows };
