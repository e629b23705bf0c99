'use strict';
// release while the service drips or stalls: the client gives up its requests in flight and release
// returns at once, also when the answer would take minutes.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { serveTrack, signedIn } = require('./track_support.js');

function timedRelease() {
  const started = process.hrtime.bigint();
  BeatportClient.release();
  return Number(process.hrtime.bigint() - started) / 1e6;
}

async function until(condition, limitMs = 10000) {
  const deadline = Date.now() + limitMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error('the condition never came true');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('release during a token answer that drips', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  Object.assign(process.env, service.environment);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-release-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  // 40 KB at 2000 B/s: twenty seconds of answer.
  await service.route('POST', '/o/token/', { body: ' '.repeat(40000), chunkBytes: 200, chunkDelayMs: 100 });
  assert.strictEqual(await BeatportClient.init('tessaro://signed-in', path.join(folder, 'data')), true);
  await BeatportClient.login();
  const login = BeatportClient.login('the-code').then(() => 'settled', (error) => error.message);
  await until(async () => (await service.requests()).some((request) => request.path === '/o/token/'));
  await new Promise((resolve) => setTimeout(resolve, 300));
  const took = timedRelease();
  assert.ok(took < 1000, `release took ${took} ms`);
  assert.ok(['settled', 'The client was released during login', 'Client is not initialized'].includes(await login));
});

test('release during a download that stalls mid-body', async (t) => {
  const { service } = await signedIn(t, BeatportClient, 2);
  await serveTrack(service, 51, 400000, { stallAfterBytes: 100000 });
  const whole = BeatportClient.getTrackBytes(51).then(() => 'resolved', (error) => error.message);
  let answer;
  await until(async () => {
    answer = await BeatportClient.getTrackBytesRange(51, 0, 10);
    return answer.downloadedBytes > 0;
  });
  assert.strictEqual(answer.status, BeatportClient.LoadStatus.DownloadProgress);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const took = timedRelease();
  assert.ok(took < 1000, `release took ${took} ms`);
  assert.notStrictEqual(await whole, 'resolved');
});
