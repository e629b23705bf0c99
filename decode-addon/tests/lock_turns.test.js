'use strict';
// Two programs of ours that use one file, as a tagger and an analysis that tag and read one track:
// while one writes again and again, the other's writes and reads get their turn when it lets go
// between its writes, and another program that keeps the file locked still fails them after a few
// seconds with a text that says so.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { trackdecode, fixtureFolder, ffprobe } = require('./fixtures');

const folder = fixtureFolder('lock-turns');
const addon = path.join(process.env.TSO_OUT_DIR, 'trackdecode.node');
const busyWrites = 100;
const waitingWrites = 5;
const rounds = 3;

// The scripts below report each call as its start and end, in milliseconds of the monotonic clock,
// which every process reads alike, or as its error's text.
const clock = `const now = () => Number(process.hrtime.bigint()) / 1e6;
const call = (start, promise) => promise.then(() => [start, now()], (error) => error.message);`;

// Writes the file up to `count` times, each adding a 64-KiB object, so that each moves the audio and
// puts a new file in place, and stops early when its input ends. Prints "started", then its calls as
// JSON.
const busyWriter = `
const [addon, file, count] = process.argv.slice(1);
const trackdecode = require(addon);
const { randomBytes } = require('node:crypto');
${clock}
let stopped = false;
process.stdin.on('end', () => { stopped = true; }).resume();
(async () => {
  const calls = [];
  process.stdout.write('started\\n');
  for (let i = 0; i < Number(count) && !stopped; i++) {
    const start = now();
    const tags = { geob: [{ name: 'object' + i, data: randomBytes(65536) }] };
    calls.push(await call(start, trackdecode.writeTags(file, tags)));
  }
  process.stdout.write(JSON.stringify(calls) + '\\n');
})();`;

// Sets the album `count` times; prints its calls as JSON.
const waitingWriter = `
const [addon, file, count] = process.argv.slice(1);
const trackdecode = require(addon);
${clock}
(async () => {
  const calls = [];
  for (let i = 0; i < Number(count); i++) calls.push(await call(now(), trackdecode.writeTags(file, { album: 'Album ' + i })));
  process.stdout.write(JSON.stringify(calls) + '\\n');
})();`;

// Adds a 4-MiB object once, which moves the audio however much room the tag has; prints "started"
// before, then its call as JSON.
const largeWriter = `
const [addon, file] = process.argv.slice(1);
const trackdecode = require(addon);
const { randomBytes } = require('node:crypto');
${clock}
(async () => {
  process.stdout.write('started\\n');
  const calls = [await call(now(), trackdecode.writeTags(file, { geob: [{ name: 'large', data: randomBytes(4 << 20) }] }))];
  process.stdout.write(JSON.stringify(calls) + '\\n');
})();`;

// Sets the album `writes` times and decodes the file `decodes` times, both at once; prints their
// calls as JSON.
const writerAndDecoder = `
const [addon, file, writes, decodes] = process.argv.slice(1);
const trackdecode = require(addon);
${clock}
const loop = async (count, make) => {
  const calls = [];
  for (let i = 0; i < count; i++) calls.push(await call(now(), make(i)));
  return calls;
};
(async () => {
  const [writeCalls, decodeCalls] = await Promise.all([
    loop(Number(writes), (i) => trackdecode.writeTags(file, { album: 'Album ' + i })),
    loop(Number(decodes), () => trackdecode.decodeAudioData(file))]);
  process.stdout.write(JSON.stringify({ writeCalls, decodeCalls }) + '\\n');
})();`;

// Reads the file again and again until its input ends, in four loops at once: one reads its duration,
// its tags and its audio in turn, the others its duration alone, which holds the lock for nearly the
// whole call, so that reads overlap. First it reads each kind twice with nobody writing, then it
// prints "started". Prints the longest of each kind's reads alone, then each later read's kind and
// call, as JSON.
const loopingReader = `
const [addon, file] = process.argv.slice(1);
const trackdecode = require(addon);
${clock}
let stopped = false;
process.stdin.on('end', () => { stopped = true; }).resume();
const readers = [() => trackdecode.getAudioDuration(file), () => trackdecode.readTags(file), () => trackdecode.decodeAudioData(file)];
const took = async (read) => { const start = now(); await read(); return now() - start; };
(async () => {
  const alone = [];
  for (const read of readers) alone.push(Math.max(await took(read), await took(read)));
  process.stdout.write('started\\n');
  const reads = [];
  const loop = async (kinds) => {
    for (let i = 0; !stopped; i++) {
      const kind = kinds[i % kinds.length];
      reads.push([kind, await call(now(), readers[kind]())]);
    }
  };
  await Promise.all([[0, 1, 2], [0], [0], [0]].map(loop));
  process.stdout.write(JSON.stringify({ alone, reads }) + '\\n');
})();`;

// Runs a script with the add-on and its arguments in another process; `calls` resolves with what it
// printed last, `stop` ends its input.
function run(script, ...args) {
  const child = spawn(process.execPath, ['-e', script, addon, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdout.setEncoding('utf8');
  let output = '';
  child.stdout.on('data', (text) => { output += text; });
  const exited = once(child, 'exit');
  return {
    calls: exited.then(() => JSON.parse(output.trim().split('\n').pop())),
    started: (async () => { while (!output.includes('started\n')) await once(child.stdout, 'data'); })(),
    stop: () => child.stdin.end(),
  };
}

async function timed(promise) {
  const start = performance.now();
  await promise;
  return performance.now() - start;
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function failuresOf(calls) {
  return calls.filter((call) => !Array.isArray(call));
}

const durationsOf = (calls) => calls.map(([start, end]) => end - start);

// How many of the calls lay wholly within `call`.
function callsWithin([start, end], calls) {
  return calls.filter(([from, to]) => from > start && to < end).length;
}

// The busy writer's calls and what `during` resolves with, which starts 300 ms after the writer; the
// writer stops once it is done.
async function whileBusy(file, during) {
  const busy = run(busyWriter, file, String(busyWrites));
  await busy.started;
  await delay(300);
  const result = await during().finally(busy.stop);
  return { busyCalls: await busy.calls, result };
}

const formats = [['track.flac', ['-c:a', 'flac']], ['track.mp3', ['-c:a', 'libmp3lame']]];

test('a writer that waits while another process writes again and again gets each turn, within a few of its writes', async () => {
  for (const [name, args] of formats) {
    for (let round = 0; round < rounds; round++) {
      const where = `${name}, round ${round}`;
      const file = folder.generate(`writes-${round}-${name}`, 'sine=frequency=440:duration=5', [...args, '-metadata', 'title=Old']);
      const { busyCalls, result: waitingCalls } = await whileBusy(file, () => run(waitingWriter, file, String(waitingWrites)).calls);
      assert.deepStrictEqual(failuresOf(waitingCalls), [], where);
      assert.deepStrictEqual(failuresOf(busyCalls), [], where);
      // A waiting write meets the rest of one of the other's writes, then makes its own.
      const longest = Math.max(...durationsOf(busyCalls));
      for (const call of durationsOf(waitingCalls)) {
        assert.ok(call < 2 * longest + 100, `${where}: a write took ${call.toFixed(0)} ms, the other's longest ${longest.toFixed(0)} ms`);
      }
      const tags = await trackdecode.readTags(file);
      assert.deepStrictEqual([tags.title, tags.album], ['Old', `Album ${waitingWrites - 1}`], where);
      // The objects: GEOB frames, or Xiph fields of their names.
      const objects = (tags.geob || []).length + Object.keys(tags.other || {}).filter((key) => /^OBJECT\d+$/.test(key)).length;
      assert.strictEqual(objects, busyCalls.length, where);
      const { streams: [stream] } = ffprobe(file, 'stream=duration');
      assert.ok(Math.abs(Number(stream.duration) - 5) < 0.1, `${where}: ${stream.duration} s`);
    }
  }
});

test('reads and decodes while another process writes again and again each wait for the write they meet', async () => {
  for (const [name, args] of formats) {
    for (let round = 0; round < rounds; round++) {
      const where = `${name}, round ${round}`;
      const file = folder.generate(`reads-${round}-${name}`, 'sine=frequency=440:duration=5', [...args, '-metadata', 'title=Old']);
      const readers = [() => trackdecode.decodeAudioData(file), () => trackdecode.readTags(file)];
      const { busyCalls, result: reads } = await whileBusy(file, async () => {
        const took = [];
        for (let i = 0; i < 12; i++) took.push(await timed(readers[i % readers.length]()));
        return took;
      });
      assert.deepStrictEqual(failuresOf(busyCalls), [], where);
      // The peer of each read: the same read alone, after the writes, of the file at its largest,
      // whose tags hold every object the other wrote.
      const alone = [];
      for (const reader of readers) alone.push(await timed(reader()));
      // A read that meets a write waits for its rest, and then for its next look at the lock, 100 ms
      // apart at most while a rewrite lasts; one that waited for a second write would take a whole
      // write longer.
      const longest = Math.max(...durationsOf(busyCalls));
      reads.forEach((took, i) => {
        const kind = i % readers.length;
        assert.ok(took < alone[kind] + longest + 200, `${where}: a read took ${took.toFixed(0)} ms, alone ` +
          `${alone[kind].toFixed(0)} ms, the other's longest write ${longest.toFixed(0)} ms`);
      });
    }
  }
});

// Readers in other processes of ours read the file meanwhile, so that one or another nearly always
// holds the shared lock: a writer that waits still gets its turn after at most one of the busy
// writer's writes, and a read after at most one of them.
test('a writer and readers that wait while another process writes again and again each get their turn after one of its writes', async () => {
  for (const [name, args] of formats) {
    for (let round = 0; round < rounds; round++) {
      const where = `${name}, round ${round}`;
      const file = folder.generate(`writes-and-reads-${round}-${name}`, 'sine=frequency=440:duration=5', [...args, '-metadata', 'title=Old']);
      const readers = [0, 1, 2].map(() => run(loopingReader, file));
      await Promise.all(readers.map((reader) => reader.started));
      const { busyCalls, result: waitingCalls } = await whileBusy(file, () => run(waitingWriter, file, String(waitingWrites)).calls)
        .finally(() => readers.forEach((reader) => reader.stop()));
      const readerCalls = await Promise.all(readers.map((reader) => reader.calls));
      const reads = readerCalls.flatMap(({ reads }) => reads);
      assert.deepStrictEqual(failuresOf(waitingCalls), [], where);
      assert.deepStrictEqual(failuresOf(busyCalls), [], where);
      assert.deepStrictEqual(failuresOf(reads.map(([, read]) => read)), [], where);
      // Writes and duration probes hold the lock for nearly all of their calls (tag reads hand a large
      // result over, decodes decode without it), so the other's writes that lay wholly within such a
      // call are those it waited for. The probes counted are those made while the waiting writer
      // wrote, when each of the other's writes moves the audio and takes longer than a loaded
      // machine's pauses.
      const busyWithin = (calls) => calls.map((call) => callsWithin(call, busyCalls));
      const [writing, written] = [waitingCalls[0][0], waitingCalls[waitingCalls.length - 1][1]];
      const probes = reads.filter(([kind, [start, end]]) => kind === 0 && start > writing && end < written).map(([, read]) => read);
      assert.ok(probes.length > 0, where);
      assert.ok(Math.max(...busyWithin(waitingCalls)) <= 1, `${where}: the other's writes within each write ${busyWithin(waitingCalls)}`);
      // A probe's time is measured in its process's JavaScript, which a loaded machine may hold off
      // for as long as one of those writes after the probe's call began or ended, so a probe or two may
      // show one write more; a reader that writes pass over shows it in many probes.
      const probeWrites = busyWithin(probes);
      assert.ok(Math.max(...probeWrites) <= 2 && probeWrites.filter((count) => count === 2).length <= 2,
        `${where}: the other's writes within each duration probe ${probeWrites}`);
      // A waiting write meets the rest of one of the other's writes and the reads that met it, then
      // makes its own.
      const longest = Math.max(...durationsOf(busyCalls));
      const longestRead = Math.max(...readerCalls.flatMap(({ alone }) => alone));
      for (const call of durationsOf(waitingCalls)) {
        assert.ok(call < 2 * longest + 2 * longestRead + 100, `${where}: a write took ${call.toFixed(0)} ms, the other's ` +
          `longest ${longest.toFixed(0)} ms, the longest read alone ${longestRead.toFixed(0)} ms`);
      }
      const tags = await trackdecode.readTags(file);
      assert.deepStrictEqual([tags.title, tags.album], ['Old', `Album ${waitingWrites - 1}`], where);
    }
  }
});

// With a second name, each of the busy writer's writes rewrites the file in place, which a reader
// waits for wherever it waits: every decode of the other process gets its turn between the writes.
test('writes and decodes while another process rewrites a file with two names in place again and again each get their turn', async () => {
  for (let round = 0; round < rounds; round++) {
    const where = `round ${round}`;
    const file = folder.generate(`linked-${round}-track.mp3`, 'sine=frequency=440:duration=5', ['-c:a', 'libmp3lame', '-metadata', 'title=Old']);
    const link = folder.path(`linked-${round}-other.mp3`);
    fs.linkSync(file, link);
    const busy = run(busyWriter, link, String(busyWrites));
    await busy.started;
    await delay(300);
    const { writeCalls, decodeCalls } = await run(writerAndDecoder, file, String(waitingWrites), '10').calls.finally(busy.stop);
    const busyCalls = await busy.calls;
    assert.deepStrictEqual(failuresOf(decodeCalls), [], where);
    assert.deepStrictEqual(failuresOf(writeCalls), [], where);
    assert.deepStrictEqual(failuresOf(busyCalls), [], where);
    const tags = await trackdecode.readTags(file);
    assert.deepStrictEqual([tags.title, tags.album, (tags.geob || []).length], ['Old', `Album ${waitingWrites - 1}`, busyCalls.length], where);
    assert.strictEqual(fs.statSync(file).nlink, 2, where);
  }
});

// A read that meets a long rewrite in place by a writer of ours in another process waits for it
// elsewhere than the runtime's pool, and a write that came after it still comes after it, however
// long this process's JavaScript is kept busy meanwhile.
test('a read that waits for a long rewrite in place keeps its turn before a write that came after it', async () => {
  for (let round = 0; round < 2; round++) {
    const where = `round ${round}`;
    const name = `long-${round}-track.mp3`;
    const file = folder.generate(name, 'sine=frequency=440:duration=5', ['-c:a', 'libmp3lame', '-metadata', 'title=Old']);
    // A cover so large that a rewrite in place takes a while.
    await trackdecode.writeTags(file, { coverArt: { data: crypto.randomBytes(16 << 20), mimeType: 'image/png' } });
    const link = folder.path(`long-${round}-other.mp3`);
    fs.linkSync(file, link);
    const slow = run(largeWriter, link);
    let ended = false;
    const slowCalls = slow.calls.finally(() => { ended = true; });
    await slow.started;
    // Its rewrite in place lasts while its journal stands.
    const journalStands = () => fs.readdirSync(folder.path('.')).some((entry) => entry.endsWith('.rewrite-journal'));
    while (!journalStands()) {
      assert.ok(!ended, `${where}: the other's write ended before its journal was seen`);
      await delay(2);
    }
    const read = trackdecode.readTags(file);
    await delay(50);
    const write = trackdecode.writeTags(file, { title: 'Later' });
    // This process's JavaScript is held until the rewrite is done and the turn it hands on has passed.
    const pause = new Int32Array(new SharedArrayBuffer(4));
    for (const until = performance.now() + 30000; journalStands() && performance.now() < until;) Atomics.wait(pause, 0, 0, 2);
    Atomics.wait(pause, 0, 0, 1000);
    const [tags, written] = await Promise.all([read, write]);
    assert.strictEqual(written.success, true, where);
    assert.deepStrictEqual(failuresOf(await slowCalls), [], where);
    // After the write it met, before the one that came after it.
    assert.deepStrictEqual([tags.title, (tags.geob || []).map((object) => object.name)], ['Old', ['large']], where);
    assert.strictEqual((await trackdecode.readTags(file)).title, 'Later', where);
  }
});

// Holds the file's exclusive lock in another process group, as a tagger would for 20 s; resolves
// with the holder once the lock is held.
async function holdLock(file) {
  const holder = spawn('flock', ['-x', file, '-c', 'echo held; exec sleep 20'], { detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
  holder.stdout.setEncoding('utf8');
  let output = '';
  while (!output.includes('held')) output += (await once(holder.stdout, 'data'))[0];
  return holder;
}

async function outcome(promise) {
  const start = performance.now();
  const settled = await promise.then((value) => ({ value }), (error) => ({ error: error.message }));
  return { ...settled, took: performance.now() - start };
}

test('writes of ours that queue behind another program that keeps the file locked each fail after 5 s, and a read reads on', async () => {
  const file = folder.generate('held.flac', 'sine=duration=2', ['-c:a', 'flac', '-metadata', 'title=Old']);
  const before = fs.readFileSync(file);
  const holder = await holdLock(file);
  try {
    const other = run(waitingWriter, file, '1').calls;
    const [write, read] = await Promise.all([outcome(trackdecode.writeTags(file, { title: 'New' })), outcome(trackdecode.readTags(file))]);
    const failure = `Failed to save tags: ${fs.realpathSync(file)} stays locked by another writer (flock) for more than 5 s`;
    assert.deepStrictEqual(await other, [failure]);
    assert.strictEqual(write.error, failure);
    // Each waits one patience for the one holder, not one behind the other.
    assert.ok(write.took > 4900 && write.took < 8000, `${write.took.toFixed(0)} ms`);
    assert.strictEqual(read.value.title, 'Old');
    assert.ok(read.took < 8000, `${read.took.toFixed(0)} ms`);
  } finally {
    process.kill(-holder.pid, 'SIGKILL');
    await once(holder, 'exit');
  }
  assert.ok(fs.readFileSync(file).equals(before));
});
