'use strict';
// Data folders as the application names them and as older or newer clients left them: a path
// holding NUL is refused, a store of a newer schema says so at sign-in, and a store from before
// track sizes were kept takes each track's length from its own headers, not from its block file.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { account } = require('./track_support.js');

const SCHEMA_ONE = `
CREATE TABLE tracks (id PRIMARY KEY,name VARCHAR(200),artists VARCHAR(255),num_plays INTEGER,length_ms INTEGER,
  stream_quality VARCHAR(32),bpm INTEGER,notes TEXT,key VARCHAR(32),rating INTEGER,album_artwork VARCHAR(2048),
  release_name VARCHAR(200),genre VARCHAR(200),date_added INTEGER,location VARCHAR(2048),json TEXT);
CREATE TABLE track_cache (id PRIMARY KEY); CREATE TABLE track_locker (id PRIMARY KEY);`;

function database(file, statements) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('/usr/bin/python3', ['-c',
    'import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\ndb.executescript(sys.argv[2])\ndb.commit()\n', file, statements]);
}

test('data folders', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  Object.assign(process.env, service.environment);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-folders-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  await service.route('POST', '/o/token/', { json: { access_token: 'access-1', refresh_token: 'refresh-1', expires_in: 3600 } });
  await service.route('GET', '/v4/my/account/', { json: account(2) });
  const signIn = async (dataFolder) => {
    assert.strictEqual(await BeatportClient.init('tessaro://signed-in', dataFolder), true);
    await BeatportClient.login();
    return BeatportClient.login('the-code');
  };

  await t.test('a folder path holding NUL is refused, never cut short', () => {
    const cut = path.join(folder, 'cut');
    const refused = { name: 'TypeError', message: 'Folder path must not contain a NUL character' };
    assert.throws(() => BeatportClient.init('tessaro://signed-in', `${cut}\0/elsewhere`), refused);
    assert.throws(() => BeatportClient.checkLocalDatabases(`${cut}\0`), refused);
    assert.throws(() => BeatportClient.removeCachedLoginFiles(`${cut}\0x`), refused);
    assert.throws(() => BeatportClient.removeOfflineStorageForAllUsers(`${cut}\0x`), refused);
    assert.strictEqual(fs.existsSync(cut), false);
  });

  await t.test('a store of a newer schema says so at sign-in', async () => {
    const dataFolder = path.join(folder, 'newer');
    database(path.join(dataFolder, '42', 'sqlite3.db'), 'CREATE TABLE future (x); PRAGMA user_version = 4;');
    const answer = await signIn(dataFolder);
    assert.strictEqual(answer.success, false);
    assert.strictEqual(answer.message, 'The local store of user 42 is newer than this client (schema 4; this client reads schema 3).');
    BeatportClient.release();
  });

  await t.test('a store from schema 1 keeps each cached track at its own length', async () => {
    const dataFolder = path.join(folder, 'older');
    const track = path.join(folder, 'track.aac');
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
      '-c:a', 'aac', '-b:a', '128k', '-f', 'adts', track]);
    const bytes = fs.readFileSync(track);
    assert.notStrictEqual(bytes.length % 1024, 0);
    const blockFile = path.join(dataFolder, '42', 'tr', '61.trk');
    fs.mkdirSync(path.dirname(blockFile), { recursive: true });
    fs.writeFileSync(blockFile, Buffer.concat([bytes, Buffer.alloc((1024 - (bytes.length % 1024)) % 1024)]));
    database(path.join(dataFolder, '42', 'sqlite3.db'), `${SCHEMA_ONE}
      INSERT INTO tracks (id, name, num_plays, length_ms, stream_quality, json) VALUES (61, 'Old', 1, 3000, '.128k.aac', '{}');
      INSERT INTO track_cache VALUES (61); PRAGMA user_version = 1;`);
    assert.strictEqual((await signIn(dataFolder)).success, true);
    await service.clearLog();
    const read = Buffer.from(await BeatportClient.getTrackBytes(61));
    assert.strictEqual(read.length, bytes.length);
    assert.ok(read.equals(bytes));
    assert.deepStrictEqual((await service.requests()).filter((request) => request.path.includes('61')), [], 'nothing downloaded');
    BeatportClient.release();
  });
});
