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
