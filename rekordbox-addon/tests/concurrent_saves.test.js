'use strict';
// saveAnlz from several processes onto one file at the same time (an export running while the
// application saves the same track): every save completes, a reader only ever sees one complete
// document, and no temporary file is left.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const addon = path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node');
const { rekordbox } = require(addon);

// Documents of different lengths, so that a mix of two shows in the length as well as the bytes.
const documentOf = (writer) => ({ sections: [{ fourcc: 'PPTH', type: 'path', path: `/Contents/${'x'.repeat(2000 * (writer + 1))}.mp3` }] });

function saver(target, writer, saves) {
  const script = `const { rekordbox } = require(${JSON.stringify(addon)});
    const doc = ${JSON.stringify(documentOf(writer))};
    for (let i = 0; i < ${saves}; i++) rekordbox.saveAnlz(${JSON.stringify(target)}, doc);`;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => { errors += chunk; });
    child.on('exit', (code) => resolve({ code, errors }));
  });
}

test('saves of one file from four processes at once never mix or fail', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rekordbox-concurrent-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const target = path.join(folder, 'ANLZ0000.DAT');
  const expected = [0, 1, 2, 3].map((writer) => rekordbox.writeAnlz(documentOf(writer)));
  rekordbox.saveAnlz(target, documentOf(0));

  const torn = [];
  const reader = setInterval(() => {
    const seen = fs.readFileSync(target);
    if (!expected.some((bytes) => bytes.equals(seen))) torn.push(seen.length);
  }, 1);
  const outcomes = await Promise.all([0, 1, 2, 3].map((writer) => saver(target, writer, 150)));
  clearInterval(reader);

  assert.deepStrictEqual(outcomes, [0, 1, 2, 3].map(() => ({ code: 0, errors: '' })));
  assert.deepStrictEqual(torn, []);
  assert.ok(expected.some((bytes) => bytes.equals(fs.readFileSync(target))));
  assert.deepStrictEqual(fs.readdirSync(folder), ['ANLZ0000.DAT']);
});
