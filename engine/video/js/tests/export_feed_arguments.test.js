'use strict';
// VideoExportFeed's pushAudio when converting the beat runs JavaScript that detaches or shrinks the
// buffer of the samples being pushed: the samples are taken as they are once the beat is converted,
// so a detached array pushes no frames and a shrunk one its remaining frames, and no freed or
// released memory is read. Runs in a process of its own, since reading freed memory can take the
// process down.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Runs in the child with gc exposed: pushes a plain block of 2400 frames, then one of 2400 frames
// for each case, and answers what each push returned, whether the export finished and the frames
// that its sink received.
async function pushes(addonPath) {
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
  const resizable = new ArrayBuffer(2 * 2400 * 4, { maxByteLength: 2 * 2400 * 4 });
  const shrunk = new Float32Array(resizable).fill(0.25);
  accepted.push(feed.pushAudio(shrunk, {
    valueOf() {
      resizable.resize(2 * 480 * 4);
      return 2;
    },
  }));
  feed.endOfAudio();
  return { accepted, finished: await done, received };
}

test('pushAudio takes the samples as they are once the beat is converted', () => {
  const script = `(${pushes})(${JSON.stringify(path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'))})
  .then((results) => process.stdout.write(JSON.stringify(results)));`;
  const run = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
  assert.strictEqual(run.signal, null, `the pushes took the process down (${run.signal}): ${run.stderr}`);
  assert.strictEqual(run.status, 0, run.stderr);
  // The plain block whole, nothing of the detached one, 480 frames of the shrunk one.
  assert.deepStrictEqual(JSON.parse(run.stdout), { accepted: [true, true, true], finished: true, received: 2400 + 480 });
});
