'use strict';
// Offline tracks: stored in the locker, searched, removed.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { serveTrack, signedIn } = require('./track_support.js');

const { LoadStatus } = BeatportClient;

async function offlineIds() {
  return (await BeatportClient.getOfflineTracks()).result.map((entry) => entry.track.id);
}

test('offline tracks', async (t) => {
  const { service } = await signedIn(t, BeatportClient, 2);
  t.after(() => BeatportClient.release());

  await t.test('argument errors', () => {
    for (const args of [[], ['1'], [1, 2]]) {
      assert.throws(() => BeatportClient.addOfflineFile(...args), { name: 'TypeError', message: 'Wrong arguments' });
      assert.throws(() => BeatportClient.removeOfflineFile(...args), { name: 'TypeError', message: 'Invalid arguments' });
    }
    assert.throws(() => BeatportClient.searchOfflineTracks(5), { name: 'TypeError', message: 'Argument 0 is missing or not a string' });
  });

  await t.test('add, list, search and remove', async () => {
    await serveTrack(service, 41, 20000);
    await serveTrack(service, 42, 20000);
    const added = await BeatportClient.addOfflineFile(41);
    assert.strictEqual(added.trackId, 41);
    assert.ok([LoadStatus.FullyLoaded, LoadStatus.DownloadProgress].includes(added.status), JSON.stringify(added));
    await BeatportClient.addOfflineFile(42);
    let ids = [];
    for (let round = 0; round < 100 && ids.length < 2; ++round) {
      ids = await offlineIds();
      if (ids.length < 2) await new Promise((resolve) => setTimeout(resolve, 30));
    }
    assert.deepStrictEqual([...ids].sort(), [41, 42]);
    const found = await BeatportClient.searchOfflineTracks('TRACK 41');
    assert.deepStrictEqual(found.result.map((entry) => entry.track.id), [41]);
    assert.strictEqual(found.numResults, 1);
    assert.strictEqual((await BeatportClient.searchOfflineTracks('nothing like it')).numResults, 0);
    assert.strictEqual((await BeatportClient.searchOfflineTracks('')).numResults, 2);
    assert.strictEqual(await BeatportClient.removeOfflineFile(41), true);
    assert.deepStrictEqual(await offlineIds(), [42]);
    assert.strictEqual(await BeatportClient.removeOfflineFile(99), true);
  });

  await t.test('signed out', async () => {
    await BeatportClient.logout();
    await assert.rejects(BeatportClient.addOfflineFile(42), { message: 'Client is not valid or user is not logged in.' });
    await assert.rejects(BeatportClient.searchOfflineTracks(''), { message: 'Client is not valid or user is not logged in.' });
    assert.strictEqual(await BeatportClient.removeOfflineFile(42), true);
  });
});
