'use strict';
// Sizes and counts from the service do not drive memory: answers past the size limit are refused
// with a clear error, and an account's deck count beyond reason is a sign-in error.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { account } = require('./track_support.js');

const tooLarge = 'The answer is larger than 16777216 bytes.';
const peakMemory = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;

test('limits', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  Object.assign(process.env, service.environment);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-limits-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const tokens = { json: { access_token: 'access-1', refresh_token: 'refresh-1', expires_in: 3600 } };
  const huge = { bytes: { size: 100 * 1024 * 1024, seed: 1 } };
  assert.strictEqual(await BeatportClient.init('tessaro://signed-in', path.join(folder, 'data')), true);
  const before = peakMemory();

  await t.test('sign-in answers past the limit, and decks beyond reason, fail the sign-in', async () => {
    const cases = [
      { name: 'a 100 MB token answer', token: huge, account: { json: account(2) }, message: tooLarge },
      { name: 'a 100 MB account answer without a length', token: tokens, account: { ...huge, noLength: true }, message: tooLarge },
      { name: '200,000,000 decks', token: tokens, account: { json: account(200000000) },
        message: "The account's number of decks is out of range (at most 1024)." },
      { name: '1e12 decks', token: tokens, account: { body: '{"id": 42, "max_decks": 1e12}' },
        message: "The account's number of decks is out of range (at most 1024)." },
    ];
    for (const item of cases) {
      await service.route('POST', '/o/token/', item.token);
      await service.route('GET', '/v4/my/account/', item.account);
      await BeatportClient.login();
      const answer = await BeatportClient.login('the-code');
      assert.strictEqual(answer.success, false, item.name);
      assert.strictEqual(answer.message, item.message, item.name);
      assert.strictEqual(await BeatportClient.getState(), BeatportClient.UserState.SignedOut, item.name);
    }
  });

  await t.test('catalogue answers past the limit are refused', async () => {
    await service.route('POST', '/o/token/', tokens);
    await service.route('GET', '/v4/my/account/', { json: account(2) });
    await BeatportClient.login();
    assert.strictEqual((await BeatportClient.login('the-code')).success, true);
    for (const body of [huge, { ...huge, noLength: true }]) {
      await service.route('GET', '/search/v1/tracks', body);
      await assert.rejects(BeatportClient.search('house', 0), { message: tooLarge });
    }
    await service.route('GET', '/search/v1/tracks', { json: { results: [{ id: 1 }], count: 1 } });
    assert.deepStrictEqual((await BeatportClient.search('house', 0)).result, [{ id: 1 }]);
  });

  assert.ok(peakMemory() - before < 256 * 1024 * 1024, `the answers took ${peakMemory() - before} bytes`);
  BeatportClient.release();
});
