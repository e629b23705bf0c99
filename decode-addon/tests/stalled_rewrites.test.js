'use strict';
// Reads of a track that another process rewrites in place, as a writer of ours does: it holds the
// file's exclusive lock and the in-place mark, a journal beside it (testing/in-place-holder). Stopped
// (SIGSTOP, as a writer stuck on a stalled share stays), it shows no progress: readTags,
// decodeAudioData, getAudioHash and getAudioInformation of the file each fail in bounded time,
// naming the file, and while all four wait, the calls of other files are answered, the runtime's
// pool left to them. A rewrite that writes slowly but keeps writing, for longer than the readers'
// patience with one that shows no progress, is waited for and read whole, as its new audio.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { Worker } = require('node:worker_threads');
const { trackdecode, fixtureFolder } = require('./fixtures');
const { holdInPlace } = require('../../testing/node-fixtures/in_place_holder.js');

const folder = fixtureFolder('stalled-rewrites');
const readers = {
  readTags: (file) => trackdecode.readTags(file),
  decodeAudioData: (file) => trackdecode.decodeAudioData(file),
  getAudioHash: (file) => trackdecode.getAudioHash(file),
  getAudioInformation: (file) => trackdecode.getAudioInformation(file),
};
// Each of them takes a thread of the pool while it works.
const poolThreads = Number(process.env.UV_THREADPOOL_SIZE) || 4;

// Noise, so that the FLAC is about as large as its audio.
function track(name, seed, seconds) {
  return folder.generate(name, `anoisesrc=d=${seconds}:c=pink:a=0.1:r=44100:seed=${seed}`,
    ['-ac', '2', '-sample_fmt', 's16', '-c:a', 'flac', '-metadata', `title=${name}`]);
}

// What a read of the audio gives, in a form to compare.
async function audioOf(file) {
  const [{ hash }, decoded] = await Promise.all([trackdecode.getAudioHash(file), trackdecode.decodeAudioData(file)]);
  const digest = crypto.createHash('sha256');
  for (const channel of decoded.data) digest.update(Buffer.from(channel));
  return { hash, samples: digest.digest('hex') };
}

const settled = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

test('reads of a track whose rewrite in place shows no progress fail naming the file, other calls answered meanwhile', { timeout: 90000 }, async (t) => {
  const file = track('held.flac', 1, 5);
  const other = track('other.flac', 2, 5);
  const holder = holdInPlace(file, { journal: true });
  await holder.held;
  holder.stop();
  try {
    const started = performance.now();
    const calls = Object.entries(readers).map(([name, read]) => ({
      name,
      result: settled(read(file)).then((outcome) => ({ ...outcome, after: performance.now() - started })),
    }));
    // Further waiting reads of the file, so that the waiting calls would fill a larger pool too.
    for (let i = calls.length; i < poolThreads; i += 1) {
      calls.push({ name: `readTags ${i}`, result: settled(trackdecode.readTags(file)).then((o) => ({ ...o, after: 0 })) });
    }
    let firstSettled = Infinity;
    for (const { result } of calls) result.then(({ after }) => { firstSettled = Math.min(firstSettled, after); });
    // All of them are waiting by now.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const asked = performance.now();
    const tags = await trackdecode.readTags(other);
    const answered = performance.now();
    assert.strictEqual(tags.title, 'other.flac');
    assert.ok(answered - asked < 3000, `another file's readTags took ${(answered - asked).toFixed(0)} ms`);
    assert.ok(firstSettled > answered - started, `a read of the held file settled after ${firstSettled.toFixed(0)} ms, ` +
      `before another file's readTags was answered after ${(answered - started).toFixed(0)} ms`);
    const decoded = await settled(trackdecode.decodeAudioData(other));
    assert.ok(decoded.value && decoded.value.data.length === 2, String(decoded.error));

    const outcomes = await Promise.all(calls.map(({ result }) => result));
    t.diagnostic(`the reads failed after ${outcomes.map(({ after }) => after.toFixed(0)).join(', ')} ms`);
    for (const [index, { value, error, after }] of outcomes.entries()) {
      const { name } = calls[index];
      assert.ok(error, `${name} gave ${JSON.stringify(value)?.slice(0, 80)}`);
      assert.strictEqual(error.message,
        `${file} is being rewritten in place by another program that has shown no progress for 10 s`, name);
      assert.ok(after < 30000, `${name} failed only after ${after.toFixed(0)} ms`);
    }
  } finally {
    await holder.kill();
  }
  // Its writer gone, the journal it left is set aside and the file read as it is.
  assert.strictEqual((await trackdecode.readTags(file)).title, 'held.flac');
  assert.ok(!fs.existsSync(folder.path('.held.flac.rewrite-journal')), 'the dead writer\'s journal stays');
});

test('reads of a track rewritten in place slowly, for longer than the patience with one that shows no progress, wait for it and read it whole', { timeout: 90000 }, async (t) => {
  const file = track('slow.flac', 3, 8);
  const newer = track('newer.flac', 4, 8);
  const expected = await audioOf(newer);
  // Its writes of 64 KiB, each after a pause, take 13 s in all.
  const writes = Math.ceil(fs.statSync(newer).size / 65536) + 1;
  const pauseMs = Math.ceil(13000 / writes);
  const holder = holdInPlace(file, { journal: true, rewriteFrom: newer, pauseMs });
  await holder.held;
  const started = performance.now();
  const reads = Object.entries(readers).map(([name, read]) => settled(read(file)).then((outcome) =>
    ({ name, ...outcome, after: performance.now() - started })));
  const whole = settled(audioOf(file));
  const output = await holder.ended;
  const took = performance.now() - started;
  assert.strictEqual(output, 'held\ndone\n');
  const outcomes = await Promise.all(reads);
  t.diagnostic(`the rewrite took ${took.toFixed(0)} ms; reads done after ${outcomes.map(({ after }) => after.toFixed(0)).join(', ')} ms`);
  assert.ok(took > 12000, `the rewrite took only ${took.toFixed(0)} ms`);
  for (const { name, error, after } of outcomes) {
    assert.ifError(error);
    assert.ok(after >= took - 500, `${name} was done after ${after.toFixed(0)} ms, before the rewrite's end`);
  }
  const read = await whole;
  assert.ifError(read.error);
  assert.deepStrictEqual(read.value, expected);
  assert.strictEqual(outcomes[0].value.title, 'newer.flac');
});

// Reads of many tracks whose rewrites in place are all stopped, as a library on a share that stalls
// holds them: while every one of them still waits, another track's tags are read, and a program that
// exits, or a worker thread that is ended, while they wait ends at once.
test('while reads of 50 tracks whose rewrites in place are stopped wait, another track is read and an exit or a worker thread\'s end comes at once', { timeout: 90000 }, async (t) => {
  const count = 50;
  const first = track('held-0.flac', 5, 1);
  const files = [first];
  for (let i = 1; i < count; i += 1) {
    files.push(folder.path(`held-${i}.flac`));
    fs.copyFileSync(first, files[i]);
  }
  const other = track('other-of-many.flac', 6, 1);
  const holders = files.map((file) => holdInPlace(file, { journal: true }));
  try {
    await Promise.all(holders.map((holder) => holder.held));
    for (const holder of holders) holder.stop();
    const started = performance.now();
    let firstSettled = Infinity;
    const reads = files.map((file) => settled(trackdecode.readTags(file)).then((outcome) => {
      firstSettled = Math.min(firstSettled, performance.now() - started);
      return outcome;
    }));
    const tags = await trackdecode.readTags(other);
    const answered = performance.now() - started;
    t.diagnostic(`another track's tags were read after ${answered.toFixed(0)} ms`);
    assert.strictEqual(tags.title, 'other-of-many.flac');
    // None of them can end before their writers have shown no progress for 10 s.
    assert.ok(firstSettled > answered, `a read of a held track settled after ${firstSettled.toFixed(0)} ms, ` +
      `before another track's tags were read after ${answered.toFixed(0)} ms`);

    // The same reads in a program of its own, which exits once they have all begun.
    const addon = path.join(process.env.TSO_OUT_DIR, 'trackdecode.node');
    const exiting = spawn(process.execPath, ['-e', `
      const [addon, ...files] = process.argv.slice(1);
      const trackdecode = require(addon);
      for (const file of files) trackdecode.readTags(file).catch(() => {});
      setTimeout(() => { process.stdout.write('exit\\n'); process.exit(0); }, 500);`, addon, ...files],
    { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = once(exiting, 'exit');
    await once(exiting.stdout, 'data');
    const asked = performance.now();
    const [code, signal] = await exited;
    const took = performance.now() - asked;
    t.diagnostic(`the program ended ${took.toFixed(0)} ms after it called exit`);
    assert.deepStrictEqual([code, signal], [0, null]);
    // Before, each read held one of the pool's threads for more than a second, one after another.
    assert.ok(took < 5000, `the program ended only ${took.toFixed(0)} ms after it called exit`);

    // And in a worker thread, which is ended while they wait.
    const worker = new Worker(`const { workerData: { addon, files } } = require('node:worker_threads');
      const trackdecode = require(addon);
      for (const file of files) trackdecode.readTags(file).catch(() => {});`, { eval: true, workerData: { addon, files } });
    await once(worker, 'online');
    await new Promise((resolve) => setTimeout(resolve, 500));
    const terminating = performance.now();
    await worker.terminate();
    const terminated = performance.now() - terminating;
    t.diagnostic(`the worker thread ended ${terminated.toFixed(0)} ms after it was told to`);
    assert.ok(terminated < 5000, `the worker thread ended only ${terminated.toFixed(0)} ms after it was told to`);

    for (const holder of holders) await holder.kill();
    // Their writers gone, each file is read as it is.
    for (const [index, { value, error }] of (await Promise.all(reads)).entries()) {
      assert.ifError(error);
      assert.strictEqual(value.title, 'held-0.flac', files[index]);
    }
  } finally {
    await Promise.all(holders.map((holder) => holder.kill()));
  }
});
