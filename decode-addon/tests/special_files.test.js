'use strict';
// Paths of things that are no regular files: a pipe would keep a worker of the runtime's pool
// waiting for a writer for ever (four such calls stop all asynchronous work), a device reads without
// end. Every path function refuses them before opening, as the rekordbox reader does.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { trackdecode, fixtureFolder } = require('./fixtures');

const folder = fixtureFolder('special-files');
const pipe = folder.path('pipe.mp3');
execFileSync('mkfifo', [pipe]);
const track = folder.generate('track.mp3', 'sine=frequency=440:duration=2', ['-c:a', 'libmp3lame']);
fs.symlinkSync(track, folder.path('link.mp3'));
fs.symlinkSync(pipe, folder.path('link-to-pipe.mp3'));

// Should a call open the pipe after all, a writer that comes and goes releases it, so that a
// failing run still ends.
function releasePipeReaders() {
  try {
    fs.closeSync(fs.openSync(pipe, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK));
  } catch {
    // no reader waits
  }
}
test.after(releasePipeReaders);

function settlesWithin(promise, milliseconds) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve({ pending: true }), milliseconds); });
  return Promise.race([promise.then((value) => ({ value }), (error) => ({ error: error.message })), timeout])
    .finally(() => clearTimeout(timer));
}

const calls = {
  readTags: (path) => trackdecode.readTags(path),
  writeTags: (path) => trackdecode.writeTags(path, { title: 'x' }),
  decodeAudioData: (path) => trackdecode.decodeAudioData(path),
  getAudioDuration: (path) => trackdecode.getAudioDuration(path),
  getAudioHash: (path) => trackdecode.getAudioHash(path),
  getAudioFingerprint: (path) => trackdecode.getAudioFingerprint(path),
  getWaveformPreview: (path) => trackdecode.getWaveformPreview(path, 100),
};

test('path functions refuse pipes, links to pipes, folders and devices', async () => {
  for (const path of [pipe, folder.path('link-to-pipe.mp3'), folder.path('.'), '/dev/zero']) {
    const outcomes = await Promise.all(Object.values(calls).map((call) => settlesWithin(call(path), 5000)));
    assert.deepStrictEqual(outcomes, Object.keys(calls).map(() => ({ error: `${path} is not a file` })), path);
  }
  assert.ok(fs.statSync(pipe).isFIFO());
});

test('calls on pipes leave the pool free for the next call', async () => {
  const refused = Object.values(calls).map((call) => settlesWithin(call(pipe), 5000));
  const { value } = await settlesWithin(trackdecode.getAudioDuration(track), 10000);
  assert.ok(Math.abs(value.duration - 2) < 0.1, JSON.stringify(value));
  for (const outcome of await Promise.all(refused)) assert.deepStrictEqual(outcome, { error: `${pipe} is not a file` });
});

test('a link to a regular file is read as the file', async () => {
  const { value } = await settlesWithin(trackdecode.getAudioDuration(folder.path('link.mp3')), 10000);
  assert.ok(Math.abs(value.duration - 2) < 0.1);
});
