'use strict';
// login and logout against the scripted service: the two-step login with its verifier, the signed-in
// shortcut, the secrets kept out of the log, logout and its files.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient, BeatsourceClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));

const account = {
  id: 42, username: 'dj42', max_decks: 2, max_offline_tracks: 3, stream_quality: 1, full_track: true,
  offline_allowed: true, subscription_start: '2026-01-01', subscription_end: '2027-01-01',
};

test('login and logout', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  Object.assign(process.env, service.environment);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-login-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const logFile = path.join(folder, 'login.log');
  const dataFolder = path.join(folder, 'data');
  BeatportClient.initializeLog(logFile, 0, 5000, false, true);

  await t.test('argument errors and a missing client', async () => {
    assert.throws(() => BeatportClient.login('a', 'b'), { name: 'TypeError', message: 'Too many arguments' });
    for (const code of [5, undefined, null, {}]) {
      assert.throws(() => BeatportClient.login(code), { name: 'TypeError', message: "Expected a string argument for 'code'" });
    }
    await assert.rejects(BeatportClient.login(), { message: 'Client is not initialized' });
    await assert.rejects(BeatportClient.logout(), { message: 'Client is not initialized' });
  });

  await t.test('the address first, then the code with the verifier behind that address', async () => {
    await service.route('POST', '/o/token/', { json: { access_token: 'access-secret-1', refresh_token: 'refresh-secret-1', expires_in: 3600 } });
    await service.route('GET', '/v4/my/account/', { json: account });
    assert.strictEqual(await BeatportClient.init('tessaro://signed-in', dataFolder), true);

    const first = await BeatportClient.login();
    assert.strictEqual(first.success, false);
    assert.strictEqual(first.status, 1);
    assert.strictEqual(first.state, BeatportClient.UserState.SignedOut);
    const address = new URL(first.loginUrl);
    const challenge = address.searchParams.get('code_challenge');
    assert.ok(challenge);
    assert.strictEqual(address.searchParams.get('code_challenge_method'), 'S256');

    await service.clearLog();
    const second = await BeatportClient.login('the-secret-code');
    assert.deepStrictEqual(second, { success: true, status: 0, state: BeatportClient.UserState.Online, message: 'Login success.' });
    const grant = (await service.requests()).find((request) => request.method === 'POST' && request.path === '/o/token/');
    const form = new URLSearchParams(grant.body);
    assert.strictEqual(form.get('code'), 'the-secret-code');
    const verifier = form.get('code_verifier');
    assert.strictEqual(crypto.createHash('sha256').update(verifier).digest('base64url'), challenge);

    // Signed in already: answered at once, nothing sent.
    await service.clearLog();
    assert.deepStrictEqual(await BeatportClient.login(), { success: true, status: 0, state: 2 });
    assert.deepStrictEqual(await service.requests(), []);

    const log = fs.readFileSync(logFile, 'utf8');
    assert.ok(log.includes('[BeatportClient::Login] GetArgument[0] = ***'));
    assert.ok(log.includes('[BeatportClient::LoginWorker::Execute] Login settled with event 0'));
    assert.ok(log.includes('[TrackManager::updateMaxTracks] Setting max tracks to: 2'));
    assert.ok(log.includes('[OfflineTrackManager::updateMaxTracks] Setting max offline tracks to: 3'));
    for (const secret of ['the-secret-code', verifier, 'access-secret-1', 'refresh-secret-1']) {
      assert.ok(!log.includes(secret), 'the log holds no secret');
    }
  });

  await t.test('the streaming library signs in the login the add-on saved', async () => {
    BeatportClient.release();
    const run = spawnSync(path.join(process.env.TSO_TEST_DIR, 'beatport_stream_sign_in_probe'),
      [path.join(process.env.TSO_OUT_DIR, 'libtso_beatport_stream.so'), dataFolder],
      { encoding: 'utf8', timeout: 30000, env: process.env });
    assert.strictEqual(run.status, 0, run.stderr);
    assert.match(run.stdout, /^event 0 /);
    // And the add-on's own next client signs in from it without a code.
    assert.strictEqual(await BeatportClient.init('tessaro://signed-in', dataFolder), true);
    const saved = await BeatportClient.login();
    assert.strictEqual(saved.success, true);
    assert.strictEqual(saved.status, 0);
  });

  await t.test('logout signs out and removes the saved login', async () => {
    const userFolder = path.join(dataFolder, '42');
    assert.ok(fs.existsSync(path.join(userFolder, 'r.txt')));
    const events = [];
    BeatportClient.onPartnerEvent((event, text) => events.push([event, text]));
    assert.strictEqual(await BeatportClient.logout(), true);
    assert.strictEqual(fs.existsSync(path.join(userFolder, 'r.txt')), false);
    assert.strictEqual(fs.existsSync(path.join(userFolder, 'l.txt')), false);
    await new Promise((resolve) => setImmediate(resolve));
    assert.ok(events.some(([event]) => event === 5), 'the sign-out still reaches onPartnerEvent');
    assert.ok(fs.readFileSync(logFile, 'utf8').includes('[BeatportClient::LogoutWorker::logoutCallback] Logout callback - event: 5'));

    // Without a saved login now: the address again.
    const again = await BeatportClient.login();
    assert.strictEqual(again.status, 1);
    BeatportClient.release();
  });

  await t.test('a release during a waiting login ends it', async () => {
    // The client's end waits for the request on its way; the login itself stops at once.
    await service.route('GET', '/v4/my/account/', { json: account, delayMs: 1500 });
    assert.strictEqual(await BeatsourceClient.init('tessaro://signed-in', path.join(folder, 'other')), true);
    await BeatsourceClient.login();
    const waiting = BeatsourceClient.login('code-2');
    await new Promise((resolve) => setTimeout(resolve, 200));
    const started = Date.now();
    BeatsourceClient.release();
    await assert.rejects(waiting, { message: 'The client was released during login' });
    assert.ok(Date.now() - started < 4000, 'not the 20 s wait');
  });
});
