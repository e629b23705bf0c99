'use strict';
// tessaro-inference loaded in worker threads that end, again and again, in a process of its own: a
// thread that ends after shutdown() and one terminated while analyze() runs must leave the process
// running, and each Worker's program must end with its thread.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { runWatchedChild } = require('../../testing/node-fixtures/watched_child.js');

const outDir = process.env.TSO_OUT_DIR;
const addonPath = path.join(outDir, 'tessaro-inference.node');
const programPath = path.join(outDir, 'Tessaro Analyzer');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-inference-threads-'));
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

function wav(name, seconds) {
  const file = path.join(folder, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
    '-ac', '2', '-c:a', 'pcm_s16le', file]);
  return file;
}

// Runs `rounds` worker threads one after the other, each running `body` (which posts its program's
// pid once it has its Worker, then 'analyzing' once analyze() runs); `endOnAnalyzing` terminates the
// thread at that message. Prints one line per round: the thread's exit code and the program's pid.
function threadRounds(rounds, body, endOnAnalyzing) {
  return `
    const { Worker } = require('node:worker_threads');
    (async () => {
      for (let round = 0; round < ${rounds}; round++) {
        const worker = new Worker(${JSON.stringify(body)}, { eval: true });
        let pid = 0;
        worker.on('message', (message) => {
          if (typeof message === 'number') pid = message;
          else if (${endOnAnalyzing}) worker.terminate();
        });
        const code = await new Promise((resolve) => worker.on('exit', resolve));
        console.log(JSON.stringify({ code, pid }));
      }
    })();`;
}

// The child's outcome with the JSON lines it wrote.
async function runChild(script) {
  const { code, signal, output, errors } = await runWatchedChild(script,
    { TSO_LOG_FILE: path.join(folder, 'worker.log'), TSO_SENTRY_DSN: '' });
  const lines = output.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
  return { code, signal, lines, errors };
}

async function programEnds(pid) {
  const running = () => { try { process.kill(pid, 0); return true; } catch { return false; } };
  for (let i = 0; i < 250 && running(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  return !running();
}

const workerBody = (file) => `
  const { parentPort } = require('node:worker_threads');
  const inference = require(${JSON.stringify(addonPath)});
  const worker = new inference.Worker({ workerBinary: ${JSON.stringify(programPath)},
    sessionId: 'thread' + process.pid + '-' + Math.random().toString(36).slice(2) });
  parentPort.postMessage(worker.getPid());
  const job = worker.analyze(${JSON.stringify(file)}, ['fingerprint'], { onProgress: () => {}, onResult: () => {} });
  parentPort.postMessage('analyzing');`;

const cases = [
  { name: 'a thread that ends after its analysis and shutdown()', rounds: 8, seconds: 0.5, terminate: false,
    rest: 'job.then(() => worker.shutdown());', exitCode: 0 },
  { name: 'a thread terminated while analyze() runs', rounds: 4, seconds: 10, terminate: true, rest: '',
    exitCode: 1 },
];

for (const c of cases) {
  test(`${c.name}, ${c.rounds} times in a row, leaves the process running`, async () => {
    const file = wav(`input-${c.seconds}.wav`, c.seconds);
    const outcome = await runChild(threadRounds(c.rounds, workerBody(file) + c.rest, c.terminate));
    assert.strictEqual(outcome.signal, null, `the process ended by ${outcome.signal}: ${outcome.errors}`);
    assert.strictEqual(outcome.code, 0, outcome.errors);
    assert.deepStrictEqual(outcome.lines.map((line) => line.code), Array(c.rounds).fill(c.exitCode));
    for (const { pid } of outcome.lines) {
      assert.ok(pid > 0);
      assert.ok(await programEnds(pid), `the program ${pid} still runs after its thread ended`);
    }
  });
}
