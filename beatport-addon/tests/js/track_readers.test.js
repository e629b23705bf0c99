'use strict';
// Track readers and play positions against the scripted service.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { serveTrack, signedIn } = require('./track_support.js');

const { LoadStatus } = BeatportClient;

test('track readers', async (t) => {
  const { service } = await signedIn(t, BeatportClient, 2);
  t.after(() => BeatportClient.release());

  await t.test('argument errors throw "Wrong arguments" and make no promise', () => {
    for (const name of ['getTrackReader', 'releaseTrackReader', 'getGuestTrackReader', 'releaseGuestTrackReader']) {
      for (const args of [[], ['5'], [5, 6]]) {
        assert.throws(() => BeatportClient[name](...args), { name: 'TypeError', message: 'Wrong arguments' }, name);
      }
    }
    for (const name of ['reportPosition', 'guestReportPosition']) {
      for (const args of [[5], [5, '1'], [5, 1, 2]]) {
        assert.throws(() => BeatportClient[name](...args), { name: 'TypeError', message: 'Wrong arguments' }, name);
      }
    }
  });

  await t.test('opens, lists, reports and releases streamed tracks', async () => {
    await serveTrack(service, 11, 30000);
    await serveTrack(service, 12, 30000);
    const [first, again] = await Promise.all([BeatportClient.getTrackReader(11), BeatportClient.getTrackReader(11)]);
    assert.strictEqual(first.trackId, 11);
    assert.ok([LoadStatus.FullyLoaded, LoadStatus.DownloadProgress].includes(first.status));
    assert.strictEqual(first.totalBytes, 30000);
    assert.strictEqual(again.trackId, 11);
    const downloads = (await service.requests()).filter((request) => request.path === '/v4/catalog/tracks/11/download/');
    assert.strictEqual(downloads.length, 1, 'one opening for two callers');

    await BeatportClient.getTrackReader(12);
    assert.deepStrictEqual(BeatportClient.getCurrentTrackReaders(), [12, 11]);
    assert.strictEqual(await BeatportClient.reportPosition(11, 1500), true);
    assert.deepStrictEqual(BeatportClient.getCurrentTrackReaders('ignored'), [11, 12]);
    assert.strictEqual(BeatportClient.releaseTrackReader(12), true);
    assert.strictEqual(BeatportClient.releaseTrackReader(99), true);
    assert.deepStrictEqual(BeatportClient.getCurrentTrackReaders(), [11]);
    assert.strictEqual(await BeatportClient.releaseAllTrackReaders(), true);
    assert.deepStrictEqual(BeatportClient.getCurrentTrackReaders(), []);
  });

  await t.test('an unknown track reports its status', async () => {
    await service.route('GET', '/v4/catalog/tracks/13/download/', { status: 404, json: { detail: 'Not found.' } });
    const reader = await BeatportClient.getTrackReader(13);
    assert.strictEqual(reader.status, LoadStatus.UnknownTrack);
    BeatportClient.releaseTrackReader(13);
  });

  await t.test('previews open without a user and stay through releaseAllTrackReaders', async () => {
    await serveTrack(service, 21, 5000);
    const preview = await BeatportClient.getGuestTrackReader(21);
    assert.strictEqual(preview.trackId, 21);
    assert.ok([LoadStatus.FullyLoaded, LoadStatus.DownloadProgress].includes(preview.status), JSON.stringify(preview));
    assert.strictEqual(preview.totalBytes, 5000);
    assert.strictEqual(await BeatportClient.guestReportPosition(21, 100), true);
    await BeatportClient.releaseAllTrackReaders();
    assert.strictEqual(BeatportClient.releaseGuestTrackReader(21), true);
    assert.strictEqual(BeatportClient.releaseGuestTrackReader(21), true);
  });

  await t.test('signed out: refusals, and positions resolve without a report', async () => {
    assert.strictEqual(await BeatportClient.logout(), true);
    await assert.rejects(BeatportClient.getTrackReader(11), { message: 'Client is not valid or user is not logged in.' });
    await assert.rejects(BeatportClient.releaseAllTrackReaders(), { message: 'Client is not valid or user is not logged in.' });
    assert.strictEqual(await BeatportClient.reportPosition(11, 10), true);
    assert.strictEqual(BeatportClient.releaseTrackReader(11), true);
  });
});
