'use strict';
// Catalogue, playlist and guest queries against the scripted service: argument errors, the
// requests sent, the answers as JavaScript values, refusals and failures.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startService } = require(path.join(process.env.TSO_SOURCE_DIR, 'testing/beatport-service/service.js'));
const { BeatportClient, BeatsourceClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));

const account = {
  id: 42, username: 'dj42', max_decks: 2, max_offline_tracks: 3, stream_quality: 1, full_track: true,
  offline_allowed: true, subscription_start: '2026-01-01', subscription_end: '2027-01-01',
};

function lastRequest(requests, method, pathname) {
  const found = requests.filter((request) => request.method === method && request.path === pathname);
  assert.ok(found.length > 0, `${method} ${pathname} was sent`);
  return found[found.length - 1];
}

test('catalogue queries', async (t) => {
  const service = await startService();
  t.after(() => service.stop());
  Object.assign(process.env, service.environment);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-catalogue-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  await service.route('POST', '/o/token/', {
    json: { access_token: 'access-1', refresh_token: 'refresh-1', expires_in: 3600, scope: 'catalog user:anon' },
  });
  await service.route('GET', '/v4/my/account/', { json: account });
  assert.strictEqual(await BeatportClient.init('tessaro://signed-in', path.join(folder, 'data')), true);

  await t.test('argument errors throw, and a signed-out search sends nothing', async () => {
    assert.throws(() => BeatportClient.search(5, 0), { name: 'TypeError', message: 'Argument 0 is missing or not a string' });
    assert.throws(() => BeatportClient.search('x'), { name: 'TypeError', message: 'Argument 1 is missing or of incorrect type' });
    assert.throws(() => BeatportClient.getPlaylistTracks('7'), { name: 'TypeError', message: 'Argument 0 is missing or not a number' });
    // Two required arguments missing: the promise carries the first one's text.
    await assert.rejects(BeatportClient.search(), { message: 'Argument 0 is missing or not a string' });
    assert.throws(() => BeatportClient.advancedGuestSearch('x'), Error);
    await service.clearLog();
    await assert.rejects(BeatportClient.search('house', 0), { message: 'Client is not valid or user is not logged in.' });
    await assert.rejects(BeatportClient.getOfflineTracks(), { message: 'Client is not valid or user is not logged in.' });
    await assert.rejects(BeatportClient.getAvailableStreamingQuality(), { message: 'Client is not valid or user is not logged in.' });
    await assert.rejects(BeatportClient.setCurrentStreamingQuality('high'), { message: 'Client is not valid or user is not logged in.' });
    assert.throws(() => BeatportClient.setCurrentStreamingQuality(), { name: 'TypeError', message: 'Argument 0 is missing or not a string' });
    assert.deepStrictEqual(await service.requests(), []);
  });

  await t.test('signed in: searches, pages and answers', async () => {
    await BeatportClient.login();
    assert.strictEqual((await BeatportClient.login('the-code')).success, true);
    const origin = service.origin;
    await service.route('GET', '/search/v1/tracks', {
      json: {
        results: [{ id: 4294967297, b: 1.5, a: [true, null, 'x'] }], count: 10, per_page: 5, page: '1/2',
        next: `${origin}/search/v1/tracks?q=house&page=2`,
      },
    });
    await service.clearLog();
    const answer = await BeatportClient.search('house', BeatportClient.SearchType.Tracks, 20, '', 0, 128);
    assert.deepStrictEqual(answer, {
      status: 0, result: [{ a: [true, null, 'x'], b: 1.5, id: 4294967297 }], numResults: 10, numResultsOnPage: 5,
      pageIndex: 1, pageCount: 2, nextUrl: `${origin}/search/v1/tracks?q=house&page=2`,
    });
    const sent = lastRequest(await service.requests(), 'GET', '/search/v1/tracks');
    assert.strictEqual(sent.rawQuery, '?q=house&count=20&label_name_weight=1&mix_name_weight=1&preorder=false&to_bpm=128');

    await BeatportClient.search('house', 0, 5, '6,7', 120, 0, '1A');
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/search/v1/tracks').rawQuery,
      '?q=house&count=5&from_bpm=120&genre_ids=6%2C7&keys=1A&label_name_weight=1&mix_name_weight=1&preorder=false');

    await assert.rejects(BeatportClient.search('house', 6), { message: "Unknown search type: '6'" });
    await assert.rejects(BeatportClient.query('http://127.0.0.1/v4/x'), { message: 'Invalid page.' });
    await assert.rejects(BeatportClient.query('/catalog/missing/'), { message: '{"detail":"Not found."}' });

    await BeatportClient.query(answer.nextUrl);
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/search/v1/tracks').rawQuery, '?q=house&page=2');

    await service.route('GET', '/v4/my/playlists/', { json: { results: [], count: 0, per_page: 20, page: '1/1' } });
    const playlists = await BeatportClient.getPlaylists();
    assert.strictEqual(playlists.status, 0);
    assert.deepStrictEqual(playlists.result, []);
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/v4/my/playlists/').rawQuery, '?page=1&per_page=20');

    assert.deepStrictEqual(await BeatportClient.getOfflineTracks(),
      { status: 0, result: [], numResults: 0, numResultsOnPage: 0, pageIndex: 1, pageCount: 1 });

    // Streaming quality: the "available" flag and the PATCH body.
    await service.route('GET', '/v4/my/streaming-quality/', { json: { quality: 'medium', available: ['low', 'medium'] } });
    await service.route('PATCH', '/v4/my/streaming-quality/', { json: { quality: 'medium' } });
    const quality = await BeatportClient.getAvailableStreamingQuality();
    assert.deepStrictEqual(quality.result, { available: ['low', 'medium'], quality: 'medium' });
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/v4/my/streaming-quality/').rawQuery, '?available=False');
    await BeatportClient.getAvailableStreamingQuality(true);
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/v4/my/streaming-quality/').rawQuery, '?available=True');
    await BeatportClient.getAvailableStreamingQuality('yes');
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/v4/my/streaming-quality/').rawQuery, '?available=False');
    await BeatportClient.setCurrentStreamingQuality('medium');
    const patch = lastRequest(await service.requests(), 'PATCH', '/v4/my/streaming-quality/');
    assert.strictEqual(patch.body, '{ "quality": "medium" }');
    assert.strictEqual(patch.headers['content-type'], 'application/json');
    await BeatportClient.setCurrentStreamingQuality('hi"gh\\');
    assert.deepStrictEqual(JSON.parse(lastRequest(await service.requests(), 'PATCH', '/v4/my/streaming-quality/').body),
      { quality: 'hi"gh\\' });

    // Playlist edits: the requests and bodies the service receives.
    for (const [method, route] of [['POST', '/v4/my/playlists/9/tracks/bulk/'], ['DELETE', '/v4/my/playlists/9/tracks/bulk/'],
      ['POST', '/v4/my/playlists/'], ['DELETE', '/v4/my/playlists/9/'], ['PATCH', '/v4/my/playlists/9/']]) {
      await service.route(method, route, { json: { id: 9 } });
    }
    assert.throws(() => BeatportClient.addPlaylistTracks(9), { name: 'TypeError', message: 'Argument 1 is missing or not an array' });
    // An element that is no number: the promise rejects and nothing is sent.
    await assert.rejects(BeatportClient.addPlaylistTracks(9, [1, 'x']), { message: 'Argument 1 is missing or not an array' });
    assert.throws(() => BeatportClient.renamePlaylist(9), { name: 'TypeError', message: 'Argument 1 is missing or not a string' });
    assert.throws(() => BeatportClient.deletePlaylist('9'), { name: 'TypeError', message: 'Argument 0 is missing or not a number' });
    await service.clearLog();
    const edits = [
      [() => BeatportClient.addPlaylistTracks(9, [1, 2, 3]), 'POST', '/v4/my/playlists/9/tracks/bulk/', '{"track_ids": [1,2,3]}'],
      [() => BeatportClient.removePlaylistTracks(9, [70, 71]), 'DELETE', '/v4/my/playlists/9/tracks/bulk/', '{"item_ids": [70,71]}'],
      [() => BeatportClient.createPlaylist('My "list"'), 'POST', '/v4/my/playlists/', '{"name": "My \\"list\\""}'],
      [() => BeatportClient.deletePlaylist(9), 'DELETE', '/v4/my/playlists/9/', ''],
      [() => BeatportClient.renamePlaylist(9, 'Renamed'), 'PATCH', '/v4/my/playlists/9/', '{"name": "Renamed"}'],
    ];
    for (const [edit, method, route, body] of edits) {
      const answer = await edit();
      assert.strictEqual(answer.status, 0);
      assert.deepStrictEqual(answer.result, { id: 9 });
      assert.strictEqual(lastRequest(await service.requests(), method, route).body || '', body, route);
    }

    // A page the service answers 304 for comes from the cache like a fresh one, with status -1.
    const page = { results: [{ id: 1 }], count: 1, per_page: 20, page: '1/1' };
    await service.route('GET', '/v4/my/playlists/9/tracks/', [{ json: page, headers: { ETag: '"e1"' } }, { status: 304 }]);
    const fresh = await BeatportClient.getPlaylistTracks(9);
    assert.deepStrictEqual(fresh, { status: 0, result: [{ id: 1 }], numResults: 1, numResultsOnPage: 1, pageIndex: 1, pageCount: 1 });
    assert.deepStrictEqual(await BeatportClient.getPlaylistTracks(9), { ...fresh, status: BeatportClient.QueryStatus.NotModified });

    // Concurrent queries each get their own answer.
    const many = await Promise.all([1, 2, 3, 4].map(() => BeatportClient.getPlaylists(2)));
    for (const one of many) assert.strictEqual(one.status, 0);

    // A sign-out while a query waits ends it within a step.
    await service.route('GET', '/v4/catalog/slow/', { json: {}, delayMs: 3000 });
    const waiting = BeatportClient.query('/catalog/slow/');
    await new Promise((resolve) => setTimeout(resolve, 100));
    const started = Date.now();
    const [outcome] = await Promise.allSettled([waiting, BeatportClient.logout()]);
    assert.strictEqual(outcome.status, 'rejected');
    assert.strictEqual(outcome.reason.message, 'The user was signed out during the query');
    assert.ok(Date.now() - started < 2500);
  });

  await t.test('guest queries turn guest mode on and send what they are given', async () => {
    await service.route('GET', '/v4/catalog/genres/', { json: { results: [{ id: 5 }], count: 1, per_page: 10, page: '1/1' } });
    await service.route('GET', '/v4/catalog/genres/7/top/25/', { json: { results: [] } });
    await service.route('GET', '/search/v1/all', { json: { results: [] } });
    await service.clearLog();
    const genres = await BeatportClient.getGenres();
    assert.deepStrictEqual(genres.result, [{ id: 5 }]);
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/v4/catalog/genres/').rawQuery, '?page=1&per_page=10');
    await BeatportClient.getTopNTracksForGenre(7);
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/v4/catalog/genres/7/top/25/').rawQuery, '?page=1&per_page=10');
    await BeatportClient.getTopNTracksForGenre(7, true, 2, 50, 25);
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/v4/catalog/genres/7/top/25/').rawQuery,
      '?page=2&per_page=25&type=release');
    await BeatportClient.advancedGuestSearch('deep', 5, 3, { genre_ids: '5', bpm: 120, q: 'again' });
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/search/v1/all').rawQuery,
      '?q=deep&count=3&genre_ids=5&q=again');
    await BeatportClient.advancedGuestSearch('deep', 5, 3, 'ignored');
    assert.strictEqual(lastRequest(await service.requests(), 'GET', '/search/v1/all').rawQuery, '?q=deep&count=3');
    await assert.rejects(BeatportClient.guestQuery('https://elsewhere.example/v4/x'), { message: 'Invalid page.' });
  });

  await t.test('a guest query without a client fails', async () => {
    await assert.rejects(BeatsourceClient.getGenres(), Error);
  });

  BeatportClient.release();
});
