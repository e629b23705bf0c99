'use strict';
// Tag writes that rewrite a file in place where no new file can stand in for it (a FLAC with a second
// name, or one in a folder its user cannot write), on real file systems in loop-mounted images: btrfs
// as a whole, a subvolume under it and a subvolume mounted alone, where each subvolume has a device
// number of its own; ext4 with the user's cache folder elsewhere, reached through a link, or none. Each write is made, and one
// killed inside its rewrite (strace kills the writer at a pwrite64 into the file) is mended by the
// next open. A torn file whose journal cannot be applied now (the drive remounted read-only, seen
// through a read-only mount elsewhere or a bind mount of its folder alone, read by another user, or
// its journal in a folder the reader may not enter) is never read as whole: each read and each write
// fails naming the file, and the file is mended once an open can.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { LoopImage, whyNoImages } = require('./loop_images');
const { sharedFolder, noiseFlac, decodedMd5, bytesMd5, tagWriter: writer, childRunner } = require('./rewrite_fixtures');

const nobody = 65534;
const another = 65533;
const noStrace = spawnSync('sh', ['-c', 'command -v strace']).status !== 0 ? 'strace is not installed' : false;
const skip = whyNoImages() ?? noStrace;
const skipBtrfs = skip || whyNoImages('btrfs') || false;

const { shared, addon } = sharedFolder('torn-files');
// Stereo noise: 12 s (3 MB), and 5 s, whose padding a title outgrows.
const original = skip ? null : noiseFlac(path.join(shared, 'original.flac'), 12);
const short = skip ? null : noiseFlac(path.join(shared, 'short.flac'), 5);

// Every read a user makes of a file: its tags, the hash of its audio, its decode; each answer or error.
const reader = `
const [addon, file] = process.argv.slice(1);
const trackdecode = require(addon);
const answer = (promise, take) => promise.then((value) => take(value), (error) => 'error: ' + error.message);
Promise.all([
  answer(trackdecode.readTags(file), (tags) => JSON.stringify({ title: tags.title, comment: (tags.comment ?? '').length })),
  answer(trackdecode.getAudioHash(file), ({ hash }) => hash),
  answer(trackdecode.decodeAudioData(file), (audio) => 'frames ' + (audio.length ?? audio.samples?.length ?? audio.channelData?.[0]?.length)),
]).then((answers) => console.log(JSON.stringify(answers)));`;

const runAs = childRunner({ shared, addon });

function readAs(user, file, env) {
  const run = runAs(user, reader, [file], { env });
  assert.strictEqual(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

function journalsIn(...folders) {
  return folders.filter((folder) => fs.existsSync(folder)).flatMap((folder) => fs.readdirSync(folder, { recursive: true })
    .filter((entry) => entry.endsWith('.rewrite-journal')).map((entry) => path.join(folder, entry)));
}

// A write of the file, undisturbed (the file made anew by `setUp` first), then made again killed at
// the second pwrite64 into the file itself: the torn file's bytes, and what the undisturbed write gave.
function tearWrite(user, file, setUp, env, tags, cover) {
  setUp();
  const undisturbed = runAs(user, writer, [file, JSON.stringify(tags), ...(cover ? [String(cover)] : [])], { env, count: true });
  assert.strictEqual(undisturbed.stdout.trim(), 'done', undisturbed.stderr);
  const newBytes = bytesMd5(file);
  const intoFile = undisturbed.writes.map((target, index) => [target, index + 1])
    .filter(([target]) => target.endsWith(path.basename(file))).map(([, index]) => index);
  assert.ok(intoFile.length >= 3, `${intoFile.length} writes into the file of ${undisturbed.writes.length}`);
  setUp();
  const killed = runAs(user, writer, [file, JSON.stringify(tags), ...(cover ? [String(cover)] : [])], { env, killAt: intoFile[1] });
  assert.strictEqual(killed.signal, 'SIGKILL', killed.stdout);
  const torn = bytesMd5(file);
  assert.ok(torn !== newBytes, 'the kill did not tear the file');
  return { torn, newBytes };
}

const oldAudio = skip ? null : decodedMd5(original);
const shortAudio = skip ? null : decodedMd5(short);
const env = { XDG_CACHE_HOME: path.join(shared, 'cache') };

test('growing writes of a hard-linked FLAC on btrfs, as a whole, in a subvolume and in a subvolume mounted alone, are made, and one killed part way is mended through the other name',
  { skip: skipBtrfs }, (t) => {
    const image = new LoopImage(300, { type: 'btrfs' });
    spawnSync('btrfs', ['subvolume', 'create', path.join(image.top, 'volume')], { stdio: 'ignore' });
    const alone = image.mountElsewhere('volume-alone', { options: 'subvol=volume' });
    const layouts = [['the whole file system', image.top], ['a subvolume', path.join(image.top, 'volume')], ['a subvolume mounted alone', alone]];
    for (const [layout, top] of layouts) {
      const first = path.join(top, 'library', 'track.flac');
      const other = path.join(top, 'backup', 'track.flac');
      const setUp = () => {
        for (const folder of ['library', 'backup']) {
          fs.rmSync(path.join(top, folder), { recursive: true, force: true });
          fs.mkdirSync(path.join(top, folder));
        }
        fs.copyFileSync(original, first);
        fs.linkSync(first, other);
      };
      const { newBytes } = tearWrite(0, first, setUp, env, { title: 'New' }, 1 << 20);
      assert.ok(decodedMd5(first) !== oldAudio, `${layout}: the kill did not tear the audio`);
      const [tags, hash] = readAs(0, other, env);
      assert.strictEqual(tags, JSON.stringify({ title: 'New', comment: 0 }), layout);
      assert.ok(!hash.startsWith('error'), `${layout}: ${hash}`);
      assert.strictEqual(bytesMd5(first), newBytes, layout);
      assert.strictEqual(decodedMd5(other), oldAudio, layout);
      assert.strictEqual(fs.statSync(other).nlink, 2, layout);
      assert.deepStrictEqual(journalsIn(top), [], layout);
      t.diagnostic(`${layout}: written, and mended after a kill`);
    }
    image.close();
  });

test('a writable 5-s FLAC in a folder its user cannot write takes a 300-kB comment and a title, and a write killed part way is mended, its journal in the user\'s cache folder or in /var/tmp',
  { skip }, (t) => {
    const image = new LoopImage();
    const closed = path.join(image.top, 'closed');
    fs.mkdirSync(closed);
    const file = path.join(closed, 'track.flac');
    const cache = path.join(image.top, 'cache');
    fs.mkdirSync(cache);
    fs.chownSync(cache, nobody, nobody);
    const varTmp = `/var/tmp/tessaro-${nobody}`;
    const hadVarTmp = fs.existsSync(varTmp);
    const setUp = () => {
      fs.copyFileSync(short, file);
      fs.chownSync(file, nobody, nobody);
    };
    try {
      for (const [where, userEnv] of [['the cache folder', { XDG_CACHE_HOME: cache }], ['/var/tmp', { XDG_CACHE_HOME: '/nonexistent', HOME: '/nonexistent' }]]) {
        setUp();
        const comment = runAs(nobody, writer, [file, JSON.stringify({ commentLength: 300000 })], { env: userEnv });
        assert.strictEqual(comment.stdout.trim(), 'done', `${where}: ${comment.stderr}`);
        const title = runAs(nobody, writer, [file, JSON.stringify({ title: 'Titled' })], { env: userEnv });
        assert.strictEqual(title.stdout.trim(), 'done', `${where}: ${title.stderr}`);
        assert.deepStrictEqual(readAs(nobody, file, userEnv)[0], JSON.stringify({ title: 'Titled', comment: 300000 }), where);
        assert.strictEqual(decodedMd5(file), shortAudio, where);
        // Killed part way through a title written with a cover that moves the audio.
        tearWrite(nobody, file, setUp, userEnv, { title: 'New' }, 1 << 20);
        assert.strictEqual(journalsIn(where === '/var/tmp' ? varTmp : cache).length, 1, where);
        assert.strictEqual(readAs(nobody, file, userEnv)[0], JSON.stringify({ title: 'New', comment: 0 }), where);
        assert.strictEqual(decodedMd5(file), shortAudio, where);
        assert.deepStrictEqual(journalsIn(cache, varTmp), [], where);
        t.diagnostic(`${where}: written, and mended after a kill`);
      }
      assert.deepStrictEqual(fs.readdirSync(closed), ['track.flac']);
    } finally {
      if (!hadVarTmp) fs.rmSync(varTmp, { recursive: true, force: true });
      image.close();
    }
  });

// Every read of the file at `name` fails naming it, and a write too.
function assertRefused(user, name, userEnv, what) {
  for (const answer of readAs(user, name, userEnv)) assert.ok(answer.startsWith('error: ') && answer.includes(name), `${what}: read ${answer}`);
  const write = runAs(user, writer, [name, JSON.stringify({ title: 'Later' })], { env: userEnv }).stdout.trim();
  assert.ok(write.startsWith('Failed to save tags: ') && write.includes(name), `${what}: wrote ${write}`);
}

test('a torn hard-linked FLAC whose journal cannot be applied now is never read as whole: remounted read-only, seen through a read-only mount, read by another user, seen through a bind mount of its folder alone',
  { skip }, (t) => {
    const image = new LoopImage(64);
    const first = () => path.join(image.top, 'library', 'track.flac');
    const other = () => path.join(image.top, 'backup', 'track.flac');
    const setUp = () => {
      for (const folder of ['library', 'backup']) {
        fs.rmSync(path.join(image.top, folder), { recursive: true, force: true });
        fs.mkdirSync(path.join(image.top, folder));
      }
      fs.copyFileSync(original, first());
      fs.chmodSync(first(), 0o644);
      fs.linkSync(first(), other());
    };
    // Written through the other name: its journal lies beside that one, which the file's attribute names.
    const tear = () => tearWrite(0, other(), setUp, env, { title: 'New' }, 1 << 20);
    const assertMended = (name, what) => {
      const [tags, hash] = readAs(0, name, env);
      assert.strictEqual(tags, JSON.stringify({ title: 'New', comment: 0 }), what);
      assert.ok(!hash.startsWith('error'), `${what}: ${hash}`);
      assert.strictEqual(decodedMd5(name), oldAudio, what);
      assert.deepStrictEqual(journalsIn(image.top), [], what);
    };

    let { torn } = tear();
    image.remountWith('ro');
    assertRefused(0, first(), env, 'remounted read-only');
    assert.strictEqual(bytesMd5(first()), torn);
    image.remountWith('rw');
    assertMended(first(), 'remounted read-only, then writable');
    t.diagnostic('remounted read-only: refused; writable again: mended');

    ({ torn } = tear());
    const readOnly = image.mountElsewhere('read-only', { folder: image.top, options: 'ro' });
    assertRefused(0, path.join(readOnly, 'library', 'track.flac'), env, 'through a read-only mount');
    assert.strictEqual(bytesMd5(first()), torn);
    assertMended(first(), 'through a read-only mount, then through the writable one');
    t.diagnostic('through a read-only mount: refused; through the writable one: mended');

    ({ torn } = tear());
    assertRefused(nobody, first(), { XDG_CACHE_HOME: '/nonexistent' }, 'read by another user');
    assert.strictEqual(bytesMd5(first()), torn);
    assertMended(first(), 'read by another user, then by its owner');
    t.diagnostic('read by another user: refused; by its owner: mended');

    ({ torn } = tear());
    const view = image.mountElsewhere('library-alone', { folder: path.join(image.top, 'library') });
    const top = image.top;
    assert.strictEqual(spawnSync('umount', [top]).status, 0);
    image.top = null;
    assertRefused(0, path.join(view, 'track.flac'), env, 'through a bind mount of its folder alone');
    assert.strictEqual(bytesMd5(path.join(view, 'track.flac')), torn);
    image.mountAt(top);
    assertMended(first(), 'through a bind mount of its folder alone, then through the whole file system');
    t.diagnostic('through a bind mount of its folder alone: refused; through the whole file system: mended');
    image.close();
  });

test('a user who may write another user\'s torn file but not reach its journal is refused, and the owner\'s next open mends it',
  { skip }, () => {
    const image = new LoopImage();
    const closed = path.join(image.top, 'closed');
    fs.mkdirSync(closed);
    const file = path.join(closed, 'track.flac');
    const cache = path.join(image.top, 'owner-cache');
    fs.mkdirSync(cache);
    fs.chownSync(cache, nobody, nobody);
    const ownerEnv = { XDG_CACHE_HOME: cache };
    const setUp = () => {
      fs.copyFileSync(original, file);
      fs.chownSync(file, nobody, nobody);
      fs.chmodSync(file, 0o666);
    };
    // The owner may not write the folder: its journal lies in its cache folder, which only it may enter.
    const { torn } = tearWrite(nobody, file, setUp, ownerEnv, { title: 'New' }, 1 << 20);
    assertRefused(another, file, { XDG_CACHE_HOME: '/nonexistent' }, 'another user');
    assert.strictEqual(journalsIn(cache).length, 1);
    assert.strictEqual(bytesMd5(file), torn);
    assert.strictEqual(readAs(nobody, file, ownerEnv)[0], JSON.stringify({ title: 'New', comment: 0 }));
    assert.strictEqual(decodedMd5(file), oldAudio);
    assert.deepStrictEqual(journalsIn(cache), []);
    image.close();
  });

test('a torn hard-linked FLAC in folders its user cannot write, its journal in a cache folder reached through a link, is mended through its other name with the cache folder named by its own path',
  { skip }, () => {
    const image = new LoopImage();
    const real = path.join(image.top, 'caches', 'real');
    const linked = path.join(image.top, 'cache-link');
    fs.mkdirSync(real, { recursive: true });
    fs.chownSync(real, nobody, nobody);
    fs.symlinkSync(real, linked);
    const folders = ['library', 'backup'].map((name) => path.join(image.top, name));
    const [first, other] = folders.map((folder) => path.join(folder, 'track.flac'));
    const setUp = () => {
      for (const folder of folders) {
        fs.rmSync(folder, { recursive: true, force: true });
        fs.mkdirSync(folder);
      }
      fs.copyFileSync(short, first);
      fs.chownSync(first, nobody, nobody);
      fs.linkSync(first, other);
      for (const folder of folders) fs.chmodSync(folder, 0o555);
    };
    tearWrite(nobody, first, setUp, { XDG_CACHE_HOME: linked }, { title: 'New' }, 1 << 20);
    assert.strictEqual(journalsIn(real).length, 1);
    assert.strictEqual(readAs(nobody, other, { XDG_CACHE_HOME: real })[0], JSON.stringify({ title: 'New', comment: 0 }));
    assert.strictEqual(decodedMd5(first), shortAudio);
    image.close();
  });
