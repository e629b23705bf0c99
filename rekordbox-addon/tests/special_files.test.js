'use strict';
// A pipe or a device where an ANLZ file is expected: reading it would wait for a writer, saving
// over it would put a file in its place. Both refuse.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));

test('saveAnlz and readAnlz refuse pipes and links to them, and leave them as they are', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rekordbox-special-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const pipe = path.join(folder, 'ANLZ0000.DAT');
  execFileSync('mkfifo', [pipe]);
  const link = path.join(folder, 'ANLZ0000.EXT');
  fs.symlinkSync(pipe, link);
  for (const target of [pipe, link]) {
    assert.throws(() => rekordbox.saveAnlz(target, {}), { message: `${target} is not a file` });
    assert.throws(() => rekordbox.readAnlz(target), { message: `${target} is not a file` });
  }
  assert.ok(fs.statSync(pipe).isFIFO());
  assert.ok(fs.lstatSync(link).isSymbolicLink());
  assert.deepStrictEqual(fs.readdirSync(folder).sort(), ['ANLZ0000.DAT', 'ANLZ0000.EXT']);
});
