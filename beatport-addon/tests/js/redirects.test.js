'use strict';
// Redirects of the service: token requests, whose forms carry the refresh token or the guest
// secret, follow none to another origin; API redirects to another origin carry neither the bearer
// token nor the device identifier.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { account } = require('./track_support.js');

test('redirects', async (t) => {
  const service = await startService();
  const elsewhere = await startService();
  t.after(() => Promise.all([service.stop(), elsewhere.stop()]));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-redirects-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  // Both servers verify, so that nothing but the client's own rules keeps it off the other one.
  const bundle = path.join(folder, 'both.pem');
  fs.writeFileSync(bundle, Buffer.concat([fs.readFileSync(service.caBundle), fs.readFileSync(elsewhere.caBundle)]));
  Object.assign(process.env, service.environment, { TSO_BEATPORT_CA_BUNDLE: bundle });
  const tokens = { json: { access_token: 'access-1', refresh_token: 'refresh-secret', expires_in: 3600 } };
  await elsewhere.route('POST', '/o/token/', tokens);
  await elsewhere.route('GET', '/landing', { json: { results: [], count: 0 } });
  await service.route('GET', '/v4/my/account/', { json: account(2) });
  assert.strictEqual(await BeatportClient.init('tessaro://signed-in', path.join(folder, 'data')), true);
  t.after(() => BeatportClient.release());

  await t.test('a token answer of 307 to another origin ends the sign-in there', async () => {
    await service.route('POST', '/o/token/', { status: 307, location: `${elsewhere.origin}/o/token/` });
    await BeatportClient.login();
    const answer = await BeatportClient.login('the-code');
    assert.strictEqual(answer.success, false);
    await assert.rejects(BeatportClient.getGuestTrackBytes(5));
    assert.deepStrictEqual(await elsewhere.requests(), []);
  });

  await t.test('an API redirect to another origin carries neither token nor device id', async () => {
    await service.route('POST', '/o/token/', tokens);
    await BeatportClient.login();
    assert.strictEqual((await BeatportClient.login('the-code')).success, true);
    await service.route('GET', '/search/v1/tracks', { status: 302, location: `${elsewhere.origin}/landing` });
    await BeatportClient.search('house', 0);
    const [landed] = await elsewhere.requests();
    assert.strictEqual(landed.path, '/landing');
    assert.strictEqual(landed.headers.authorization, undefined);
    assert.strictEqual(landed.headers['x-link-device-id'], undefined);
    const [asked] = (await service.requests()).filter((request) => request.path === '/search/v1/tracks');
    assert.strictEqual(asked.headers.authorization, 'Bearer access-1');
    assert.ok(asked.headers['x-link-device-id']);
  });
});
