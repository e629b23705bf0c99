'use strict';
// Download-progress and track-load callbacks during a real download from the scripted service, and
// what reaches a JavaScript environment (a worker thread) that ends before its reports or promises.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const addonPath = path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node');
const { BeatportClient } = require(addonPath);
const { serveFile, signedIn } = require('./track_support.js');

const { LoadStatus } = BeatportClient;

async function until(condition, what) {
  for (let round = 0; round < 500 && !condition(); ++round) await new Promise((resolve) => setTimeout(resolve, 10));
  assert.ok(condition(), what);
}

test('track callbacks', async (t) => {
  const { service, folder } = await signedIn(t, BeatportClient, 2);
  t.after(() => BeatportClient.release());
  const content = crypto.randomBytes(300000);
  const file = path.join(folder, 'track.bin');
  fs.writeFileSync(file, content);

  await t.test('progress reaches JavaScript at most once per percent, and the load ends FullyLoaded', async () => {
    // Chunks of 1000 bytes give some 300 progress reports for 100 whole percents.
    await serveFile(service, 41, file, { chunkBytes: 1000, chunkDelayMs: 1 });
    const replaced = [];
    BeatportClient.onDownloadProgress((...args) => replaced.push(args));
    const progress = [];
    BeatportClient.onDownloadProgress((...args) => progress.push(args));
    const loads = [];
    BeatportClient.onTrackLoad((...args) => loads.push(args));
    t.after(() => {
      BeatportClient.releaseDownloadProgress();
      BeatportClient.releaseTrackLoad();
    });

    assert.ok(Buffer.from(await BeatportClient.getTrackBytes(41)).equals(content));
    await until(() => loads.some(([, status]) => status === LoadStatus.FullyLoaded), 'a FullyLoaded track load');
    await until(() => progress.length > 0 && progress.at(-1)[1] === content.length, 'a last report of every byte');

    assert.deepStrictEqual(replaced, [], 'only the callback registered last hears reports');
    assert.ok(progress.length > 10, `progress was reported while downloading (${progress.length})`);
    let previous = -1;
    for (const [trackId, downloaded, total] of progress) {
      assert.strictEqual(trackId, 41);
      assert.strictEqual(total, content.length);
      const percent = Math.floor((downloaded * 100) / total);
      // Below 100 each whole percent comes once; every report at 100 is passed on.
      assert.ok(percent > previous || percent === 100, `percent ${percent} after ${previous}`);
      previous = percent;
    }
    assert.deepStrictEqual(loads.at(-1), [41, LoadStatus.FullyLoaded, content.length, content.length]);
    assert.ok(loads.every(([trackId, status]) => trackId === 41 && status !== LoadStatus.DownloadProgress),
      JSON.stringify(loads));

    // Released callbacks hear nothing of the next download.
    BeatportClient.releaseDownloadProgress();
    BeatportClient.releaseTrackLoad();
    const before = [progress.length, loads.length];
    await serveFile(service, 42, file, { chunkBytes: 50000 });
    assert.ok(Buffer.from(await BeatportClient.getTrackBytes(42)).equals(content));
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepStrictEqual([progress.length, loads.length], before);
  });

  await t.test('callbacks of a JavaScript environment that ended are dropped, not called', async () => {
    // The same contexts serve every environment; a worker's callbacks end with the worker.
    const worker = new Worker(`
      const { BeatportClient } = require(${JSON.stringify(addonPath)});
      BeatportClient.onDownloadProgress(() => {});
      BeatportClient.onTrackLoad(() => {});
      BeatportClient.onStateChanged(() => {});
      process.exit(0);
    `, { eval: true });
    await new Promise((resolve, reject) => {
      worker.once('error', reject);
      worker.once('exit', resolve);
    });
    await new Promise((resolve) => setTimeout(resolve, 50));
    // Reports of this download find the worker's slots empty.
    await serveFile(service, 43, file, { chunkBytes: 5000, chunkDelayMs: 1 });
    assert.ok(Buffer.from(await BeatportClient.getTrackBytes(43)).equals(content));
    assert.strictEqual(BeatportClient.releaseStateChanged(), undefined);

    const loads = [];
    BeatportClient.onTrackLoad((...args) => loads.push(args));
    t.after(() => BeatportClient.releaseTrackLoad());
    await serveFile(service, 44, file, { chunkBytes: 50000 });
    assert.ok(Buffer.from(await BeatportClient.getTrackBytes(44)).equals(content));
    await until(() => loads.some(([trackId, status]) => trackId === 44 && status === LoadStatus.FullyLoaded),
      'this environment\'s callback hears the next download');
  });

  await t.test('a promise of a JavaScript environment that ended is not settled into it', async () => {
    await serveFile(service, 45, file, { chunkBytes: 30000, chunkDelayMs: 30 });
    const worker = new Worker(`
      const { BeatportClient } = require(${JSON.stringify(addonPath)});
      BeatportClient.getTrackBytes(45);
      setTimeout(() => process.exit(0), 20);
    `, { eval: true });
    await new Promise((resolve, reject) => {
      worker.once('error', reject);
      worker.once('exit', resolve);
    });
    // The worker's job ends with this download, after its environment.
    assert.ok(Buffer.from(await BeatportClient.getTrackBytes(45)).equals(content));
    // Its completion comes now; the process goes on.
    await new Promise((resolve) => setTimeout(resolve, 100));
  });
});
