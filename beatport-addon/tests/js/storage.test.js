'use strict';
// Stored data removal and the local database checks.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { BeatportClient, BeatsourceClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { serveTrack, signedIn } = require('./track_support.js');

test('database checks', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-db-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  assert.throws(() => BeatsourceClient.checkLocalDatabases(), { name: 'TypeError', message: 'String expected for folder path' });
  assert.throws(() => BeatsourceClient.checkLocalDatabases(folder, 'CORRUPT'), { name: 'TypeError', message: "Expected 'none' or 'corrupt'" });
  assert.deepStrictEqual(await BeatsourceClient.checkLocalDatabases(path.join(folder, 'missing')), []);
  for (const user of ['7', '__guest']) {
    fs.mkdirSync(path.join(folder, user));
    fs.writeFileSync(path.join(folder, user, 'sqlite3.db'), crypto.randomBytes(4096));
  }
  fs.mkdirSync(path.join(folder, '8'));
  const checks = await BeatsourceClient.checkLocalDatabases(folder, 5);
  assert.strictEqual(checks.length, 2, 'a folder without a database gives nothing');
  for (const check of checks) {
    assert.strictEqual(check.status, 'corrupt', JSON.stringify(check));
    assert.strictEqual(check.quarantined, false);
    assert.ok(!('quarantineError' in check));
  }
  assert.deepStrictEqual(checks.map((check) => check.guest).sort(), [false, true]);
  const aside = await BeatsourceClient.checkLocalDatabases(folder, 'corrupt');
  assert.ok(aside.every((check) => check.quarantined));
  assert.strictEqual(fs.existsSync(path.join(folder, '7', 'sqlite3.db')), false);
});

test('stored data removal', async (t) => {
  assert.deepStrictEqual(BeatportClient.removeCachedLoginFiles('/nowhere'), { success: false, message: 'Client not initialized' });
  assert.deepStrictEqual(BeatportClient.removeOfflineStorage(), { success: false, message: 'User is not logged in' });
  assert.deepStrictEqual(BeatportClient.removeOfflineStorageForAllUsers('/nowhere'), { success: false, message: 'Client not initialized' });
  assert.throws(() => BeatportClient.removeCachedLoginFiles(), { name: 'TypeError', message: 'String expected for folder path' });
  assert.throws(() => BeatportClient.removeOfflineStorageForAllUsers(3), { name: 'TypeError', message: 'String expected for folder path' });

  const { service, folder } = await signedIn(t, BeatportClient, 2);
  t.after(() => BeatportClient.release());
  const dataFolder = path.join(folder, 'data');
  assert.throws(() => BeatportClient.checkLocalDatabases(dataFolder, 'corrupt'),
    { message: 'Release the client before setting its databases aside' });
  await serveTrack(service, 51, 20000);
  await BeatportClient.addOfflineFile(51);
  await BeatportClient.getTrackReader(51);
  assert.deepStrictEqual(BeatportClient.removeOfflineStorageForAllUsers(dataFolder), { success: true });
  assert.deepStrictEqual(BeatportClient.getCurrentTrackReaders(), [], 'the teardown closed the readers');
  assert.deepStrictEqual((await BeatportClient.getOfflineTracks()).result, []);
  assert.deepStrictEqual(BeatportClient.removeOfflineStorage(), { success: true });
  assert.ok(fs.existsSync(path.join(dataFolder, '42', 'r.txt')));
  assert.deepStrictEqual(BeatportClient.removeCachedLoginFiles(dataFolder), { success: true });
  assert.strictEqual(fs.existsSync(path.join(dataFolder, '42', 'r.txt')), false);
});
