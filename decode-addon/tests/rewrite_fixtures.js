'use strict';
// What the tests of rewrites in place share: a folder every user may read holding a copy of the
// add-on, 12 s of stereo noise as FLAC (each channel its own, so that audio moved or torn anywhere
// decodes to other samples), the digests a test compares, and the children that write and read it.
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// A folder every user may read, removed at exit, with the add-on copied into it.
function sharedFolder(prefix) {
  const shared = fs.mkdtempSync(path.join(os.tmpdir(), `${prefix}-`));
  fs.chmodSync(shared, 0o755);
  process.on('exit', () => fs.rmSync(shared, { recursive: true, force: true }));
  const addon = path.join(shared, 'trackdecode.node');
  fs.copyFileSync(path.join(process.env.TSO_OUT_DIR, 'trackdecode.node'), addon);
  return { shared, addon };
}

function ffmpeg(...args) {
  const run = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
}

// `seconds` of stereo noise as FLAC titled "Old".
function noiseFlac(file, seconds) {
  ffmpeg('-filter_complex', `anoisesrc=d=${seconds}:c=white:a=0.5:r=44100:seed=1[l];anoisesrc=d=${seconds}:c=white:a=0.5:r=44100:seed=2[r];` +
    '[l][r]amerge=inputs=2', '-c:a', 'flac', '-metadata', 'title=Old', file);
  return file;
}

// The MD5 of the samples ffmpeg decodes from the file, or of what it says where it cannot.
function decodedMd5(file) {
  const run = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', file, '-map', '0:a', '-f', 'md5', '-'], { encoding: 'utf8' });
  return run.status === 0 ? run.stdout.trim() : `undecodable: ${run.stderr.trim().split('\n')[0]}`;
}

function bytesMd5(file) {
  return crypto.createHash('md5').update(fs.readFileSync(file)).digest('hex');
}

// A child's script: the tags as JSON, a cover of `cover` bytes where given, a comment of
// `commentLength` letters; prints "done" or the error.
const tagWriter = `
const [addon, file, tags, cover] = process.argv.slice(1);
const write = JSON.parse(tags);
if (cover) write.coverArt = { data: Buffer.alloc(Number(cover), 0x5a), mimeType: 'image/jpeg' };
if (write.commentLength) write.comment = 'c'.repeat(write.commentLength);
delete write.commentLength;
require(addon).writeTags(file, write).then(() => console.log('done'), (error) => console.log(error.message));`;

// Runs a script in a child as `user`, with the add-on and the arguments and the environment changes
// `env`; under strace, killed at its `killAt`-th pwrite64 where given, or with `count` counting its
// pwrite64s (the targets of each, in order, as `writes`).
function childRunner({ shared, addon }) {
  return function runAs(user, script, args, { env = {}, killAt, count } = {}) {
    const options = { encoding: 'utf8', env: { ...process.env, ...env }, cwd: shared, uid: user, gid: user };
    const node = [process.execPath, '-e', script, addon, ...args];
    if (killAt === undefined && !count) return spawnSync(node[0], node.slice(1), options);
    const log = path.join(shared, `writes-${process.pid}.log`);
    const traced = ['-f', '-qq', '-e', 'trace=pwrite64', '-e', 'signal=none'];
    if (killAt !== undefined) traced.push('-e', `inject=pwrite64:signal=KILL:when=${killAt}`, '-o', '/dev/null');
    if (count) {
      fs.writeFileSync(log, '');
      fs.chownSync(log, user, user);
      traced.push('-y', '-o', log);
    }
    const run = spawnSync('strace', [...traced, ...node], options);
    if (count) {
      run.writes = fs.readFileSync(log, 'utf8').split('\n').filter((line) => line.includes('pwrite64('))
        .map((line) => /pwrite64\(\d+<([^>]*)>/.exec(line)[1]);
      fs.rmSync(log);
    }
    return run;
  };
}

module.exports = { sharedFolder, ffmpeg, noiseFlac, decodedMd5, bytesMd5, tagWriter, childRunner };
