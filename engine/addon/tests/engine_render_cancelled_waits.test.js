'use strict';
// A cancel of an export that waits while it opens a source is answered at once, whatever the export
// waits for: a track that cannot be decoded and that another program appends to every 100 ms, so
// that its opening rests between attempts, cancelled 0.5, 1.5 and 3 s after the render's post; and
// a track that another process holds as a writer of ours holds it while it rewrites it in place
// (its lock, the in-place mark, a journal beside it: testing/in-place-holder), stopped, cancelled
// 5 s in. Not cancelled, the export of the held track fails naming the file, once the holder has
// shown no progress for a while.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { MixRecords } = require('../../../testing/node-fixtures/mix_records.js');
const { engineSession, loadMix } = require('../../../testing/node-fixtures/engine_session.js');
const { holdInPlace } = require('../../../testing/node-fixtures/in_place_holder.js');

const folder = fixtureFolder('tso-engine-cancelled-waits');
const beats = 60;

function tone(name, frequency) {
  return folder.generate(name, `sine=frequency=${frequency}:duration=${beats / 2}`, ['-ac', '2', '-c:a', 'pcm_s16le']);
}

// A mix of the given tracks one after another, each 30 s long at 120 BPM.
async function loadedSession(files) {
  const session = engineSession();
  const mix = new MixRecords();
  files.forEach((file, i) => {
    mix.addAudio(`a${i}`, file, { beats, sampleRate: 44100 });
    mix.addMixTrack(`m${i}`, `a${i}`, { endCue: beats - 2 });
  });
  await loadMix(session, mix);
  return session;
}

// Posts the render, and its cancel `cancelAfter` ms later (none: null): the result, and when it
// came after the cancel (after the post, without one).
async function exportMix(session, id, cancelAfter) {
  session.post({ type: 'render', id, mode: 'export', epoch: 1, rev: 1 });
  const posted = performance.now();
  let cancelled = null;
  const timer = cancelAfter === null ? null : setTimeout(() => {
    cancelled = performance.now();
    session.post({ type: 'cancel', id });
  }, cancelAfter);
  try {
    const { event } = await session.next((e) => e.id === id && e.type === 'renderResult', 120);
    return { result: event, after: performance.now() - (cancelled ?? posted), cancelledFirst: cancelled !== null };
  } finally {
    clearTimeout(timer);
  }
}

test('a cancel while a source that cannot be decoded and keeps changing rests between its openings ends the export at once', { timeout: 120000 }, async (t) => {
  const others = [tone('second.wav', 440), tone('third.wav', 660)];
  for (const cancelAfter of [500, 1500, 3000]) {
    const undecodable = folder.write(`undecodable-${cancelAfter}.wav`, Buffer.from('RIFF\x16\x00\x00\x00WAVEnot any chunk here', 'latin1'));
    const appends = setInterval(() => fs.appendFileSync(undecodable, Buffer.from('more')), 100);
    const session = await loadedSession([undecodable, ...others]);
    try {
      const { result, after, cancelledFirst } = await exportMix(session, `r${cancelAfter}`, cancelAfter);
      t.diagnostic(`cancelled ${cancelAfter} ms in: ${result.status} ${after.toFixed(0)} ms after the cancel`);
      assert.ok(cancelledFirst, `the export ended before its cancel ${cancelAfter} ms in: ${JSON.stringify(result)}`);
      assert.strictEqual(result.status, 'cancelled', JSON.stringify(result));
      assert.ok(after < 1000, `the export cancelled ${cancelAfter} ms in ended ${after.toFixed(0)} ms after the cancel`);
    } finally {
      clearInterval(appends);
      session.engine.close();
    }
  }
});

test('an export of a track whose rewrite in place by another process shows no progress ends at a cancel, and fails naming the file without one', { timeout: 120000 }, async (t) => {
  for (const cancelAfter of [5000, null]) {
    const held = tone(`held-${cancelAfter}.wav`, 550);
    const holder = holdInPlace(held, { journal: true });
    await holder.held;
    holder.stop();
    const session = await loadedSession([tone(`first-${cancelAfter}.wav`, 330), held]);
    try {
      const { result, after, cancelledFirst } = await exportMix(session, 'r', cancelAfter);
      t.diagnostic(`${cancelAfter === null ? 'not cancelled' : `cancelled ${cancelAfter} ms in`}: ${result.status} ` +
        `${after.toFixed(0)} ms after the ${cancelAfter === null ? 'post' : 'cancel'}`);
      if (cancelAfter !== null) {
        assert.ok(cancelledFirst, `the export ended before its cancel: ${JSON.stringify(result)}`);
        assert.strictEqual(result.status, 'cancelled', JSON.stringify(result));
        assert.ok(after < 1000, `the export ended ${after.toFixed(0)} ms after the cancel`);
        continue;
      }
      assert.strictEqual(result.status, 'failed', JSON.stringify(result));
      assert.strictEqual(result.error,
        `cannot read ${held}: it is being rewritten in place by another program that has shown no progress for 10 s`);
      assert.ok(after < 30000, `the export failed only after ${after.toFixed(0)} ms`);
    } finally {
      session.engine.close();
      await holder.kill();
    }
  }
});
