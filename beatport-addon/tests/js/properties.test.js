'use strict';
// The property getters and going online and offline.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { BeatportClient, BeatsourceClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { signedIn } = require('./track_support.js');

const getters = ['getVersion', 'getState', 'getUsername', 'getMaximumDecks', 'getMaximumOfflineTracks',
  'getSubscriptionStartDate', 'getSubscriptionEndDate', 'goOnline', 'goOffline', 'isOfflineSupported'];

test('property getters', async (t) => {
  await t.test('without a client every getter rejects', async () => {
    for (const name of getters) {
      await assert.rejects(BeatsourceClient[name]('ignored'), { message: 'Client not initialized' }, name);
    }
  });

  await t.test('a signed-in user\'s values, offline and back online', async () => {
    await signedIn(t, BeatportClient, 4);
    t.after(() => BeatportClient.release());
    assert.strictEqual(await BeatportClient.getVersion(), 'v2.12.0');
    assert.strictEqual(await BeatportClient.getState(), BeatportClient.UserState.Online);
    assert.strictEqual(await BeatportClient.getUsername(), 'dj42');
    assert.strictEqual(await BeatportClient.getMaximumDecks(), 4);
    assert.strictEqual(await BeatportClient.getMaximumOfflineTracks(), 3);
    assert.strictEqual(await BeatportClient.getSubscriptionStartDate(), '2026-01-01');
    assert.strictEqual(await BeatportClient.getSubscriptionEndDate(), '2027-01-01');
    assert.strictEqual(await BeatportClient.isOfflineSupported(), true);
    assert.strictEqual(await BeatportClient.goOffline(), true);
    assert.strictEqual(await BeatportClient.getState(), BeatportClient.UserState.Offline);
    assert.strictEqual(await BeatportClient.goOffline(), true);
    assert.strictEqual(await BeatportClient.goOnline(), true);
    assert.strictEqual(await BeatportClient.getState(), BeatportClient.UserState.Online);
    const all = await Promise.all(getters.slice(0, 7).map((name) => BeatportClient[name]()));
    assert.deepStrictEqual(all, ['v2.12.0', 2, 'dj42', 4, 3, '2026-01-01', '2027-01-01']);
    assert.strictEqual(await BeatportClient.logout(), true);
    assert.strictEqual(await BeatportClient.getState(), BeatportClient.UserState.SignedOut);
    assert.strictEqual(await BeatportClient.goOffline(), false);
    assert.strictEqual(await BeatportClient.getState(), BeatportClient.UserState.SignedOut);
  });
});
