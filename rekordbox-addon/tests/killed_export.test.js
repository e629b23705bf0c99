'use strict';
// An export killed while it writes a track's analysis files leaves its temporary files behind; the
// next export of the track removes them, in an ordinary folder and on an exFAT stick through FUSE.
// The writer is a child process that a thread of its own kills (SIGKILL) as soon as it sees a
// temporary file in the folder, while the child writes the three files again and again.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const addon = path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node');
const { rekordbox } = require(addon);
const { fixtureFolder, tonePcm } = require('./audio_fixtures.js');
const { ExfatImage, whyNoExfat } = require('./exfat_image.js');

const folder = fixtureFolder('rekordbox-killed-export');
const pcm = { data: tonePcm(44100, 20), sampleRate: 44100 };
const names = ['ANLZ0000.DAT', 'ANLZ0000.EXT', 'ANLZ0000.2EX'];
const targetsIn = (dir) => ({ datPath: path.join(dir, names[0]), extPath: path.join(dir, names[1]),
  ex2Path: path.join(dir, names[2]) });
const isTemporary = (name) => /\.\d+-\d+\.partial$/.test(name);

const writer = `
const fs = require('node:fs');
const { Worker } = require('node:worker_threads');
const { rekordbox } = require(process.env.ADDON);
const dir = process.env.DIR;
const watcher = new Worker(\`
  const fs = require('node:fs');
  const { workerData } = require('node:worker_threads');
  for (;;) {
    if (fs.readdirSync(workerData).some((name) => name.endsWith('.partial'))) process.kill(process.pid, 'SIGKILL');
  }\`, { eval: true, workerData: dir });
watcher.on('online', () => {
  const pcm = { data: fs.readFileSync(process.env.PCM), sampleRate: 44100 };
  const targets = JSON.parse(process.env.TARGETS);
  for (let i = 0; i < 200; i += 1) rekordbox.generateAnlzFiles('/Contents/track.mp3', targets, { pcm });
  process.exit(0);
});
`;

const pcmFile = folder.write('track.pcm', pcm.data);

// Kills writers until one leaves a temporary file in the folder; resolves with the folder's names.
async function killWhileWriting(dir) {
  for (let attempt = 0; attempt < 20; attempt += 1) {
    const signal = await new Promise((resolve) => {
      const child = spawn(process.execPath, ['-e', writer], {
        env: { ...process.env, ADDON: addon, DIR: dir, PCM: pcmFile, TARGETS: JSON.stringify(targetsIn(dir)) },
        stdio: ['ignore', 'ignore', 'inherit'],
      });
      child.on('exit', (code, killed) => resolve(killed));
    });
    assert.strictEqual(signal, 'SIGKILL', 'the writer was killed');
    const left = fs.readdirSync(dir);
    if (left.some(isTemporary)) return left;
  }
  throw new Error('no kill left a temporary file');
}

async function killedThenWrittenAgain(dir) {
  const left = await killWhileWriting(dir);
  const rewritten = rekordbox.generateAnlzFiles('/Contents/track.mp3', targetsIn(dir), { pcm });
  assert.deepStrictEqual(fs.readdirSync(dir).sort(), [...names].sort(), `left by the kill: ${left.join(', ')}`);
  for (const [key, name] of [['dat', names[0]], ['ext', names[1]], ['ex2', names[2]]]) {
    assert.deepStrictEqual(rekordbox.readAnlz(path.join(dir, name)), rewritten[key], name);
  }
}

test('the next export of a track removes the temporary files a killed one left in an ordinary folder', async () => {
  const dir = folder.path('stick');
  fs.mkdirSync(dir);
  await killedThenWrittenAgain(dir);
});

test('the next export of a track removes the temporary files a killed one left on an exFAT stick', async (t) => {
  const why = whyNoExfat();
  if (why) {
    t.skip(why);
    return;
  }
  const stick = new ExfatImage(16);
  t.after(() => stick.close());
  const dir = path.join(stick.top, 'PIONEER');
  fs.mkdirSync(dir);
  await killedThenWrittenAgain(dir);
});
