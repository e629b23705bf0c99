'use strict';
// How a Worker and its analysis program watch each other: an idle Worker keeps its program, a
// program that stops answering is ended without the JavaScript thread ever waiting for it, a host
// that dies takes its program with it at once, and a killed program leaves no views blocks behind.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const outDir = process.env.TSO_OUT_DIR;
const addon = path.join(outDir, 'tessaro-inference.node');
const inference = require(addon);

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-supervision-'));
process.env.TSO_LOG_FILE = path.join(folder, 'worker.log');
process.env.TSO_SENTRY_DSN = '';
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

let sessions = 0;
function newWorker(options = {}) {
  return new inference.Worker({
    workerBinary: path.join(outDir, inference.workerBinaryName),
    sessionId: `s${process.pid}-${sessions++}`,
    ...options,
  });
}

function wav(name, seconds) {
  const file = path.join(folder, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
    '-ac', '2', '-c:a', 'pcm_s16le', file]);
  return file;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ended, or a zombie nobody reaps.
function gone(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
}

// Runs a script in a child Node.js that prints JSON lines; resolves with the child and a reader of
// the lines so far. The child is killed if it is still running when `limitMs` passes.
function child(script, limitMs) {
  const process_ = spawn(process.execPath, ['-e', script], { env: process.env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let buffered = '';
  process_.stdout.on('data', (chunk) => {
    buffered += chunk;
    const parts = buffered.split('\n');
    buffered = parts.pop();
    for (const line of parts) if (line.startsWith('{')) lines.push(JSON.parse(line));
  });
  const exited = new Promise((resolve) => process_.on('exit', (code, signal) => resolve({ code, signal })));
  // Once its output is all read, too (after its exit and once every program it started let go of it).
  const closed = new Promise((resolve) => process_.on('close', (code, signal) => resolve({ code, signal })));
  const timer = setTimeout(() => process_.kill('SIGKILL'), limitMs);
  exited.then(() => clearTimeout(timer));
  return { process: process_, lines, exited, closed };
}

async function waitFor(condition, ms, what) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

test('an idle Worker keeps its program past the program\'s watchdog time-out', async () => {
  const worker = newWorker({ watchdogTimeoutMs: 1500 });
  try {
    await sleep(4000);
    assert.strictEqual(worker.isAlive(), true);
    const result = await worker.analyze(wav('idle.wav', 0.2), ['fingerprint']);
    assert.strictEqual(JSON.parse(result.fingerprint).sampleRate, 44100);
  } finally {
    worker.shutdown();
  }
});

test('a program that stops answering is ended and its jobs rejected; no send waits for it', async () => {
  // In a child, since a send that waited would hold its JavaScript thread for good.
  const script = `
    const path = require('node:path');
    const inference = require(${JSON.stringify(addon)});
    const worker = new inference.Worker({ workerBinary: path.join(${JSON.stringify(outDir)}, inference.workerBinaryName),
      sessionId: 'hung' + process.pid, pingTimeoutMs: 1500 });
    const pid = worker.getPid();
    console.log(JSON.stringify({ pid }));
    process.kill(pid, 'SIGSTOP');
    const started = Date.now();
    const jobs = [];
    // Long paths fill the socket's buffers of a program that reads nothing within a few dozen jobs.
    for (let i = 0; i < 300; i++) jobs.push(worker.analyze('/' + 'x'.repeat(3000) + i + '.wav', ['fingerprint']));
    const sendMs = Date.now() - started;
    Promise.allSettled(jobs).then((settled) => {
      // A pipe's write is asynchronous: the exit waits for it, else the line may never reach the test.
      process.stdout.write(JSON.stringify({ sendMs, settledMs: Date.now() - started, alive: worker.isAlive(),
        errors: [...new Set(settled.map((s) => s.status + ' ' + (s.reason && s.reason.code) + ' ' + (s.reason && s.reason.message)))] }) + '\\n',
        () => process.exit(0));
    });`;
  const run = child(script, 30000);
  let pid;
  try {
    const exit = await run.closed;
    pid = run.lines[0] && run.lines[0].pid;
    assert.deepStrictEqual(exit, { code: 0, signal: null }, `the child did not finish: ${JSON.stringify(run.lines)}`);
    assert.strictEqual(run.lines.length, 2, `the child's lines: ${JSON.stringify(run.lines)}`);
    const result = run.lines[1];
    assert.ok(result.sendMs < 2000, `300 sends took ${result.sendMs} ms`);
    assert.ok(result.settledMs >= 1500 && result.settledMs < 10000, `settled after ${result.settledMs} ms`);
    assert.strictEqual(result.alive, false);
    assert.deepStrictEqual(result.errors,
      ['rejected WORKER_CRASHED WORKER_CRASHED: Worker process stopped answering (no answer to a ping within 1500 ms)']);
    // Killed before its jobs were rejected; under load its exit may still be tearing it down.
    for (let i = 0; i < 150 && !gone(pid); i++) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.ok(gone(pid), 'the stopped program still exists');
  } finally {
    if (pid && !gone(pid)) process.kill(pid, 'SIGKILL');
  }
});

test('a killed host ends its analysis program within a second, not after its running task', async () => {
  // Twenty minutes of audio: its Vesk energy task runs for seconds after the host is gone.
  const track = path.join(folder, 'long.flac');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=1200',
    '-c:a', 'flac', track]);
  const script = `
    const path = require('node:path');
    const inference = require(${JSON.stringify(addon)});
    const worker = new inference.Worker({ workerBinary: path.join(${JSON.stringify(outDir)}, inference.workerBinaryName),
      sessionId: 'host' + process.pid });
    let told = false;
    worker.analyze(${JSON.stringify(track)}, ['veskfeatures-energy'], { onProgress: (module, percent) => {
      if (module === 'veskfeatures-energy' && percent >= 20 && !told) {
        told = true;
        console.log(JSON.stringify({ pid: worker.getPid() }));
      }
    } });`;
  const run = child(script, 60000);
  await waitFor(() => run.lines.length > 0 || run.process.exitCode !== null, 50000, 'the task to start');
  const { pid } = run.lines[0];
  try {
    run.process.kill('SIGKILL');
    const killed = Date.now();
    await run.exited;
    while (!gone(pid) && Date.now() - killed < 10000) await sleep(10);
    const lived = Date.now() - killed;
    assert.ok(lived < 1000, `the program lived ${lived} ms after its host`);
  } finally {
    if (!gone(pid)) process.kill(pid, 'SIGKILL');
  }
});

test('a program killed with SIGKILL leaves no views blocks', async () => {
  const leftBlocks = (pid) => fs.readdirSync('/dev/shm').filter((name) => name.startsWith(`tsov-${pid.toString(16)}-`));
  for (const how of ['killed', 'collected']) {
    const worker = newWorker();
    const pid = worker.getPid();
    const samples = new Float32Array(2 * 4096).fill(0.25);
    for (let i = 0; i < 3; i++) await worker.analyze({ samples, sampleRate: 44100, channels: 2 }, ['audioview']);
    assert.strictEqual(leftBlocks(pid).length, 3);
    if (how === 'killed') {
      process.kill(pid, 'SIGKILL');
      await waitFor(() => !worker.isAlive(), 5000, 'the Worker to see its program end');
      await waitFor(() => leftBlocks(pid).length === 0, 2000, `the blocks of ${pid} to go: ${leftBlocks(pid)}`);
    } else {
      // A Worker released while its program runs ends the program with SIGKILL itself.
      const script = `
        const path = require('node:path');
        const inference = require(${JSON.stringify(addon)});
        let worker = new inference.Worker({ workerBinary: path.join(${JSON.stringify(outDir)}, inference.workerBinaryName),
          sessionId: 'gc' + process.pid });
        const pid = worker.getPid();
        worker.analyze({ samples: new Float32Array(8192).fill(0.25), sampleRate: 44100, channels: 2 }, ['audioview']).then(() => {
          worker = null;
          global.gc();
          setTimeout(() => { global.gc(); process.stdout.write(JSON.stringify({ pid }) + '\\n', () => process.exit(0)); }, 300);
        });`;
      worker.shutdown();
      const output = execFileSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', env: process.env });
      const other = JSON.parse(output.trim().split('\n').filter((line) => line.startsWith('{')).at(-1)).pid;
      assert.ok(gone(other));
      assert.deepStrictEqual(leftBlocks(other), []);
    }
  }
});

test('a killed host leaves no audio or views blocks once its program and a later session have ended', async () => {
  // The host's /dev/shm objects, found by its open descriptors.
  const script = `
    const fs = require('node:fs');
    const path = require('node:path');
    const inference = require(${JSON.stringify(addon)});
    const worker = new inference.Worker({ workerBinary: path.join(${JSON.stringify(outDir)}, inference.workerBinaryName),
      sessionId: 'killed' + process.pid });
    const blocks = () => fs.readdirSync('/proc/self/fd').map((fd) => {
      try { return fs.readlinkSync('/proc/self/fd/' + fd); } catch { return ''; }
    }).filter((link) => link.startsWith('/dev/shm/tso-a-')).map((link) => path.basename(link));
    let told = false;
    // Four ten-minute tracks of samples; the host is killed once the first has its views.
    for (let i = 0; i < 4; i++) {
      const samples = new Float32Array(600 * 44100).fill(0.25);
      worker.analyze({ samples, sampleRate: 44100 }, ['audioview', 'veskfeatures-energy'], { onResult: (module) => {
        if (module !== 'audioview' || told) return;
        told = true;
        console.log(JSON.stringify({ pid: worker.getPid(), blocks: blocks() }));
      } }).catch(() => {});
    }`;
  const present = (names) => names.filter((name) => fs.existsSync(path.join('/dev/shm', name)));
  for (const killed of ['the host', 'the host and its program']) {
    const run = child(script, 120000);
    await waitFor(() => run.lines.length > 0 || run.process.exitCode !== null, 100000, 'the first views');
    assert.ok(run.lines.length > 0, 'the host ended before its first views');
    const { pid, blocks } = run.lines[0];
    const views = fs.readdirSync('/dev/shm').filter((name) => name.startsWith(`tsov-${pid.toString(16)}-`));
    try {
      assert.ok(blocks.length >= 3, `${killed}: audio blocks ${blocks}`);
      assert.ok(views.length >= 1, `${killed}: no views block of ${pid}`);
      run.process.kill('SIGKILL');
      if (killed !== 'the host') process.kill(pid, 'SIGKILL');
      await run.exited;
      await waitFor(() => gone(pid), 10000, `the program ${pid} to end`);
      // A later session, in this process, ends after its own job.
      const later = newWorker();
      try {
        await later.analyze({ samples: new Float32Array(4096).fill(0.25), sampleRate: 44100 }, ['audioview']);
      } finally {
        later.shutdown();
      }
      assert.deepStrictEqual(present([...blocks, ...views]), [], killed);
    } finally {
      if (!gone(pid)) process.kill(pid, 'SIGKILL');
    }
  }
});

test('concurrent jobs hold the audio of the few planned ones, not of every job queued', async () => {
  const seconds = 120;
  const track = path.join(folder, 'two-minutes.flac');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
    '-ac', '2', '-c:a', 'flac', track]);
  const trackBytes = seconds * 44100 * 2 * 4;  // decoded: stereo float
  const jobs = 24;
  // A path of its own for each job, so that the program's cache of recent decodes serves none.
  const paths = Array.from({ length: jobs }, (_, i) => {
    const link = path.join(folder, `queued-${i}.flac`);
    fs.linkSync(track, link);
    return link;
  });
  const worker = newWorker();
  try {
    const status = () => Object.fromEntries(fs.readFileSync(`/proc/${worker.getPid()}/status`, 'utf8').split('\n')
      .map((line) => line.split(':')).filter((pair) => pair.length === 2).map(([key, value]) => [key, parseInt(value, 10)]));
    await worker.analyze({ samples: new Float32Array(4410), sampleRate: 44100 }, ['fingerprint']);
    const before = status();
    let threads = 0;
    const sampler = setInterval(() => { threads = Math.max(threads, status().Threads); }, 10);
    const results = await Promise.all(paths.map((file) => worker.analyze(file, ['fingerprint', 'audioview'])));
    clearInterval(sampler);
    assert.strictEqual(new Set(results.map((result) => JSON.parse(result.fingerprint).sha256)).size, 1);
    const grownBytes = (status().VmHWM - before.VmRSS) * 1024;
    console.log(`# ${jobs} queued jobs of ${seconds} s: peak memory grew by ${(grownBytes / 1048576).toFixed(0)} MiB ` +
      `(${(grownBytes / trackBytes).toFixed(1)} decoded tracks), threads ${before.Threads} -> at most ${threads}`);
    // Two planned jobs, the three recent decodes the program keeps, and their work buffers; under
    // AddressSanitizer freed memory also waits in its quarantine (256 MiB) before it is reused.
    const quarantine = process.env.TSO_SANITIZE === 'address' ? 256 * 1048576 : 0;
    assert.ok(grownBytes < 10 * trackBytes + quarantine, `peak memory grew by ${grownBytes} bytes, ${(grownBytes / trackBytes).toFixed(1)} tracks`);
    assert.ok(threads <= before.Threads + 4, `threads grew from ${before.Threads} to ${threads}`);
  } finally {
    worker.shutdown();
  }
});
