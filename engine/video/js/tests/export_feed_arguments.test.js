'use strict';
// VideoExportFeed's pushAudio when converting the beat runs JavaScript that detaches or shrinks the
// buffer of the samples being pushed: the samples are taken as they are once the beat is converted,
// so a detached array pushes no frames and a shrunk one its remaining frames, and no freed or
// released memory is read. Runs in a process of its own, since reading freed memory can take the
// process down.
const test = require('node:test');
require('../../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Runs in the child with gc exposed: pushes a plain block of 2400 frames, then one of 2400 frames
// for each case (the shrunk one where `shrinks`), and answers what each push returned, whether the
// export finished and the frames that its sink received.
async function pushes(addonPath, shrinks) {
  const addon = require(addonPath);
  const id = `feed-arguments-${process.pid}`;
  let received = 0;
  const feed = addon.createVideoExport(id, {
    specJson: JSON.stringify({
      width: 16, height: 16, fps: 30, codec: 'h264',
      settings: [{ key: 'a', linkMixRecordKey: 't1', background: 'color', color: '#204080' }],
      timeline: [{ startBeat: 0, settingsKey: 'a' }],
      tracks: [{ mixRecordKey: 't1', startBeat: 0, artist: 'Ann', title: 'Tide' }],
      global: { fadeInSeconds: 0, fadeOutSeconds: 0, durationSeconds: 1 },
      assets: {},
    }),
    sampleRate: 48000,
    sink: { onAudio(frames) { received += frames; } },
  });
  const exported = addon.attachVideoExport(id, 0);
  const done = exported.run();
  const block = () => new Float32Array(2 * 2400).fill(0.25);
  const accepted = [feed.pushAudio(block(), 0)];
  const detached = block();
  accepted.push(feed.pushAudio(detached, {
    valueOf() {
      structuredClone(detached.buffer, { transfer: [detached.buffer] });
      gc();
      return 1;
    },
  }));
  if (shrinks) {
    const resizable = new ArrayBuffer(2 * 2400 * 4, { maxByteLength: 2 * 2400 * 4 });
    const shrunk = new Float32Array(resizable).fill(0.25);
    accepted.push(feed.pushAudio(shrunk, {
      valueOf() {
        resizable.resize(2 * 480 * 4);
        return 2;
      },
    }));
  }
  feed.endOfAudio();
  return { accepted, finished: await done, received };
}

// Node.js 18 makes no resizable buffers (its V8 has them only behind a flag, and its Node-API then
// gives a shrunk array's old length): there no buffer can shrink under a push.
const shrinks = typeof ArrayBuffer.prototype.resize === 'function';

test('pushAudio takes the samples as they are once the beat is converted', (t) => {
  if (!shrinks) t.diagnostic('this Node.js has no resizable buffers: no shrunk buffer is pushed');
  const addonPath = path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node');
  const script = `(${pushes})(${JSON.stringify(addonPath)}, ${shrinks})
  .then((results) => process.stdout.write(JSON.stringify(results)));`;
  const run = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
  assert.strictEqual(run.signal, null, `the pushes took the process down (${run.signal}): ${run.stderr}`);
  assert.strictEqual(run.status, 0, run.stderr);
  // The plain block whole, nothing of the detached one, 480 frames of the shrunk one.
  const expected = shrinks ? { accepted: [true, true, true], received: 2400 + 480 } : { accepted: [true, true], received: 2400 };
  assert.deepStrictEqual(JSON.parse(run.stdout), { ...expected, finished: true });
});
