'use strict';
// The two client objects: their members, enumeration objects, the add-on log and the callbacks.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const addonPath = path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node');
const { BeatportClient, BeatsourceClient } = require(addonPath);

function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-bridge-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function readLines(file) {
  return fs.readFileSync(file, 'utf8').split('\n').slice(0, -1);
}

// A context's log keeps its lines for the life of the process: a test writes a test line first and
// reads what follows it.
function linesAfterMark(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').slice(0, -1);
  const mark = lines.findLastIndex((line) => line.endsWith('] [Test] Test message'));
  return lines.slice(mark + 1).map((line) => (line === '' ? '' : splitLine(line).rest));
}

// "[time] [thread] [function] message" -> { thread, rest }
function splitLine(line) {
  const match = /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[([^\]]+)\] (.*)$/.exec(line);
  assert.ok(match, line);
  return { thread: match[1], rest: match[2] };
}

const enumerations = {
  LogLevel: { VERBOSE: 0, INFO: 1, WARNING: 2, FATAL: 3 },
  UserState: { SignedOut: 0, Updating: 1, Online: 2, Offline: 3 },
  LoadStatus: {
    FullyLoaded: 0, DownloadProgress: 1, LoginRequired: 2, UpdatingUser: 3, CantConnect: 4, OutOfMemory: 5,
    TooManyTracksOpen: 6, DiskError: 9, UnknownTrack: 10, DownloadError: 11, LockerFull: 12,
    AnotherDeviceIsPlaying: 13, Cancelled: 14,
  },
  SearchType: { Tracks: 0, Releases: 1, Artists: 2, Labels: 3, Charts: 4, All: 5 },
  QueryStatus: {
    NotModified: -1, Success: 0, LoginRequired: 1, UpdatingUser: 2, CantConnect: 3, OutOfMemory: 4, DiskError: 5,
    BadRequest: 6, Unauthorized: 7, Forbidden: 8, NotFound: 9, HttpError: 10, Offline: 11,
  },
};

// Every member in the order the objects carry them.
const members = [
  'context', 'name', 'initializeLog', 'testLog', 'onStateChanged', 'releaseStateChanged', 'onDownloadProgress',
  'releaseDownloadProgress', 'onTrackLoad', 'releaseTrackLoad', 'onPartnerEvent', 'releasePartnerEvent', 'init',
  'login', 'release', 'logout', 'removeCachedLoginFiles', 'removeOfflineStorage', 'removeOfflineStorageForAllUsers',
  'checkLocalDatabases', 'LogLevel', 'UserState', 'LoadStatus', 'SearchType', 'QueryStatus', 'getVersion',
  'getState', 'getUsername', 'getMaximumDecks', 'getMaximumOfflineTracks', 'getSubscriptionStartDate',
  'getSubscriptionEndDate', 'goOnline', 'goOffline', 'isOfflineSupported', 'getTrackReader', 'releaseTrackReader',
  'releaseAllTrackReaders', 'reportPosition', 'getAudioData', 'getTrackBytes', 'getTrackBytesRange',
  'getCurrentTrackReaders', 'getAudioSamples', 'getGuestAudioSamples', 'getTrackAudioInformation',
  'getGuestTrackAudioInformation', 'getAvailableStreamingQuality', 'setCurrentStreamingQuality',
  'getGuestTrackReader', 'releaseGuestTrackReader', 'getGuestTrackBytes', 'guestReportPosition', 'search',
  'guestSearch', 'advancedGuestSearch', 'query', 'guestQuery', 'getPlaylists', 'getPlaylistTracks',
  'addPlaylistTracks', 'removePlaylistTracks', 'createPlaylist', 'deletePlaylist', 'renamePlaylist', 'getGenres',
  'getTopNTracksForGenre', 'addOfflineFile', 'getOfflineTracks', 'searchOfflineTracks', 'removeOfflineFile',
];

test('each object carries its name, its context and the enumeration objects both ways', () => {
  assert.deepStrictEqual(Object.keys(BeatportClient), members);
  assert.strictEqual(BeatportClient.name, 'Beatport');
  assert.strictEqual(BeatsourceClient.name, 'Beatsource');
  assert.deepStrictEqual(Object.keys(BeatportClient), Object.keys(BeatsourceClient));
  assert.deepStrictEqual(Object.keys(BeatportClient).slice(0, 2), ['context', 'name']);
  for (const [name, pairs] of Object.entries(enumerations)) {
    for (const object of [BeatportClient, BeatsourceClient]) {
      const enumeration = object[name];
      const expected = {};
      for (const [key, value] of Object.entries(pairs)) {
        expected[key] = value;
        expected[value] = key;
      }
      assert.deepStrictEqual({ ...enumeration }, expected, name);
    }
    assert.notStrictEqual(BeatportClient[name], BeatsourceClient[name], `${name} is one object per client`);
  }
  assert.strictEqual(BeatportClient.QueryStatus[-1], 'NotModified');
  assert.strictEqual(BeatportClient.LoadStatus[1], 'DownloadProgress');
  for (const [key, value] of Object.entries(BeatportClient)) {
    if (typeof value === 'function') assert.strictEqual(value.name, '', key);
  }
});

test('a function off its object or on another receiver touches no context', () => {
  const { testLog, initializeLog } = BeatportClient;
  assert.throws(() => testLog(), Error);
  assert.throws(() => testLog.call({}), Error);
  assert.throws(() => initializeLog.call({ context: 5 }, '', 1, 1, false, false), Error);
});

test('initializeLog checks its arguments and configures only its own context', (t) => {
  const folder = tempFolder(t);
  const logFile = path.join(folder, 'beatport.log');
  const wrong = [
    [],
    [logFile, 1, 3, false],
    [7, 1, 3, false, true],
    [logFile, '1', 3, false, true],
    [logFile, 1, 3, 0, true],
    [logFile, 1, 3, false, true, 'extra'],
  ];
  for (const args of wrong) {
    assert.throws(() => BeatportClient.initializeLog(...args), {
      name: 'TypeError', message: 'String, number, number, boolean, boolean arguments expected',
    }, JSON.stringify(args));
  }
  assert.strictEqual(BeatsourceClient.testLog(), true);
  assert.strictEqual(BeatportClient.testLog('ignored'), true);
  assert.strictEqual(fs.existsSync(logFile), false, 'nothing written before initializeLog');

  assert.strictEqual(BeatportClient.initializeLog(logFile, 2, 3, false, true), true);
  BeatportClient.testLog();
  assert.strictEqual(fs.existsSync(logFile), false, 'level 1 lines are below the minimum');
  BeatportClient.initializeLog(logFile, 1.9, 3.7, false, true);
  for (let i = 0; i < 5; ++i) BeatportClient.testLog();
  BeatsourceClient.testLog();
  const lines = readLines(logFile);
  assert.strictEqual(lines.length, 3);
  for (const line of lines) assert.deepStrictEqual(splitLine(line), { thread: 'main', rest: '[Test] Test message' });

  // The other context keeps its own log.
  const otherFile = path.join(folder, 'beatsource.log');
  BeatsourceClient.initializeLog(otherFile, 0, 10, false, true);
  BeatsourceClient.testLog();
  BeatsourceClient.releaseStateChanged();
  assert.deepStrictEqual(linesAfterMark(otherFile), ['[ReleaseStateChanged] ReleaseStateChanged called']);
  assert.strictEqual(readLines(logFile).length, 3);
});

test('a second JavaScript environment finds the same contexts', async (t) => {
  const folder = tempFolder(t);
  const logFile = path.join(folder, 'shared.log');
  BeatportClient.initializeLog(logFile, 0, 50, false, true);
  const worker = new Worker(`
    const { BeatportClient } = require(${JSON.stringify(addonPath)});
    BeatportClient.testLog();
  `, { eval: true });
  await new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('exit', resolve);
  });
  BeatportClient.testLog();
  const lines = readLines(logFile).slice(-2).map(splitLine);
  assert.match(lines[0].thread, /^\d+$/);
  assert.strictEqual(lines[1].thread, 'main');
});

test('callback registration checks its argument, replaces and releases', (t) => {
  const folder = tempFolder(t);
  const logFile = path.join(folder, 'callbacks.log');
  BeatsourceClient.initializeLog(logFile, 0, 50, false, true);
  BeatsourceClient.testLog();
  const pairs = [
    ['onStateChanged', 'releaseStateChanged'],
    ['onDownloadProgress', 'releaseDownloadProgress'],
    ['onTrackLoad', 'releaseTrackLoad'],
    ['onPartnerEvent', 'releasePartnerEvent'],
  ];
  for (const [on, off] of pairs) {
    for (const args of [[], [() => {}, () => {}], ['text'], [{}]]) {
      assert.throws(() => BeatsourceClient[on](...args), { name: 'TypeError', message: 'Function expected' }, on);
    }
    assert.strictEqual(BeatsourceClient[off](), undefined, `${off} with nothing registered`);
    assert.strictEqual(BeatsourceClient[on](() => {}), undefined);
    assert.strictEqual(BeatsourceClient[on](() => {}), undefined, `${on} replaces the callback`);
    assert.strictEqual(BeatsourceClient[off]('ignored'), undefined);
    assert.strictEqual(BeatsourceClient[off](), undefined);
  }
  assert.deepStrictEqual(linesAfterMark(logFile), [
    '[ReleaseStateChanged] ReleaseStateChanged called',
    '[ReleaseStateChanged] ReleaseStateChanged called',
    '[ReleaseStateChanged] ReleaseStateChanged called',
  ]);
});

test('release without a client drops the callbacks and logs its steps, twice in a row', (t) => {
  const folder = tempFolder(t);
  const logFile = path.join(folder, 'release.log');
  BeatsourceClient.initializeLog(logFile, 0, 50, false, true);
  BeatsourceClient.testLog();
  BeatsourceClient.onTrackLoad(() => {});
  BeatsourceClient.onPartnerEvent(() => {});
  assert.strictEqual(BeatsourceClient.release(), undefined);
  assert.strictEqual(BeatsourceClient.release(), undefined);
  const steps = [
    '[ReleaseClient] Releasing client',
    '[BaseContext::release] Releasing client',
    '[BaseContext::release] Stopping cleanup task for samples',
    '',
    '[GuestTrackManager::stopCleanupTask] Stopping cleanup task',
    '[TrackManager::clearTracks] Clearing tracks',
    '[OfflineTrackManager::clearTracks] Clearing tracks',
    '[BaseContext::release] Clearing sample tracks',
    '',
    '[GuestTrackManager::clearTracks] Clearing tracks',
    '[BaseContext::release] Releasing client',
    '',
    '[BaseContext::release] Done',
    '',
  ];
  assert.deepStrictEqual(linesAfterMark(logFile), [...steps, ...steps]);
});
