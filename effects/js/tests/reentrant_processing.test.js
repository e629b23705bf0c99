'use strict';
// Processing methods whose arguments run JavaScript that calls the instance again while they are
// read: a playhead getter, or a Proxy as the playhead, that posts (and collects, or leaves in flight)
// another job or batch of 70 lanes. Each answer, outer and inner, must be the answer of the same
// calls made one after the other, or the outer call refused for the slot the inner call holds.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { home } = require('./fxrack_fixture');

// Run in a process of its own per case: before the mend the re-entered call freed or overwrote the
// running job's samples and the process died.
const child = `
const fxrack = require(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'))});
const { outerKind, innerKind, innerCount, hook, innerWaits } = JSON.parse(process.argv[1]);
function signal(seed) {
  const samples = new Float32Array(2048);
  for (let i = 0; i < samples.length; ++i) samples[i] = 0.8 * Math.sin(i * 0.003 * seed + seed);
  return samples;
}
const playhead = () => ({ bpm: 120, timeInSamples: 0, beatPosition: 0 });
const jobs = (firstLane, count) => Array.from({ length: count }, (_, k) => ({
  lane: firstLane + k, left: signal(firstLane + k + 1), right: signal(firstLane + k + 101), audioPlayhead: playhead(),
}));
const kinds = {
  single: { post: (rack, [job]) => rack.processAudioAsync(job.lane, job.left, job.right, job.audioPlayhead),
            collect: (rack, ticket) => [rack.waitProcessAudio(ticket)] },
  batch: { post: (rack, list) => rack.processAudioBatchAsync(list), collect: (rack, ticket) => rack.waitProcessAudioBatch(ticket) },
  queued: { post: (rack, list) => rack.queueProcessAudioBatch(list),
            collect: (rack, ticket) => rack.waitQueuedProcessAudioBatch(ticket).results },
  sync: { post: (rack, list) => rack.processAudioBatch(list), collect: (rack, results) => results },
};
const run = (rack, kind, list) => kinds[kind].collect(rack, kinds[kind].post(rack, list));
const outcome = (results, list) => ({ results, outputs: list.map((job) => [Array.from(job.left), Array.from(job.right)]) });
const outerCount = outerKind === 'single' ? 1 : 3;

const plainRack = new fxrack.Fxrack();
const plainInner = jobs(10, innerCount);
const plainOuter = jobs(0, outerCount);
const reference = { inner: outcome(run(plainRack, innerKind, plainInner), plainInner),
                    outer: outcome(run(plainRack, outerKind, plainOuter), plainOuter) };

const rack = new fxrack.Fxrack();
const innerJobs = jobs(10, innerCount);
const outerJobs = jobs(0, outerCount);
let fired = false;
let inner;
let innerTicket;
const fire = () => {
  if (fired) return;
  fired = true;
  if (innerWaits) inner = outcome(run(rack, innerKind, innerJobs), innerJobs);
  else innerTicket = kinds[innerKind].post(rack, innerJobs);
};
const hooked = outerJobs[outerCount - 1];
hooked.audioPlayhead = hook === 'getter'
  ? { timeInSamples: 0, beatPosition: 0, get bpm() { fire(); return 120; } }
  : new Proxy(playhead(), { get(target, key, receiver) { if (key === 'bpm') fire(); return Reflect.get(target, key, receiver); } });
let outer;
let refusal = null;
try {
  outer = outcome(run(rack, outerKind, outerJobs), outerJobs);
} catch (error) {
  refusal = error.constructor.name + ': ' + error.message;
}
if (!innerWaits) inner = outcome(kinds[innerKind].collect(rack, innerTicket), innerJobs);
// Refused, the outer call is made again once the inner one is collected.
if (refusal !== null) outer = outcome(run(rack, outerKind, outerJobs), outerJobs);
process.stdout.write(JSON.stringify({ reference, inner, outer, refusal }));
`;

function runCase(options) {
  return new Promise((resolve) => {
    const proc = spawn(process.execPath, ['-e', child, JSON.stringify(options)],
      { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (data) => { stdout += data; });
    proc.stderr.on('data', (data) => { stderr += data; });
    const timer = setTimeout(() => proc.kill('SIGKILL'), 60000);
    proc.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

// What the outer call says while the inner one it made is still in flight: the slot, or the pool,
// is the inner call's.
const refusals = {
  'single/single': 'Error: processAudioAsync: a job is still in flight',
  'batch/batch': 'Error: processAudioBatchAsync: a batch is still in flight',
  'queued/batch': 'Error: queueProcessAudioBatch: a processAudioBatchAsync batch is still in flight',
  'sync/batch': 'Error: processAudioBatch: an async batch is still in flight',
};

test('calls made again from a playhead getter or Proxy each answer as when made one after the other', async () => {
  const cases = [];
  for (const outerKind of ['single', 'batch', 'queued', 'sync'])
    for (const [innerKind, innerCount] of [['single', 1], ['batch', 70]])
      for (const hook of ['getter', 'proxy'])
        for (const innerWaits of [true, false]) cases.push({ outerKind, innerKind, innerCount, hook, innerWaits });
  // A few at a time: each process makes two engines.
  const failures = [];
  for (let first = 0; first < cases.length; first += 4) {
    const group = cases.slice(first, first + 4);
    const ran = await Promise.all(group.map(runCase));
    group.forEach((options, i) => {
      const name = `${options.outerKind} made again from a ${options.hook} by ${options.innerKind}` +
        ` x${options.innerCount}${options.innerWaits ? ' collected there' : ' left in flight'}`;
      const { status, signal, stdout, stderr } = ran[i];
      if (signal !== null || status !== 0) {
        failures.push(`${name}: ended by ${signal ?? `status ${status}`}: ${stderr.slice(-2000)}`);
        return;
      }
      const { reference, inner, outer, refusal } = JSON.parse(stdout);
      const expected = options.innerWaits ? null : refusals[`${options.outerKind}/${options.innerKind}`] ?? null;
      try {
        assert.strictEqual(refusal, expected, name);
        assert.deepStrictEqual(inner, reference.inner, `${name}: the inner call`);
        assert.deepStrictEqual(outer, reference.outer, `${name}: the outer call`);
      } catch (error) {
        failures.push(error.message.slice(0, 400));
      }
    });
  }
  assert.deepStrictEqual(failures, []);
});

// A getter that lengthens the jobs array while it is read: the call reads the jobs it held at the call.
const lengthened = `
const fxrack = require(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'fxrack.node'))});
const kind = process.argv[1];
const block = (seed) => Float32Array.from({ length: 2048 }, (_, i) => 0.7 * Math.sin(i * 0.002 * seed + seed));
const job = (lane) => ({ lane, left: block(lane + 1), right: block(lane + 51), audioPlayhead: { bpm: 120, timeInSamples: 0, beatPosition: 0 } });
const run = {
  sync: (rack, list) => rack.processAudioBatch(list),
  batch: (rack, list) => rack.waitProcessAudioBatch(rack.processAudioBatchAsync(list)),
  queued: (rack, list) => rack.waitQueuedProcessAudioBatch(rack.queueProcessAudioBatch(list)).results,
}[kind];
const outputs = (list) => list.map((j) => [Array.from(j.left), Array.from(j.right)]);
const plain = [job(0), job(1)];
const reference = { results: run(new fxrack.Fxrack(), plain), outputs: outputs(plain) };
const list = [job(0), job(1)];
const second = list[1];
list[1] = { lane: 1, left: second.left, right: second.right,
  get audioPlayhead() { for (let lane = 100; lane < 170; ++lane) list.push(job(lane)); return second.audioPlayhead; } };
const results = run(new fxrack.Fxrack(), list);
process.stdout.write(JSON.stringify({ reference, got: { results, outputs: outputs(list.slice(0, 2)) } }));
`;

test('a jobs array lengthened by a getter while it is read gives the jobs it held at the call', async () => {
  for (const kind of ['sync', 'batch', 'queued']) {
    const { status, signal, stdout, stderr } = await new Promise((resolve) => {
      const proc = spawn(process.execPath, ['-e', lengthened, kind], { env: { ...process.env, HOME: home } });
      let out = '';
      let err = '';
      proc.stdout.on('data', (data) => { out += data; });
      proc.stderr.on('data', (data) => { err += data; });
      proc.on('close', (code, sig) => resolve({ status: code, signal: sig, stdout: out, stderr: err }));
    });
    assert.strictEqual(signal, null, `${kind}: ${stderr.slice(-2000)}`);
    assert.strictEqual(status, 0, `${kind}: ${stderr.slice(-2000)}`);
    const { reference, got } = JSON.parse(stdout);
    assert.deepStrictEqual(got, reference, kind);
  }
});
