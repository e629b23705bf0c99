'use strict';
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const librarylink = require(path.join(process.env.TSO_OUT_DIR, 'librarylink.node'));

const emptyPage = { limit: 0, offset: 0, total: 0, results: [] };
const argumentLists = [[], ['playlist-1', { limit: 50, offset: 10 }], [null, 42, Symbol('x'), () => {}, 7n]];

test('the module exports the interface in its order', () => {
  assert.deepStrictEqual(Object.keys(librarylink), [
    'preLoadLibrary', 'reloadData', 'getPlaylists', 'getPlaylistItems', 'getAllTracks',
    'countAllTracks', 'searchByQuery', 'getArtworkForLocation', 'heartbeat', 'ErrorCodes',
  ]);
});

test('every call resolves to an empty result of its shape, whatever its arguments', async () => {
  const shapes = {
    preLoadLibrary: { success: false },
    reloadData: { success: false },
    getPlaylists: { total: 0, results: [] },
    getPlaylistItems: emptyPage,
    getAllTracks: emptyPage,
    countAllTracks: { total: 0 },
    searchByQuery: emptyPage,
    getArtworkForLocation: null,
  };
  for (const [name, shape] of Object.entries(shapes)) {
    for (const args of argumentLists) {
      const promise = librarylink[name](...args);
      assert.ok(promise instanceof Promise, name);
      const result = await promise;
      assert.deepStrictEqual(result, shape, name);
      if (shape !== null) assert.deepStrictEqual(Object.keys(result), Object.keys(shape), name);
    }
  }
});

test('each call makes new objects', async () => {
  const first = await librarylink.getAllTracks();
  const second = await librarylink.getAllTracks();
  assert.notStrictEqual(first, second);
  assert.notStrictEqual(first.results, second.results);
});

test('heartbeat returns a new empty array synchronously', () => {
  const first = librarylink.heartbeat();
  assert.ok(Array.isArray(first));
  assert.strictEqual(first.length, 0);
  assert.notStrictEqual(librarylink.heartbeat('ignored'), first);
});

test('ErrorCodes lists its thirteen codes in order', () => {
  assert.deepStrictEqual(Object.entries(librarylink.ErrorCodes), [
    ['SUCCESS', 0], ['LIBRARY_INIT_FAILED', 1000], ['LIBRARY_ACCESS_DENIED', 1001],
    ['LIBRARY_NOT_FOUND', 1002], ['INVALID_PARAMETERS', 2000], ['INVALID_PLAYLIST_ID', 2001],
    ['INVALID_FILE_PATH', 2002], ['OPERATION_CANCELLED', 3000], ['OPERATION_TIMEOUT', 3001],
    ['MEMORY_ALLOCATION_FAILED', 4000], ['INTERNAL_ERROR', 5000], ['ARTWORK_NOT_FOUND', 6000],
    ['TRACKS_NOT_FOUND', 6001],
  ]);
});
