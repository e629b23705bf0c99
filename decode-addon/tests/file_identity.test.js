'use strict';
// Writes by path into files that are already there, as a user's library holds them: hard-linked,
// owned by another user, with their own mode and extended attributes, in folders that take no new
// files. A tag write or an encoder rewrites such a file in place, so it stays the same file; and no
// writer ever writes through a link it finds at a temporary name.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const os = require('node:os');
const { trackdecode, fixtureFolder, ffprobe, mutagen } = require('./fixtures');

const folder = fixtureFolder('file-identity');
// Another user's child process must find its way into the fixtures.
fs.chmodSync(folder.path('.'), 0o755);
const asRoot = process.getuid() === 0;
const nobody = 65534;

function identityOf(file) {
  const { ino, nlink, uid, gid, mode } = fs.statSync(file);
  return { ino, nlink, uid, gid, mode };
}

// False where the file system keeps no user extended attributes.
function setAttribute(file, value) {
  return spawnSync('/usr/bin/python3', ['-c', 'import os, sys; os.setxattr(sys.argv[1], "user.test", sys.argv[2].encode())',
    file, value]).status === 0;
}

function attributeOf(file) {
  return execFileSync('/usr/bin/python3', ['-c', 'import os, sys; print(os.getxattr(sys.argv[1], "user.test").decode())', file],
    { encoding: 'utf8' }).trim();
}

function titleOf(file) {
  return mutagen(`f = mutagen.File(sys.argv[1], easy=True); print(json.dumps(f.get('title')))`, file);
}

function secondsOf(file) {
  return Number(ffprobe(file, 'stream=duration').streams[0].duration);
}

// A file with another name, a mode of its own, another owner (as root) and an extended attribute.
function heldFile(file) {
  fs.linkSync(file, `${file}.other-name`);
  fs.chmodSync(file, 0o640);
  if (asRoot) fs.chownSync(file, nobody, nobody);
  return setAttribute(file, 'kept');
}

function sine(length, frequency) {
  return Float32Array.from({ length }, (_, i) => 0.5 * Math.sin((2 * Math.PI * frequency * i) / 44100));
}

// Encodes one second of stereo WAV to the path, in this process.
async function encodeSecond(file) {
  const { encoderId } = await trackdecode.startEncoder(file);
  await trackdecode.processEncoder(encoderId, sine(44100, 440), sine(44100, 660));
  await trackdecode.flushEncoder(encoderId);
  return trackdecode.closeEncoder(encoderId);
}

// The add-on as that user can load it: a copy in the fixtures, since the build folder may lie where
// only root can reach.
const writerAddon = (() => {
  const copy = folder.path('trackdecode.node');
  fs.copyFileSync(path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'), copy);
  fs.chmodSync(copy, 0o755);
  return copy;
})();

// The writer's cache folder, on the fixtures' file system: where its rewrites' journals lie when the
// file's folder takes no new files.
const writerCache = folder.path('writer-cache-home');
fs.mkdirSync(writerCache);
if (asRoot) fs.chownSync(writerCache, nobody, nobody);

// Runs a script in a child process as a user who may not add files to a folder of root's: as root,
// the user and group 65534; otherwise this user. Its cache folder is `cache`.
function runAsWriter(script, cache = writerCache) {
  const options = { encoding: 'utf8', env: { ...process.env, XDG_CACHE_HOME: cache } };
  if (asRoot) Object.assign(options, { uid: nobody, gid: nobody });
  const run = spawnSync(process.execPath, ['-e', script], { ...options, cwd: folder.path('.') });
  assert.strictEqual(run.status, 0, run.stderr);
  return run.stdout.trim();
}

// First in this file, while the process's temporary names still start from the first number.
test('links left at the temporary names are never written through', async () => {
  const victim = folder.write('victim.bin', 'not yours');
  const planted = [];
  const plant = (name, hard) => {
    (hard ? fs.linkSync : fs.symlinkSync)(victim, name);
    planted.push(name);
  };
  const target = folder.path('linked.wav');
  const mp3 = folder.generate('linked.mp3', 'sine=duration=1', ['-c:a', 'libmp3lame']);
  for (const file of [target, mp3]) {
    plant(`${file}.partial`, false);
    for (let number = 0; number < 32; number++) plant(`${file}.${process.pid}-${number}.partial`, number % 2 === 1);
  }
  assert.strictEqual((await encodeSecond(target)).path, target);
  assert.deepStrictEqual(await trackdecode.writeTags(mp3, { title: 'Through no link' }), { success: true });
  assert.strictEqual(fs.readFileSync(victim, 'utf8'), 'not yours');
  assert.strictEqual(fs.statSync(victim).nlink, 1 + 32);
  for (const file of [target, mp3]) assert.ok(fs.lstatSync(file).isFile() && fs.statSync(file).nlink === 1, file);
  assert.strictEqual(secondsOf(target), 1);
  assert.deepStrictEqual(titleOf(mp3), ['Through no link']);
  for (const name of planted) fs.rmSync(name);
});

test('a tag write by path keeps the file: its other names, owner, group, mode and extended attributes', async () => {
  for (const [name, args] of [['held.mp3', ['-c:a', 'libmp3lame']], ['held.flac', ['-c:a', 'flac']], ['held.m4a', ['-c:a', 'aac']]]) {
    const file = folder.generate(name, 'sine=duration=1', args);
    const withAttribute = heldFile(file);
    const before = identityOf(file);
    assert.deepStrictEqual(await trackdecode.writeTags(file, { title: 'Same file', artist: 'Kept' }), { success: true }, name);
    assert.deepStrictEqual(identityOf(file), before, name);
    if (withAttribute) assert.strictEqual(attributeOf(file), 'kept', name);
    assert.deepStrictEqual(titleOf(`${file}.other-name`), ['Same file'], name);
  }
});

test('an encoder that replaces a file keeps the file and gives it the new audio', async () => {
  const file = folder.generate('held.wav', 'sine=duration=3', ['-ac', '2', '-c:a', 'pcm_s16le']);
  const withAttribute = heldFile(file);
  const before = identityOf(file);
  assert.strictEqual((await encodeSecond(file)).path, file);
  assert.deepStrictEqual(identityOf(file), before);
  if (withAttribute) assert.strictEqual(attributeOf(file), 'kept');
  assert.strictEqual(secondsOf(`${file}.other-name`), 1);
  assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((entry) => entry.endsWith('.partial')), []);
});

test('an encoder through a link replaces the file the link names and keeps the link', async () => {
  const file = folder.generate('named.wav', 'sine=duration=3', ['-ac', '2', '-c:a', 'pcm_s16le']);
  const link = folder.path('link.wav');
  fs.symlinkSync(file, link);
  const old = fs.readFileSync(file);
  const held = fs.openSync(file, 'r');
  try {
    assert.strictEqual((await encodeSecond(link)).path, link);
    assert.strictEqual(fs.readlinkSync(link), file);
    assert.strictEqual(secondsOf(file), 1);
    // A reader that held the old file keeps it whole.
    const kept = Buffer.alloc(old.length + 1);
    assert.ok(kept.subarray(0, fs.readSync(held, kept, 0, kept.length, 0)).equals(old));
  } finally {
    fs.closeSync(held);
  }
  assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((entry) => entry.endsWith('.partial')), []);
});

test('a writable file in a folder that takes no new files gets its tags and its new audio', () => {
  const closed = folder.path('closed');
  fs.mkdirSync(closed);
  const mp3 = path.join(closed, 'track.mp3');
  const wav = path.join(closed, 'track.wav');
  fs.copyFileSync(folder.generate('source.mp3', 'sine=duration=1', ['-c:a', 'libmp3lame']), mp3);
  fs.copyFileSync(folder.generate('source.wav', 'sine=duration=3', ['-ac', '2', '-c:a', 'pcm_s16le']), wav);
  for (const file of [mp3, wav]) if (asRoot) fs.chownSync(file, nobody, nobody);
  const before = [identityOf(mp3), identityOf(wav)];
  const oldBytes = fs.readFileSync(mp3);
  fs.chmodSync(closed, 0o555);
  try {
    const addon = JSON.stringify(writerAddon);
    const writeTitle = `require(${addon}).writeTags(${JSON.stringify(mp3)}, { title: 'Closed folder' })
      .then((result) => console.log(JSON.stringify(result)), (error) => console.log(error.message));`;
    // Without a cache folder of the user's, the rewrite that moves its audio keeps its journal in
    // /var/tmp; with one, there.
    const writeComment = writeTitle.replace("{ title: 'Closed folder' }", "{ comment: 'c'.repeat(300000) }");
    const varTmp = `/var/tmp/tessaro-${asRoot ? nobody : process.getuid()}`;
    const hadVarTmp = fs.existsSync(varTmp);
    assert.strictEqual(runAsWriter(writeComment, '/nonexistent'), JSON.stringify({ success: true }));
    if (!hadVarTmp) fs.rmSync(varTmp, { recursive: true, force: true });
    assert.strictEqual(runAsWriter(writeTitle), JSON.stringify({ success: true }));
    const encoded = runAsWriter(`(async () => {
      const trackdecode = require(${addon});
      const tone = (f) => Float32Array.from({ length: 44100 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * f * i) / 44100));
      const { encoderId } = await trackdecode.startEncoder(${JSON.stringify(wav)});
      await trackdecode.processEncoder(encoderId, tone(440), tone(660));
      await trackdecode.flushEncoder(encoderId);
      console.log((await trackdecode.closeEncoder(encoderId)).path);
    })().catch((error) => console.log(error.message));`);
    assert.strictEqual(encoded, wav);
  } finally {
    fs.chmodSync(closed, 0o755);
  }
  assert.deepStrictEqual([identityOf(mp3), identityOf(wav)], before);
  assert.deepStrictEqual(titleOf(mp3), ['Closed folder']);
  assert.strictEqual(mutagen(`import mutagen.id3; print(len(mutagen.id3.ID3(sys.argv[1]).getall('COMM')[0].text[0]))`, mp3), 300000);
  assert.strictEqual(secondsOf(wav), 1);
  assert.deepStrictEqual(fs.readdirSync(closed), ['track.mp3', 'track.wav']);
});

test('an encoder whose file is removed from a folder that takes no new files fails and leaves its audio nowhere', async () => {
  const closed = folder.path('closed-removed');
  fs.mkdirSync(closed);
  const name = `removed-${process.pid}.wav`;
  const wav = path.join(closed, name);
  fs.copyFileSync(folder.generate('removed-source.wav', 'sine=duration=3', ['-ac', '2', '-c:a', 'pcm_s16le']), wav);
  if (asRoot) fs.chownSync(wav, nobody, nobody);
  // The temporary lies in the writer's own folder in its cache folder, as long as it lasts.
  const temporaryFolders = [os.tmpdir(), path.join(writerCache, 'tessaro', 'rewrite-journals')];
  const leftInTemporaryFolder = () => temporaryFolders.filter((dir) => fs.existsSync(dir))
    .flatMap((dir) => fs.readdirSync(dir)).filter((entry) => entry.startsWith(name));
  fs.chmodSync(closed, 0o555);
  let closedWith;
  try {
    const child = spawn(process.execPath, ['-e', `(async () => {
      const trackdecode = require(${JSON.stringify(writerAddon)});
      const tone = (f) => Float32Array.from({ length: 44100 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * f * i) / 44100));
      const { encoderId } = await trackdecode.startEncoder(${JSON.stringify(wav)});
      await trackdecode.processEncoder(encoderId, tone(440), tone(660));
      await trackdecode.flushEncoder(encoderId);
      console.log('encoded');
      await new Promise((resolve) => process.stdin.once('data', resolve));
      console.log((await trackdecode.closeEncoder(encoderId)).path);
    })().catch((error) => console.log(error.message)).finally(() => process.stdin.destroy());`],
    { cwd: folder.path('.'), env: { ...process.env, XDG_CACHE_HOME: writerCache }, ...(asRoot ? { uid: nobody, gid: nobody } : {}) });
    let output = '';
    let removed = false;
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      output += text;
      if (removed || !output.includes('encoded\n')) return;
      removed = true;
      fs.chmodSync(closed, 0o755);
      fs.rmSync(wav);
      fs.chmodSync(closed, 0o555);
      child.stdin.end('close\n');
    });
    const [code] = await require('node:events').once(child, 'exit');
    assert.strictEqual(code, 0);
    closedWith = output.split('\n')[1];
  } finally {
    fs.chmodSync(closed, 0o755);
  }
  assert.strictEqual(closedWith, 'Could not move the encoded file into place: No such file or directory');
  assert.deepStrictEqual(fs.readdirSync(closed), []);
  assert.deepStrictEqual(leftInTemporaryFolder(), []);
});

test('what an encoder killed part way left of a file in a folder that takes no new files goes at the next close over it', async () => {
  const closed = folder.path('closed-killed');
  const cache = folder.path('writer-cache');
  for (const dir of [closed, cache]) fs.mkdirSync(dir);
  const name = `killed-${process.pid}.wav`;
  const wav = path.join(closed, name);
  fs.copyFileSync(folder.generate('killed-source.wav', 'sine=duration=3', ['-ac', '2', '-c:a', 'pcm_s16le']), wav);
  if (asRoot) for (const owned of [wav, cache]) fs.chownSync(owned, nobody, nobody);
  // Where the writer's temporaries go: its own folder in its cache folder.
  const spareFolders = [path.join(cache, 'tessaro', 'rewrite-journals')];
  const leftOfIt = () => spareFolders.filter((dir) => fs.existsSync(dir)).flatMap((dir) => fs.readdirSync(dir))
    .filter((entry) => entry.startsWith(`${name}.`));
  const options = { cwd: folder.path('.'), env: { ...process.env, XDG_CACHE_HOME: cache }, ...(asRoot ? { uid: nobody, gid: nobody } : {}) };
  const encoder = (close) => `(async () => {
    const trackdecode = require(${JSON.stringify(writerAddon)});
    const tone = (f) => Float32Array.from({ length: 44100 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * f * i) / 44100));
    const { encoderId } = await trackdecode.startEncoder(${JSON.stringify(wav)});
    await trackdecode.processEncoder(encoderId, tone(440), tone(660));
    await trackdecode.flushEncoder(encoderId);
    console.log('encoded');
    ${close ? 'console.log((await trackdecode.closeEncoder(encoderId)).path);' : 'await new Promise(() => setInterval(() => {}, 1000));'}
  })().catch((error) => console.log(error.message));`;
  fs.chmodSync(closed, 0o555);
  try {
    const killed = spawn(process.execPath, ['-e', encoder(false)], options);
    killed.stdout.setEncoding('utf8');
    killed.stdout.on('data', (text) => {
      if (text.includes('encoded\n')) killed.kill('SIGKILL');
    });
    await require('node:events').once(killed, 'exit');
    assert.strictEqual(leftOfIt().length, 1, 'the killed encoder left no temporary');
    const run = spawnSync(process.execPath, ['-e', encoder(true)], { ...options, encoding: 'utf8' });
    assert.strictEqual(run.stdout, `encoded\n${wav}\n`, run.stderr);
  } finally {
    fs.chmodSync(closed, 0o755);
  }
  assert.deepStrictEqual(leftOfIt(), []);
  assert.deepStrictEqual(fs.readdirSync(closed), [name]);
  assert.strictEqual(secondsOf(wav), 1);
});

// A file with one name, its own mode, another owner (as root) and an extended attribute.
function ownedFile(file) {
  fs.chmodSync(file, 0o640);
  if (asRoot) fs.chownSync(file, nobody, nobody);
  return setAttribute(file, 'kept');
}

test('a write that moves the audio of a file with one name puts a new file in its place with its owner, group, mode and attributes', async () => {
  const cover = { data: Buffer.alloc(40000, 0x5a), mimeType: 'image/png' };
  const writes = [['moved.mp3', ['-c:a', 'libmp3lame'], (file) => trackdecode.writeTags(file, { title: 'Moved', coverArt: cover })],
    ['moved.flac', ['-c:a', 'flac'], (file) => trackdecode.writeTags(file, { title: 'Moved', coverArt: cover })],
    ['moved.m4a', ['-c:a', 'aac', '-movflags', '+faststart'], (file) => trackdecode.writeTags(file, { title: 'Moved', coverArt: cover })],
    ['moved.wav', ['-ac', '2', '-c:a', 'pcm_s16le'], encodeSecond]];
  for (const [name, args, write] of writes) {
    const file = folder.generate(name, 'sine=duration=3', args);
    const withAttribute = ownedFile(file);
    const before = identityOf(file);
    const held = fs.openSync(file, 'r');
    const oldBytes = fs.readFileSync(file);
    try {
      await write(file);
      const after = identityOf(file);
      assert.notStrictEqual(after.ino, before.ino, name);
      assert.deepStrictEqual({ ...after, ino: before.ino }, before, name);
      if (withAttribute) assert.strictEqual(attributeOf(file), 'kept', name);
      const kept = Buffer.alloc(oldBytes.length + 1);
      assert.strictEqual(fs.readSync(held, kept, 0, kept.length, 0), oldBytes.length, name);
      assert.ok(kept.subarray(0, oldBytes.length).equals(oldBytes), `${name}: the reader's file changed`);
    } finally {
      fs.closeSync(held);
    }
    if (name.endsWith('.wav')) assert.strictEqual(secondsOf(file), 1);
    else assert.deepStrictEqual(titleOf(file), ['Moved'], name);
  }
  assert.deepStrictEqual(fs.readdirSync(folder.path('.')).filter((entry) => entry.endsWith('.partial')), []);
});
