'use strict';
// An export of three 30-s tracks, stretched, that lie on a slow drive (a folder served through FUSE
// at 3 MB/s, testing/slow-drive, as a slow stick or a share gives them), in each thread mode: a
// cancel 1 s into the export, while it reads the tracks for its stretchers before its first block,
// is answered within a fraction of a second, and engine.close() made then returns as soon.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../../testing/node-fixtures/engine_session.js');
const { slowDrive } = require('../../../testing/node-fixtures/slow_drive.js');

const folder = fixtureFolder('tso-engine-slow-drive');
const beats = 60;
// Stretched from their own 120 BPM: the export reads the tracks' audio for its stretchers before its
// first block.
const mixBpm = 126;
const bytesPerSecond = 3 * 1000 * 1000;
// About a tenth of what a read of the three tracks would take.
const answerMs = 1000;

const modes = [
  { name: 'render mode', options: { messageThread: 'render' } },
  { name: 'caller mode', options: { messageThread: 'caller' } },
];

let drive;
const mounted = folder.path('mounted');

test.before(async () => {
  fs.mkdirSync(folder.path('tracks'));
  for (const [i, frequency] of [330, 440, 550].entries()) {
    folder.generate(`tracks/t${i}.wav`, `sine=frequency=${frequency}:duration=${beats / 2}`,
      ['-ac', '2', '-c:a', 'pcm_s16le']);
  }
  drive = slowDrive(folder.path('tracks'), mounted, bytesPerSecond);
  await drive.mount;
});

test.after(async () => {
  await drive.unmount();
});

async function loadedSession(options) {
  const session = engineSession(options);
  const mix = new MixRecords();
  for (let i = 0; i < 3; ++i) {
    mix.addAudio(`a${i}`, path.join(mounted, `t${i}.wav`), { beats, sampleRate: 44100 });
    mix.addMixTrack(`m${i}`, `a${i}`, { endCue: beats - 2, mixBpm });
  }
  await loadMix(session, mix);
  return session;
}

for (const mode of modes) {
  test(`${mode.name}: a cancel 1 s into the export of tracks on a slow drive is answered at once`, { timeout: 120000 }, async (t) => {
    const session = await loadedSession(mode.options);
    try {
      session.post({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1 });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const ended = session.events.find(({ event }) => event.id === 'r' && event.type === 'renderResult');
      assert.ok(!ended, `the export ended before its cancel: ${JSON.stringify(ended?.event)}`);
      const cancelled = performance.now();
      session.post({ type: 'cancel', id: 'r' });
      const { event } = await session.next((e) => e.id === 'r' && e.type === 'renderResult', 120);
      const after = performance.now() - cancelled;
      t.diagnostic(`${event.status} ${after.toFixed(0)} ms after the cancel`);
      assert.strictEqual(event.status, 'cancelled', JSON.stringify(event));
      assert.ok(after < answerMs, `the export was answered ${after.toFixed(0)} ms after its cancel`);
    } finally {
      session.engine.close();
    }
  });

  test(`${mode.name}: close 1 s into the export of tracks on a slow drive returns at once`, { timeout: 120000 }, async (t) => {
    const session = await loadedSession(mode.options);
    session.post({ type: 'render', id: 'r', mode: 'export', epoch: 1, rev: 1 });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const ended = session.events.find(({ event }) => event.id === 'r' && event.type === 'renderResult');
    const started = performance.now();
    session.engine.close();
    const closeMs = performance.now() - started;
    t.diagnostic(`close took ${closeMs.toFixed(0)} ms`);
    assert.ok(!ended, `the export ended before the close: ${JSON.stringify(ended?.event)}`);
    assert.ok(closeMs < answerMs, `close blocked the JavaScript thread for ${closeMs.toFixed(0)} ms`);
  });
}
