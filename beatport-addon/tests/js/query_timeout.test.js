'use strict';
// The wait of a catalogue query, shortened through TSO_BEATPORT_QUERY_TIMEOUT_MS: an answer that
// comes later than the wait rejects the query with "The query timed out", its late arrival harms
// nothing, and the queries after it are answered.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { signedIn } = require('./track_support.js');

const waitMs = 500;
const lateMs = 3000;

test('a query whose answer comes after the wait times out', async (t) => {
  // Read when the client is made.
  process.env.TSO_BEATPORT_QUERY_TIMEOUT_MS = String(waitMs);
  const { service } = await signedIn(t, BeatportClient);
  await service.route('GET', '/search/v1/tracks', [
    { delayMs: lateMs, json: { results: [{ id: 1 }], count: 1 } },
    { json: { results: [{ id: 2 }], count: 1 } },
  ]);

  const started = Date.now();
  await assert.rejects(BeatportClient.search('house', 0), { message: 'The query timed out' });
  const waited = Date.now() - started;
  assert.ok(waited >= waitMs, `rejected after ${waited} ms, before the wait of ${waitMs} ms`);
  assert.ok(waited < lateMs, `rejected after ${waited} ms, when the answer came`);

  // The late answer arrives with nobody waiting for it; the next query gets its own.
  await new Promise((resolve) => setTimeout(resolve, lateMs - waited + 500));
  assert.deepStrictEqual((await BeatportClient.search('house', 0)).result, [{ id: 2 }]);
  const searches = (await service.requests()).filter((request) => request.path === '/search/v1/tracks');
  assert.strictEqual(searches.length, 2);
});
