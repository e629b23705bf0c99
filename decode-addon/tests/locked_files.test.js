'use strict';
// A file that another program keeps locked (flock), as a tagger or a sync tool holds a track while it
// works on it: writes of that file fail within a few seconds naming the file and the lock, and reads
// of other files go on meanwhile.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { trackdecode, fixtureFolder } = require('./fixtures');

const folder = fixtureFolder('locked-files');
const boundMs = 8000;
const atOnceMs = 1000;

// Holds the file's exclusive lock in another process group until that is killed; resolves with the
// holder once the lock is held.
async function holdLock(file) {
  const holder = spawn('flock', ['-x', file, '-c', 'echo held; exec sleep 20'], { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
  holder.stdout.setEncoding('utf8');
  let output = '';
  while (!output.includes('held')) output += (await once(holder.stdout, 'data'))[0];
  return holder;
}

async function timed(promise) {
  const start = performance.now();
  const outcome = await promise.then((value) => ({ value }), (error) => ({ error }));
  return { ...outcome, took: performance.now() - start };
}

test('writes of a file another process keeps locked fail within the bound; reads of other files answer at once', async () => {
  const locked = folder.generate('locked.mp3', 'sine=duration=2', ['-c:a', 'libmp3lame', '-metadata', 'title=Old']);
  const other = folder.generate('other.mp3', 'sine=duration=2', ['-c:a', 'libmp3lame', '-metadata', 'title=Other']);
  const before = fs.readFileSync(locked);
  const holder = await holdLock(locked);
  try {
    const writes = [1, 2, 3, 4, 5, 6].map((n) => timed(trackdecode.writeTags(locked, { title: `New ${n}` })));
    // While the writes wait, the pool has threads for other work.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const reads = await Promise.all([timed(trackdecode.readTags(other)), timed(fs.promises.readFile(other)),
      timed(trackdecode.decodeAudioData(other)), timed(trackdecode.writeTags(other, { album: 'Free' }))]);
    for (const read of reads) {
      assert.ifError(read.error);
      assert.ok(read.took < atOnceMs, `${read.took.toFixed(0)} ms`);
    }
    assert.strictEqual(reads[0].value.title, 'Other');
    for (const write of await Promise.all(writes)) {
      assert.ok(write.error, 'a write went through the lock');
      assert.match(write.error.message, /^Failed to save tags: .*locked\.mp3 stays locked by another writer \(flock\)/);
      assert.ok(write.took < boundMs, `${write.took.toFixed(0)} ms`);
    }
  } finally {
    // A holder that is still there; one whose lock outlived the writes' wait has gone by itself.
    if (holder.exitCode === null && holder.signalCode === null) {
      process.kill(-holder.pid, 'SIGKILL');
      await once(holder, 'exit');
    }
  }
  assert.ok(fs.readFileSync(locked).equals(before));
  assert.deepStrictEqual(await trackdecode.writeTags(locked, { title: 'After' }), { success: true });
  assert.strictEqual((await trackdecode.readTags(locked)).title, 'After');
});

// An encoder that replaces a file another program keeps locked fails at its close within the bound,
// naming the file and the lock, and leaves the file and its folder as they were.
test('closeEncoder over a file another process keeps locked fails within the bound and leaves it alone', async () => {
  const target = folder.generate('locked-target.wav', 'sine=frequency=660:duration=2', ['-c:a', 'pcm_s16le']);
  const before = fs.readFileSync(target);
  const { encoderId } = await trackdecode.startEncoder(target);
  const block = Float32Array.from({ length: 44100 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100));
  await trackdecode.processEncoder(encoderId, block, block);
  await trackdecode.flushEncoder(encoderId);
  const holder = await holdLock(target);
  let closed;
  try {
    closed = await timed(trackdecode.closeEncoder(encoderId));
  } finally {
    if (holder.exitCode === null && holder.signalCode === null) {
      process.kill(-holder.pid, 'SIGKILL');
      await once(holder, 'exit');
    }
  }
  assert.ok(closed.error, 'the close went through the lock');
  assert.match(closed.error.message,
    /Could not move the encoded file into place: .*locked-target\.wav stays locked by another writer \(flock\) for more than 5 s/);
  assert.ok(closed.took < boundMs, `${closed.took.toFixed(0)} ms`);
  assert.ok(fs.readFileSync(target).equals(before));
  assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((name) => name.startsWith('locked-target.wav.')), []);
});
