'use strict';
// A track that arrives with the attribute in which a file names the journal of a rewrite in place
// ("user.tessaro.rewrite-journal"), made elsewhere and kept by the copy (tar --xattrs, rsync -X,
// cp -a), naming files of the user's on the same drive, in an ext4 image: by their path, by their
// path from the drive's top, or both. Whatever they are (a file of a journal's name with no file
// beside it of the name it would be the journal of, reached directly or through a linked folder, a
// sparse 20-GB image, another torn track's real journal, a FIFO, a folder), readTags and writeTags
// leave each in place with its bytes and take the track as it is; the torn track is mended by its own
// open afterwards. An attribute naming a path on a FUSE drive whose daemon is stopped holds no open.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { LoopImage, whyNoImages } = require('./loop_images');
const { sharedFolder, noiseFlac, decodedMd5, bytesMd5, tagWriter: writer, childRunner } = require('./rewrite_fixtures');
const { whyNoFatImages } = require('../../testing/node-fixtures/fat_images');

const attribute = 'user.tessaro.rewrite-journal';
const noStrace = spawnSync('sh', ['-c', 'command -v strace']).status !== 0 ? 'strace is not installed' : false;
const skip = whyNoImages() ?? noStrace;
const skipStall = skip || whyNoFatImages() || false;

const { shared, addon } = sharedFolder('journal-attributes');
const original = skip ? null : noiseFlac(path.join(shared, 'original.flac'), 5);
const runAs = childRunner({ shared, addon });
// A child's script: the track's title, or the error.
const reading = `require(process.argv[1]).readTags(process.argv[2]).then((tags) => console.log(tags.title),
  (error) => console.log('error: ' + error.message));`;

function python(script, ...args) {
  const run = spawnSync('/usr/bin/python3', ['-c', `import os, sys\n${script}`, ...args], { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  return run.stdout;
}

// The attribute as a writer makes it: a token, the journal's path, its path from the top.
function nameJournal(file, journal, fromTop) {
  const value = `${crypto.randomBytes(16).toString('hex')}\n${journal}\n${fromTop}`;
  python('os.setxattr(sys.argv[1], sys.argv[2], sys.argv[3].encode())', file, attribute, value);
}

function namesAJournal(file) {
  return python('print(sys.argv[2] in os.listxattr(sys.argv[1]))', file, attribute).trim() === 'True';
}

// What an entry is, to tell that nothing changed it: its kind, inode, size and time of change, and its
// bytes (a large file's first and last MiB), or what a folder holds.
function stateOf(entry) {
  const status = fs.lstatSync(entry, { throwIfNoEntry: false });
  if (!status) return 'gone';
  let state = `${status.mode} ${status.ino} ${status.size} ${status.ctimeMs}`;
  if (status.isDirectory()) {
    for (const name of fs.readdirSync(entry).sort()) state += ` ${name}: ${stateOf(path.join(entry, name))}`;
  } else if (status.isFile()) {
    const hash = crypto.createHash('md5');
    const descriptor = fs.openSync(entry, 'r');
    const piece = Buffer.alloc(Math.min(status.size, 1 << 20));
    for (const at of [0, status.size - piece.length]) hash.update(piece.subarray(0, fs.readSync(descriptor, piece, 0, piece.length, at)));
    fs.closeSync(descriptor);
    state += ` ${hash.digest('hex')}`;
  }
  return state;
}

// The killed writer's torn track: a FLAC with a second name (rewritten in place, its journal beside
// it), killed at its second write into the file.
function tornTrack(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.copyFileSync(original, file);
  fs.linkSync(file, `${file}.link`);
  const traced = ['-f', '-qq', '-P', file, '-e', 'trace=pwrite64', '-e', 'signal=none', '-e', 'inject=pwrite64:signal=KILL:when=2',
    '-o', '/dev/null', process.execPath, '-e', writer, addon, file, JSON.stringify({ title: 'New' }), String(1 << 20)];
  assert.strictEqual(spawnSync('strace', traced, { cwd: shared }).signal, 'SIGKILL');
  assert.notStrictEqual(decodedMd5(file), decodedMd5(original), 'the kill did not tear the audio');
  return path.join(path.dirname(file), `.${path.basename(file)}.rewrite-journal`);
}

test('readTags and writeTags of a track whose attribute names files of the user\'s leave each in place with its bytes and take the track as it is',
  { skip }, (t) => {
    const image = new LoopImage(64);
    const track = path.join(image.top, 'downloads', 'track.flac');
    const documents = path.join(image.top, 'documents');
    fs.mkdirSync(documents);
    fs.mkdirSync(path.dirname(track));
    fs.symlinkSync('documents', path.join(image.top, 'linked'));
    fs.writeFileSync(path.join(documents, '.notes.txt.rewrite-journal'), 'the user\'s notes');
    const disk = path.join(documents, '.disk.img.rewrite-journal');
    fs.writeFileSync(disk, 'the image\'s start');
    fs.truncateSync(disk, 20e9);
    fs.writeFileSync(disk, 'its end', { flag: 'r+', position: 20e9 - 7 });
    assert.strictEqual(spawnSync('mkfifo', [path.join(documents, '.pipe.rewrite-journal')]).status, 0);
    fs.mkdirSync(path.join(documents, '.folder.rewrite-journal'));
    fs.writeFileSync(path.join(documents, '.folder.rewrite-journal', 'inside'), 'kept');
    const torn = path.join(image.top, 'library', 'old.flac');
    const tornJournal = tornTrack(torn);
    const tornBytes = bytesMd5(torn);
    const named = [
      ['a text file', path.join(documents, '.notes.txt.rewrite-journal')],
      ['a text file through a linked folder', path.join(image.top, 'linked', '.notes.txt.rewrite-journal')],
      ['a sparse 20-GB image', disk],
      ['another track\'s journal', tornJournal],
      ['a FIFO', path.join(documents, '.pipe.rewrite-journal')],
      ['a folder', path.join(documents, '.folder.rewrite-journal')],
    ];
    const entries = () => named.map(([, file]) => stateOf(file));
    const before = entries();
    const readOnly = image.mountElsewhere('read-only', { folder: image.top, options: 'ro' });
    try {
      for (const [what, file] of named) {
        const fromTop = path.relative(image.top, file);
        const forms = [['by its path', file, ''], ['by its path from the top', path.join('/elsewhere', fromTop), fromTop],
          ['by both', file, fromTop]];
        for (const [form, journal, top] of forms) {
          const which = `${what}, named ${form}`;
          fs.copyFileSync(original, track);
          nameJournal(track, journal, top);
          assert.strictEqual(runAs(0, reading, [track]).stdout.trim(), 'Old', which);
          assert.strictEqual(bytesMd5(track), bytesMd5(original), which);
          assert.ok(!namesAJournal(track), `${which}: the attribute stayed`);
          nameJournal(track, journal, top);
          assert.strictEqual(runAs(0, writer, [track, JSON.stringify({ title: 'Written' })]).stdout.trim(), 'done', which);
          // Through a read-only mount, where the attribute cannot go: read as it is, the attribute kept.
          fs.copyFileSync(original, track);
          nameJournal(track, journal, top);
          const seen = path.join(readOnly, path.relative(image.top, track));
          assert.strictEqual(runAs(0, reading, [seen]).stdout.trim(), 'Old', `${which}, read-only`);
          assert.ok(namesAJournal(track), `${which}, read-only: the attribute went`);
          assert.deepStrictEqual(entries(), before, which);
        }
        t.diagnostic(`${what}: left in place, the track read as it is`);
      }
      assert.strictEqual(bytesMd5(torn), tornBytes);
      assert.strictEqual(runAs(0, reading, [`${torn}.link`]).stdout.trim(), 'New');
      assert.strictEqual(decodedMd5(torn), decodedMd5(original));
      assert.ok(!fs.existsSync(tornJournal));
    } finally {
      image.close();
    }
  });

// Runs `script` (the add-on and the track its arguments) in a child: its answer and how long it took,
// or null where it had not answered within `limit` ms (the child is then killed).
function timedRun(script, args, limit) {
  const started = process.hrtime.bigint();
  const run = spawnSync(process.execPath, ['-e', script, addon, ...args], { encoding: 'utf8', timeout: limit, killSignal: 'SIGKILL' });
  const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
  return run.signal ? null : { answer: run.stdout.trim(), elapsed };
}

test('an attribute naming a path on a FUSE drive whose daemon is stopped holds neither readTags nor writeTags',
  { skip: skipStall }, async (t) => {
    const image = new LoopImage(32);
    const track = path.join(image.top, 'music', 'track.flac');
    fs.mkdirSync(path.dirname(track));
    const stick = path.join(image.top, 'stick');
    fs.mkdirSync(stick);
    const fat = path.join(image.folder, 'stick.fat');
    spawnSync('truncate', ['-s', '40M', fat]);
    assert.strictEqual(spawnSync('mkfs.fat', ['-F', '32', fat]).status, 0);
    const daemon = spawn('fusefat', ['-f', '-o', 'rw+', fat, stick], { stdio: 'ignore' });
    const stopped = [];
    try {
      const topDevice = fs.statSync(image.top).dev;
      for (let waited = 0; fs.statSync(stick).dev === topDevice; waited += 50) {
        assert.ok(waited < 5000, 'fusefat did not mount the stick');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const onStick = path.join(stick, '.track.flac.rewrite-journal');
      fs.writeFileSync(onStick, 'on the stick');
      const fromTop = path.relative(image.top, onStick);
      process.kill(daemon.pid, 'SIGSTOP');
      stopped.push(daemon.pid);
      const forms = [['by its path', onStick, ''], ['by its path from the top', path.join('/elsewhere', fromTop), fromTop],
        ['by both', onStick, fromTop]];
      for (const [form, journal, top] of forms) {
        for (const [call, script] of [['readTags', reading], ['writeTags', writer]]) {
          fs.copyFileSync(original, track);
          nameJournal(track, journal, top);
          const run = timedRun(script, call === 'writeTags' ? [track, JSON.stringify({ title: 'Written' })] : [track], 10000);
          assert.ok(run !== null && run.elapsed < 3000, `${call}, the stick named ${form}: ${run ? `${run.elapsed} ms` : 'no answer in 10 s'}`);
          // Its path from the top crosses into another drive, which may hide the journal now: refused.
          const refused = `${track} may be torn by a rewrite that was stopped part way, and its journal ${journal} cannot be reached from here`;
          const answer = top === '' ? (call === 'readTags' ? 'Old' : 'done') : `${call === 'readTags' ? 'error: ' : 'Failed to save tags: '}${refused}`;
          assert.ok(run.answer.startsWith(answer), `${call}, the stick named ${form}: ${run.answer}`);
          t.diagnostic(`${call}, the stick named ${form}: answered in ${Math.round(run.elapsed)} ms`);
        }
      }
      process.kill(stopped.pop(), 'SIGCONT');
      assert.strictEqual(fs.readFileSync(onStick, 'utf8'), 'on the stick');
    } finally {
      for (const pid of stopped) process.kill(pid, 'SIGCONT');
      if (spawnSync('fusermount', ['-u', stick]).status !== 0) spawnSync('fusermount', ['-u', '-z', stick]);
      const exited = new Promise((resolve) => (daemon.exitCode !== null ? resolve() : daemon.once('exit', resolve)));
      const late = setTimeout(() => daemon.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(late);
    }
    image.close();
  });
