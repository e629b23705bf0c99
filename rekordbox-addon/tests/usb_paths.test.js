'use strict';
// Track paths on a USB device, their analysis folders and share-tree path texts.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));

test('ppthForUsb writes the path as rekordbox does', () => {
  const cases = [
    ['Contents/Artist/Track.mp3', '/Contents/Artist/Track.mp3'],
    ['\\Contents\\Artist\\Track.mp3', '/Contents/Artist/Track.mp3'],
    ['Contents//Artist\\/Track.mp3', '/Contents/Artist/Track.mp3'],
    ['Tracks/', '/Tracks/'],
    ['/', '/'],
    ['...', '/...'], ['.hidden', '/.hidden'], ['a..b', '/a..b'], ['x.', '/x.'],
    ['Mixes/Live: Set.mp3', '/Mixes/Live: Set.mp3'],
    ['Contents/Cafe\u0301.mp3', '/Contents/Caf\u00e9.mp3'],
  ];
  for (const [relPath, expected] of cases) assert.strictEqual(rekordbox.ppthForUsb(relPath), expected);
});

test('paths with dot components or outside the device root are refused', () => {
  for (const relPath of ['a/./b', '../x', 'a/..', '.', 'a\\..\\b']) {
    for (const fn of [rekordbox.ppthForUsb, rekordbox.usbAnlzPath]) {
      assert.throws(() => fn(relPath), (error) => error.constructor === Error &&
        error.message === `ppthForUsb: '.' or '..' component in ${relPath}`);
    }
  }
  for (const relPath of ['C:\\Music\\Track.mp3', 'd:Track.mp3', '\\\\server\\share\\Track.mp3', '//server/Track.mp3', '\\\\?\\C:\\x.mp3']) {
    for (const fn of [rekordbox.ppthForUsb, rekordbox.usbAnlzPath]) {
      assert.throws(() => fn(relPath), (error) => error.constructor === Error &&
        error.message === `ppthForUsb: drive or network prefix in ${relPath}`);
    }
  }
  // The message carries the argument exactly as passed, lone surrogates included.
  assert.throws(() => rekordbox.ppthForUsb('\ud800/../x'), { message: "ppthForUsb: '.' or '..' component in \ud800/../x" });
  for (const args of [[''], [5], []]) {
    for (const fn of [rekordbox.ppthForUsb, rekordbox.usbAnlzPath]) {
      assert.throws(() => fn(...args), { name: 'TypeError', message: 'ppthForUsb: relPath must be a non-empty string' });
    }
  }
});

test('usbAnlzPath gives the analysis folder and file names', () => {
  const location = rekordbox.usbAnlzPath('Contents/Artist/Track.mp3');
  assert.deepStrictEqual(location, {
    dir: '/PIONEER/USBANLZ/P039/0002BFA3',
    dat: '/PIONEER/USBANLZ/P039/0002BFA3/ANLZ0000.DAT',
    ext: '/PIONEER/USBANLZ/P039/0002BFA3/ANLZ0000.EXT',
    ex2: '/PIONEER/USBANLZ/P039/0002BFA3/ANLZ0000.2EX',
  });
  assert.deepStrictEqual(rekordbox.usbAnlzPath('Contents\\Artist\\Track.mp3'), location);
  assert.strictEqual(rekordbox.usbAnlzPath('a.mp3').dir, '/PIONEER/USBANLZ/P027/0002F047');
  assert.strictEqual(rekordbox.usbAnlzPath('/a.mp3').dir, '/PIONEER/USBANLZ/P027/0002F047');
  assert.strictEqual(rekordbox.usbAnlzPath('A.mp3').dir, '/PIONEER/USBANLZ/P05F/00015AFF');
  // Composed and decomposed spellings reach the same folder.
  assert.strictEqual(rekordbox.usbAnlzPath('Contents/Caf\u00e9.mp3').dir, '/PIONEER/USBANLZ/P010/0000CF32');
  assert.strictEqual(rekordbox.usbAnlzPath('Contents/Cafe\u0301.mp3').dir, '/PIONEER/USBANLZ/P010/0000CF32');
  assert.strictEqual(rekordbox.usbAnlzPath('Contents/\u{1D11E}.mp3').dir, '/PIONEER/USBANLZ/P00D/000209D1');
  for (let i = 0; i < 500; i++) {
    const [, folder, hash] = rekordbox.usbAnlzPath(`Contents/${i}.mp3`).dir.match(/^\/PIONEER\/USBANLZ\/P([0-9A-F]{3})\/([0-9A-F]{8})$/);
    assert.ok(parseInt(folder, 16) <= 0x7f && parseInt(hash, 16) <= 0x30d42);
  }
});

test('ppthForShareTree takes bare file names only', () => {
  assert.strictEqual(rekordbox.ppthForShareTree('track.mp3'), '?/track.mp3');
  assert.strictEqual(rekordbox.ppthForShareTree('Cafe\u0301.mp3'), '?/Caf\u00e9.mp3');
  assert.strictEqual(rekordbox.ppthForShareTree('...'), '?/...');
  for (const args of [['dir/track.mp3'], ['dir\\track.mp3'], [''], [7], [], ['.'], ['..']]) {
    assert.throws(() => rekordbox.ppthForShareTree(...args),
      { name: 'TypeError', message: 'ppthForShareTree: fileName must be a bare file name' });
  }
});

test('normalisation uses the realm\'s own String.prototype.normalize', (t) => {
  const original = String.prototype.normalize;
  t.after(() => { String.prototype.normalize = original; });
  String.prototype.normalize = function normalize(form) { return `${original.call(this, form)}!`; };
  assert.strictEqual(rekordbox.ppthForUsb('a'), '/a!');
  String.prototype.normalize = () => { throw new RangeError('no tables'); };
  assert.throws(() => rekordbox.ppthForShareTree('a'), { name: 'RangeError', message: 'no tables' });
});
