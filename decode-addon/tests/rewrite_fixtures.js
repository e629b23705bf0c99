'use strict';
// What the tests of rewrites in place share: a folder every user may read holding a copy of the
// add-on, 12 s of stereo noise as FLAC (each channel its own, so that audio moved or torn anywhere
// decodes to other samples), the digests a test compares, and the tag writer a child process runs.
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

module.exports = { sharedFolder, ffmpeg, noiseFlac, decodedMd5, bytesMd5, tagWriter };
