'use strict';
// Reads of a file that another process rewrites in place on a slow drive, its writes slowed by strace
// as a slow stick slows them: a hard-linked FLAC that a larger cover makes move its audio. Each read
// that comes while the rewrite goes on waits for it, however long it takes past the lock's patience,
// and gives the audio as it was or as it will be, never bytes half moved; so it does when the writer
// is killed while they wait, and while the next open writes the journal that a killed writer left
// into the file, with slow writes too.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { trackdecode, fixtureFolder } = require('./fixtures');

const folder = fixtureFolder('slow-rewrites');
const addon = path.join(process.env.TSO_OUT_DIR, 'trackdecode.node');
// Each write of the file or its journal takes this long, as 1 MiB does on a slow stick: the journal
// is written in the first 5 s, the file from then on for about 3 s.
const writeDelayMicroseconds = 1000000;
const readerStarts = [300, 2500, 6000];

function whyNoStrace() {
  const probe = spawnSync('strace', ['-qq', '-o', '/dev/null', '-e', 'trace=none', 'true']);
  if (probe.error) return `strace cannot be run: ${probe.error.message}`;
  return probe.status === 0 ? null : `strace cannot trace here: ${String(probe.stderr).trim()}`;
}

const coverWriter = `
const [addon, file] = process.argv.slice(1);
const trackdecode = require(addon);
const cover = Buffer.alloc(300000, 0x5a);
process.stdout.write('go ' + process.pid + '\\n');
trackdecode.writeTags(file, { title: 'New', coverArt: { data: cover, mimeType: 'image/png' } })
  .then(() => process.stdout.write('done\\n'), (error) => process.stdout.write(error.message + '\\n'));`;

// The targets of the cover writer's pwrite64s, in order, or, with `killAt`, its output when strace
// killed it at its `killAt`-th pwrite64.
function coverWriteTraced(file, killAt) {
  const log = folder.path(`writes-${path.basename(file)}.log`);
  const traced = ['-f', '-qq', '-y', '-o', log, '-e', 'trace=pwrite64', '-e', 'signal=none'];
  if (killAt !== undefined) traced.push('-e', `inject=pwrite64:signal=KILL:when=${killAt}`);
  const run = spawnSync('strace', [...traced, process.execPath, '-e', coverWriter, addon, file], { encoding: 'utf8' });
  const writes = fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.includes('pwrite64('))
    .map((line) => /pwrite64\(\d+<([^>]*)>/.exec(line)[1]);
  fs.rmSync(log);
  return { run, writes };
}

// An open of the file (readTags) in a child whose every pwrite64 strace holds up for `delay` µs, as a
// slow stick does: what it finds left it finishes with slow writes. Calls `onGo` as it opens; resolves
// with its output, the targets of its pwrite64s and when it ended after `onGo`.
function slowOpen(file, delay, onGo) {
  const log = folder.path('open-writes.log');
  const opener = `
const [addon, file] = process.argv.slice(1);
const trackdecode = require(addon);
process.stdout.write('go\\n');
trackdecode.readTags(file).then((tags) => process.stdout.write(tags.title + '\\n'), (error) => process.stdout.write(error.message + '\\n'));`;
  const child = spawn('strace', ['-f', '-qq', '-y', '-o', log, '-e', 'trace=pwrite64', '-e', `inject=pwrite64:delay_enter=${delay}`,
    process.execPath, '-e', opener, addon, file], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  let started = 0;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    output += text;
    if (!started && output.startsWith('go\n')) {
      started = performance.now();
      onGo();
    }
  });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', () => {
      const writes = fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.includes('pwrite64('));
      fs.rmSync(log);
      resolve({ output, writes, took: performance.now() - started });
    });
  });
}

// The writer in a child whose every pwrite64 strace holds up; resolves with its output once it ends.
// `onGo` is called with the writer's process id when it starts its write.
function startSlowWriter(file, onGo) {
  const child = spawn('strace', ['-f', '-qq', '-o', '/dev/null', '-e', 'trace=pwrite64',
    '-e', `inject=pwrite64:delay_enter=${writeDelayMicroseconds}`, process.execPath, '-e', coverWriter, addon, file],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    const started = !output.includes('go ');
    output += text;
    const go = output.match(/^go (\d+)\n/);
    if (started && go) onGo(Number(go[1]));
  });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', () => resolve(output));
  });
}

// What a read of the audio gives, in a form to compare: the hash, and the decode's frames and digest.
async function audioOf(file) {
  const [{ hash }, decoded] = await Promise.all([trackdecode.getAudioHash(file), trackdecode.decodeAudioData(file)]);
  const digest = crypto.createHash('sha256');
  for (const channel of decoded.data) digest.update(Buffer.from(channel));
  return { hash, frames: Buffer.from(decoded.data[0]).length / 4, samples: digest.digest('hex') };
}

function bytesMd5(file) {
  return crypto.createHash('md5').update(fs.readFileSync(file)).digest('hex');
}

function linkedTrack(name) {
  const file = folder.generate(name, 'anoisesrc=d=50:c=pink:a=0.05:r=44100:seed=3',
    ['-ac', '2', '-sample_fmt', 's16', '-c:a', 'flac', '-metadata', 'title=Old']);
  const other = folder.path(`other-${name}`);
  fs.linkSync(file, other);
  return { file, other };
}

const whyNot = whyNoStrace();

for (const killed of [false, true]) {
  test(`reads of a hard-linked FLAC rewritten in place with slow writes${killed ? ', its writer killed while they wait,' : ''} wait and give its audio whole`,
    { skip: whyNot ?? false }, async (t) => {
      const { file, other } = linkedTrack(killed ? 'killed.flac' : 'slow.flac');
      const before = await audioOf(file);
      const reads = [];
      let started = 0;
      const output = await startSlowWriter(other, (pid) => {
        started = performance.now();
        for (const start of readerStarts) {
          reads.push(new Promise((resolve) => setTimeout(resolve, start)).then(async () => {
            const read = await audioOf(file);
            return { start, read, after: performance.now() - started };
          }));
        }
        if (killed) setTimeout(() => process.kill(pid, 'SIGKILL'), readerStarts.at(-1) + 1000);
      });
      const took = performance.now() - started;
      const results = await Promise.all(reads);
      t.diagnostic(`the write took ${took.toFixed(0)} ms; reads done after ${results.map(({ after: at }) => at.toFixed(0)).join(', ')} ms`);
      assert.match(output, killed ? /^go \d+\n$/ : /^go \d+\ndone\n$/);
      for (const { start, read, after: at } of results) {
        assert.deepStrictEqual(read, before, `the read started ${start} ms into a write of ${took.toFixed(0)} ms, done after ${at.toFixed(0)} ms`);
      }
      assert.deepStrictEqual(await audioOf(other), before, 'the audio after the write');
      const tags = await trackdecode.readTags(other);
      const isNew = tags.title === 'New';
      assert.ok(isNew || (killed && tags.title === 'Old'), tags.title);
      assert.strictEqual(tags.coverArt ? tags.coverArt.data.byteLength : 0, isNew ? 300000 : 0);
    });
}

// A write killed inside its rewrite leaves a journal; the next open, by another process, writes it
// into the file with writes slowed to 3 s each, longer than the readers' patience in all. Readers
// that come meanwhile wait for it, as for a living writer's rewrite in place, and read the audio
// whole, never the file half mended.
const applyDelayMicroseconds = 3000000;
const readerStartsDuringApplication = [300, 2000];

test('reads of a hard-linked FLAC while the next open slowly writes a killed rewrite\'s journal into it wait and give its audio whole',
  { skip: whyNot ?? false }, async (t) => {
    const measured = linkedTrack('measured.flac');
    const { run: undisturbed, writes } = coverWriteTraced(measured.other);
    assert.match(undisturbed.stdout, /^go \d+\ndone\n$/, undisturbed.stderr);
    const newBytes = bytesMd5(measured.other);
    const intoFile = writes.map((target, index) => [target, index + 1]).filter(([target]) => target.endsWith(path.basename(measured.other)));
    assert.ok(intoFile.length >= 3, `${intoFile.length} writes into the file of ${writes.length}: ${writes}`);
    const killAt = intoFile[1][1];

    const { file, other } = linkedTrack('journal.flac');
    const oldBytes = bytesMd5(file);
    const before = await audioOf(file);
    const { run: killed } = coverWriteTraced(other, killAt);
    assert.strictEqual(killed.signal, 'SIGKILL', killed.stdout);
    const torn = bytesMd5(file);
    assert.ok(torn !== oldBytes && torn !== newBytes, 'the kill did not tear the file');
    const journal = folder.path(`.${path.basename(other)}.rewrite-journal`);
    assert.ok(fs.existsSync(journal), 'no journal beside the name written through');

    const reads = [];
    let opened = 0;
    const open = await slowOpen(other, applyDelayMicroseconds, () => {
      opened = performance.now();
      for (const start of readerStartsDuringApplication) {
        reads.push(new Promise((resolve) => setTimeout(resolve, start)).then(async () => {
          const read = await audioOf(file).catch((error) => error.message);
          return { start, read, after: performance.now() - opened };
        }));
      }
    });
    const results = await Promise.all(reads);
    t.diagnostic(`killed at pwrite64 ${killAt} of ${writes.length}; the journal's application took ${open.took.toFixed(0)} ms ` +
      `in ${open.writes.length} writes; reads done after ${results.map(({ after }) => after.toFixed(0)).join(', ')} ms`);
    assert.strictEqual(open.output, 'go\nNew\n');
    // The open wrote the journal into the file itself, for longer than the last reader's patience.
    assert.ok(open.writes.length >= 2 && open.writes.every((line) => line.includes(path.basename(other))), open.writes.join('\n'));
    assert.ok(open.took > readerStartsDuringApplication.at(-1) + 5000 + 1000, `the application took only ${open.took.toFixed(0)} ms`);
    for (const { start, read, after } of results) {
      assert.deepStrictEqual(read, before, `the read started ${start} ms into the application, done after ${after.toFixed(0)} ms`);
      assert.ok(after >= open.took - 500, `the read started ${start} ms in was done after ${after.toFixed(0)} ms, before the application's end`);
    }
    assert.strictEqual(bytesMd5(file), newBytes);
    assert.ok(!fs.existsSync(journal), 'the journal stays');
  });
