'use strict';
// Tag writes that rewrite a file in place (a FLAC with a second name, or one in a folder its user
// cannot write), killed inside the rewrite by the count of their writes (strace kills the writer at
// its Nth pwrite64), on real ext4 file systems in loop-mounted images; then the file system comes
// back otherwise, as a drive plugged in again or a share mounted anew does: through another loop
// device (another device number), at another folder, with the folder of the name it was written
// through renamed, the temporary folder (in memory) mounted anew. The next open through any name
// mends the file: the audio is whole, as ffmpeg decodes it (through a name whose journal is out of
// reach, the file is refused, never read torn); and a journal that never changed the file keeps no
// later write out.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { LoopImage, whyNoImages } = require('./loop_images');
const { sharedFolder, noiseFlac, decodedMd5, bytesMd5, tagWriter: writer, childRunner } = require('./rewrite_fixtures');

const nobody = 65534;
const skip = whyNoImages() ?? (spawnSync('sh', ['-c', 'command -v strace']).status !== 0 ? 'strace is not installed' : false);

const { shared, addon } = sharedFolder('interrupted-rewrites');
const original = skip ? null : noiseFlac(path.join(shared, 'original.flac'), 12);
const reader = `
const [addon, file] = process.argv.slice(1);
require(addon).readTags(file).then((tags) => console.log(JSON.stringify({ title: tags.title, bpm: tags.bpm ?? 0 })),
  (error) => console.log(error.message));`;

const runAs = childRunner({ shared, addon });

// The journals of this system's anywhere on the image, and any left in `elsewhere` (the cache
// folder, the temporary folder) as well.
function journalsIn(...folders) {
  const found = [];
  for (const folder of folders) {
    if (!fs.existsSync(folder)) continue;
    for (const entry of fs.readdirSync(folder, { recursive: true })) if (entry.endsWith('.rewrite-journal')) found.push(path.join(folder, entry));
  }
  return found;
}

const oldAudio = skip ? null : decodedMd5(original);

// A cover write over the file at `file`, undisturbed: the new file's bytes, and the targets of the
// writer's pwrite64s in order.
function undisturbedCoverWrite(user, file, setUp, env) {
  setUp();
  const run = runAs(user, writer, [file, JSON.stringify({ title: 'New' }), String(1 << 20)], { env, count: true });
  assert.strictEqual(run.stdout.trim(), 'done', run.stderr);
  assert.strictEqual(decodedMd5(file), oldAudio, 'the cover changed the audio');
  const intoFile = run.writes.map((target, index) => [target, index + 1]).filter(([target]) => target.endsWith(path.basename(file)));
  assert.ok(intoFile.length >= 3, `${intoFile.length} writes into the file of ${run.writes.length}: ${run.writes}`);
  return { newBytes: bytesMd5(file), writes: run.writes.length, intoFile: intoFile.map(([, index]) => index) };
}

test('a cover write to a FLAC with a second name, killed inside its rewrite, is mended by the next open whatever device, mount point or name it is opened by',
  { skip }, (t) => {
    const image = new LoopImage();
    const changes = [
      ['mounted again as it was', 'first', () => {}],
      ['mounted through another loop device', 'first', () => image.remount({ anotherDevice: true })],
      ['mounted at another folder', 'other', () => image.remount({ elsewhere: true })],
      ['its first name\'s folder renamed', 'other', () => fs.renameSync(path.join(image.top, 'library'), path.join(image.top, 'library-renamed'))],
    ];
    // The journal lies beside the name it was written through, which the file's attribute names from
    // the top of its file system.
    let round = 0;
    let cases = 0;
    const unmended = [];
    for (const user of [0, nobody]) {
      const env = { XDG_CACHE_HOME: user === 0 ? path.join(shared, 'cache') : '/nonexistent' };
      const names = () => ({ first: path.join(image.top, 'library', 'track.flac'), other: path.join(image.top, 'backup', 'track.flac') });
      const setUp = () => {
        for (const folder of ['library', 'library-renamed', 'backup']) fs.rmSync(path.join(image.top, folder), { recursive: true, force: true });
        for (const folder of ['library', 'backup']) {
          fs.mkdirSync(path.join(image.top, folder));
          fs.chownSync(path.join(image.top, folder), user, user);
        }
        fs.copyFileSync(original, names().first);
        fs.chownSync(names().first, user, user);
        fs.linkSync(names().first, names().other);
      };
      const { newBytes, writes, intoFile } = undisturbedCoverWrite(user, names().first, setUp, env);
      t.diagnostic(`${user === 0 ? 'root' : 'user'}: ${writes} pwrites, of which ${intoFile.length} into the file; killed at ${intoFile[1]}`);
      for (const [changed, throughName, change] of changes) {
        const byWrite = ++round % 2 === 0;
        const what = `${user === 0 ? 'root' : 'another user'}: killed at write ${intoFile[1]}, ${changed}, ` +
          `then ${byWrite ? 'writeTags' : 'readTags'} through the ${throughName} name`;
        setUp();
        const killed = runAs(user, writer, [names().first, JSON.stringify({ title: 'New' }), String(1 << 20)],
          { env, killAt: intoFile[1] });
        assert.strictEqual(killed.signal, 'SIGKILL', `${what}: ${killed.stdout}`);
        const torn = bytesMd5(names().first);
        assert.ok(torn !== newBytes && decodedMd5(names().first) !== oldAudio, `${what}: the kill did not tear the audio`);
        const left = journalsIn(image.top);
        assert.strictEqual(left.length, 1, what);
        const journalFolder = path.relative(image.top, path.dirname(left[0])) || 'the top';
        change();
        const opened = throughName === 'first' && changed.includes('renamed')
          ? path.join(image.top, 'library-renamed', 'track.flac') : names()[throughName];
        const next = byWrite ? runAs(user, writer, [opened, JSON.stringify({ comment: 'next write' })], { env })
          : runAs(user, reader, [opened], { env });
        const answer = next.stdout.trim();
        const audio = decodedMd5(opened);
        cases++;
        // A journal beside a name whose folder was renamed is out of reach of the other name: the file
        // is refused there, torn as it is, and mended through the name it was written through.
        if (throughName === 'other' && changed.includes('renamed')) {
          const refusal = `${opened} may be torn by a rewrite that was stopped part way, and its journal`;
          assert.ok(answer.startsWith(byWrite ? `Failed to save tags: ${refusal}` : refusal), `${what}: answered ${answer}`);
          assert.strictEqual(bytesMd5(opened), torn, what);
          const mended = runAs(user, reader, [path.join(image.top, 'library-renamed', 'track.flac')], { env });
          assert.strictEqual(mended.stdout.trim(), JSON.stringify({ title: 'New', bpm: 0 }), what);
          assert.strictEqual(decodedMd5(opened), oldAudio, what);
          t.diagnostic(`${what}: refused, then mended through the first name`);
          continue;
        }
        if (answer !== (byWrite ? 'done' : JSON.stringify({ title: 'New', bpm: 0 })) || audio !== oldAudio) {
          unmended.push(`${what}: answered ${answer}, the audio ${audio === oldAudio ? 'whole' : 'torn'}`);
          continue;
        }
        assert.strictEqual(fs.statSync(opened).nlink, 2, what);
        assert.deepStrictEqual(journalsIn(image.top), [], what);
        t.diagnostic(`${what}: mended from its journal in ${journalFolder}`);
      }
    }
    t.diagnostic(`${cases - unmended.length} of ${cases} torn files whole after the next open`);
    image.close();
    assert.deepStrictEqual(unmended, []);
  });

test('a one-name file of a user who cannot write its folder, killed at 75 % and 90 % of its writes, is mended after the temporary folder is mounted anew and the file system comes back through another loop device',
  { skip }, (t) => {
    const image = new LoopImage();
    const temporary = path.join(shared, 'tmp');
    fs.mkdirSync(temporary, { recursive: true });
    const closed = path.join(image.top, 'closed');
    const cache = path.join(image.top, 'cache');
    fs.mkdirSync(closed);
    fs.mkdirSync(cache);
    fs.chownSync(cache, nobody, nobody);
    const file = () => path.join(image.top, 'closed', 'track.flac');
    const setUp = () => {
      fs.copyFileSync(original, file());
      fs.chownSync(file(), nobody, nobody);
    };
    // Its journal lies in its cache folder on the file's file system, not in the temporary folder.
    const env = () => ({ XDG_CACHE_HOME: path.join(image.top, 'cache'), TMPDIR: temporary });
    spawnSync('mount', ['-t', 'tmpfs', '-o', 'mode=1777', 'tmpfs', temporary]);
    try {
      const { newBytes, writes, intoFile } = undisturbedCoverWrite(nobody, file(), setUp, env());
      for (const share of [0.75, 0.9]) {
        const killAt = Math.ceil(writes * share);
        const what = `killed at write ${killAt} of ${writes}`;
        assert.ok(killAt > intoFile[0] && killAt <= intoFile.at(-1), `${what}: not inside the rewrite (${intoFile})`);
        setUp();
        const killed = runAs(nobody, writer, [file(), JSON.stringify({ title: 'New' }), String(1 << 20)], { env: env(), killAt });
        assert.strictEqual(killed.signal, 'SIGKILL', `${what}: ${killed.stdout}`);
        assert.ok(bytesMd5(file()) !== newBytes && decodedMd5(file()) !== oldAudio, `${what}: the kill did not tear the audio`);
        assert.deepStrictEqual(journalsIn(temporary), [], what);
        assert.strictEqual(journalsIn(path.join(image.top, 'cache')).length, 1, what);
        assert.strictEqual(spawnSync('umount', [temporary]).status, 0);
        assert.strictEqual(spawnSync('mount', ['-t', 'tmpfs', '-o', 'mode=1777', 'tmpfs', temporary]).status, 0);
        const device = image.deviceNumber();
        image.remount({ anotherDevice: true });
        assert.notStrictEqual(image.deviceNumber(), device);
        const next = runAs(nobody, reader, [file()], { env: env() });
        assert.strictEqual(next.stdout.trim(), JSON.stringify({ title: 'New', bpm: 0 }), `${what}: ${next.stderr}`);
        assert.strictEqual(decodedMd5(file()), oldAudio, `${what}: the audio is not whole`);
        assert.deepStrictEqual(journalsIn(image.top), [], what);
        t.diagnostic(`${what}: whole after the next open`);
      }
    } finally {
      spawnSync('umount', [temporary]);
      image.close();
    }
  });

test('a write killed as soon as its journal appears, its name then moved to another folder, keeps no later write out through either name',
  { skip }, (t) => {
    const image = new LoopImage();
    for (const user of [0, nobody]) {
      const who = user === 0 ? 'root' : 'another user';
      const env = { XDG_CACHE_HOME: user === 0 ? path.join(shared, 'cache') : '/nonexistent' };
      for (const folder of ['library', 'backup', 'moved']) {
        fs.rmSync(path.join(image.top, folder), { recursive: true, force: true });
        fs.mkdirSync(path.join(image.top, folder));
        fs.chownSync(path.join(image.top, folder), user, user);
      }
      const first = path.join(image.top, 'library', 'track.flac');
      const other = path.join(image.top, 'backup', 'track.flac');
      const moved = path.join(image.top, 'moved', 'track.flac');
      fs.copyFileSync(original, first);
      fs.chownSync(first, user, user);
      fs.linkSync(first, other);
      const before = bytesMd5(first);
      // The comment does not fit in the file's room: the write rewrites it, and its first write is
      // the journal's first byte.
      const killed = runAs(user, writer, [first, JSON.stringify({ commentLength: 300000 })], { env, killAt: 1 });
      assert.strictEqual(killed.signal, 'SIGKILL', `${who}: ${killed.stdout}`);
      assert.strictEqual(bytesMd5(first), before, `${who}: the kill changed the file`);
      const left = journalsIn(image.top);
      assert.strictEqual(left.length, 1, who);
      assert.strictEqual(fs.statSync(left[0]).size, 0, `${who}: the journal holds bytes`);
      fs.renameSync(first, moved);
      const writes = [[moved, 400000], [other, 500000], [moved, 600000], [other, 0]];
      const answers = writes.map(([through, length]) => {
        const tags = length > 0 ? { commentLength: length } : { bpm: 120 };
        return `${length > 0 ? `a ${length}-letter comment` : 'a tempo'} through ${path.basename(path.dirname(through))}: ` +
          runAs(user, writer, [through, JSON.stringify(tags)], { env }).stdout.trim();
      });
      t.diagnostic(`${who}: ${answers.filter((answer) => answer.endsWith(': done')).length} of ${answers.length} later writes made`);
      assert.deepStrictEqual(answers.filter((answer) => !answer.endsWith(': done')), [], who);
      assert.strictEqual(decodedMd5(other), oldAudio, who);
      assert.strictEqual(fs.statSync(moved).ino, fs.statSync(other).ino, who);
      assert.deepStrictEqual(journalsIn(image.top), [], who);
    }
    image.close();
  });

test('a rewrite on a full file system, its journal there, fails and leaves the file byte for byte and no journal', { skip }, () => {
  const image = new LoopImage();
  for (const folder of ['library', 'backup']) fs.mkdirSync(path.join(image.top, folder));
  const file = path.join(image.top, 'library', 'track.flac');
  fs.copyFileSync(original, file);
  fs.linkSync(file, path.join(image.top, 'backup', 'track.flac'));
  const before = bytesMd5(file);
  // All but 1 MiB taken: the journal of a 1-MiB cover, which moves the 3-MB audio, does not fit.
  const filler = path.join(image.top, 'filler');
  const { bavail, bsize } = fs.statfsSync(image.top);
  assert.strictEqual(spawnSync('fallocate', ['-l', String(bavail * bsize - (1 << 20)), filler]).status, 0);
  const env = { XDG_CACHE_HOME: path.join(shared, 'cache') };
  const full = runAs(0, writer, [file, JSON.stringify({ title: 'New' }), String(1 << 20)], { env });
  assert.strictEqual(full.stdout.trim(), `Failed to save tags: no room left on the drive for ${file}`, full.stderr);
  assert.strictEqual(bytesMd5(file), before);
  assert.deepStrictEqual(journalsIn(image.top), []);
  fs.rmSync(filler);
  assert.strictEqual(runAs(0, writer, [file, JSON.stringify({ title: 'New' }), String(1 << 20)], { env }).stdout.trim(), 'done');
  assert.strictEqual(decodedMd5(file), oldAudio);
  image.close();
});
