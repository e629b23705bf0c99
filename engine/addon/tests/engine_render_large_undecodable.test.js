'use strict';
// A large file that cannot be decoded, as a file of a codec the decoder lacks is (a 2-GiB WAV whose
// format tag nobody knows), in a 3-track mix: its export reads the file about as little as one of a
// file of 30 bytes, no more than once its size beyond, instead of reading it whole on every failed
// opening, and a cancel while it is opened ends the export at once. Each export runs in a process of
// its own (export_read_bytes.js), so that what it reads is the engine's.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { fixtureFolder } = require('../../../testing/node-fixtures/fixture_folder.js');
const { silentWav } = require('../../../testing/node-fixtures/silent_wav.js');

const folder = fixtureFolder('tso-engine-large-undecodable');
const runner = path.join(__dirname, '../../../testing/node-fixtures/export_read_bytes.js');
const largeBytes = 2 ** 31;

const tones = [440, 660].map((frequency) => folder.generate(`tone-${frequency}.wav`,
  `sine=frequency=${frequency}:duration=30`, ['-ac', '2', '-c:a', 'pcm_s16le']));

// A WAV whose format tag nobody knows, `size` bytes long.
const unknownFormatWav = (name, size) => silentWav(folder.path(name), size - 44, { formatTag: 0x4242 });

function exportInChild(undecodable, cancelAfter = null) {
  const run = spawnSync(process.execPath, [runner, JSON.stringify([undecodable, ...tones]),
    ...(cancelAfter === null ? [] : [String(cancelAfter)])], { encoding: 'utf8', timeout: 120000 });
  assert.strictEqual(run.status, 0, `${run.signal ?? ''} ${run.stderr}`);
  return JSON.parse(run.stdout.trim().split('\n').pop());
}

test('an export of a mix with a large file that cannot be decoded reads it no more than once beyond its size, and a cancel ends it at once',
  { timeout: 300000 }, async (t) => {
    const small = exportInChild(folder.write('small.wav', Buffer.from('RIFF\x16\x00\x00\x00WAVEnot any chunk here', 'latin1')));
    const large = exportInChild(unknownFormatWav('large.wav', largeBytes));
    t.diagnostic(`read ${(small.readBytes / 2 ** 20).toFixed(1)} MiB in ${small.seconds.toFixed(2)} s with the 30-byte ` +
      `file, ${(large.readBytes / 2 ** 20).toFixed(1)} MiB in ${large.seconds.toFixed(2)} s with the 2-GiB one`);
    for (const [size, { result }] of [['30-byte', small], ['2-GiB', large]]) {
      assert.strictEqual(result.status, 'done', `${size}: ${JSON.stringify(result)}`);
      assert.ok(result.report.diagnostics.some((line) => line.startsWith('cannot decode ')),
        `${size}: ${JSON.stringify(result.report.diagnostics)}`);
    }
    assert.ok(large.readBytes - small.readBytes <= largeBytes,
      `the 2-GiB file cost ${((large.readBytes - small.readBytes) / 2 ** 20).toFixed(0)} MiB more to read`);

    const cancelled = exportInChild(unknownFormatWav('cancelled.wav', largeBytes), 300);
    t.diagnostic(`cancelled 300 ms in: ${cancelled.result.status} ${cancelled.afterCancel.toFixed(0)} ms after the cancel`);
    assert.strictEqual(cancelled.result.status, 'cancelled', JSON.stringify(cancelled.result));
    assert.ok(cancelled.afterCancel < 1000, `the export ended ${cancelled.afterCancel.toFixed(0)} ms after the cancel`);
  });
