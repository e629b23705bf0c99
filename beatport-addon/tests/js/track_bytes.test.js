'use strict';
// Track bytes, whole and in ranges while the track downloads, compared with the served file.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { serveFile, serveTrack, signedIn, generated } = require('./track_support.js');

test('track bytes', async (t) => {
  const { service, folder } = await signedIn(t, BeatportClient, 3);
  t.after(() => BeatportClient.release());
  const content = crypto.randomBytes(200000);
  const file = path.join(folder, 'track.bin');
  fs.writeFileSync(file, content);

  await t.test('argument errors', () => {
    for (const args of [[], ['1']]) {
      assert.throws(() => BeatportClient.getTrackBytes(...args), { name: 'TypeError', message: 'Wrong arguments' });
      assert.throws(() => BeatportClient.getGuestTrackBytes(...args), { name: 'TypeError', message: 'Wrong arguments' });
    }
    for (const args of [[1, 2], [1, 2, '3'], [1, 2, 3, 4]]) {
      assert.throws(() => BeatportClient.getTrackBytesRange(...args), TypeError);
    }
    assert.throws(() => BeatportClient.getTrackBytesRange(1, -1, 3), { name: 'RangeError', message: 'offset and length must not be negative' });
    assert.throws(() => BeatportClient.getTrackBytesRange(1, 0, -3), RangeError);
  });

  await t.test('ranges while the track downloads, then the whole track', async () => {
    await serveFile(service, 31, file, { chunkBytes: 20000, chunkDelayMs: 20 });
    const pieces = [];
    let offset = 0;
    let notYet = 0;
    for (let round = 0; round < 2000 && offset < content.length; ++round) {
      const answer = await BeatportClient.getTrackBytesRange(31, offset, 65536);
      if (answer.result === -2) {
        ++notYet;
        await new Promise((resolve) => setTimeout(resolve, 5));
        continue;
      }
      assert.ok(answer.result > 0, JSON.stringify(answer));
      assert.ok([0, 1].includes(answer.status));
      assert.strictEqual(answer.bytes.byteLength, answer.result);
      pieces.push(Buffer.from(answer.bytes));
      offset += answer.result;
      assert.strictEqual(answer.eof, offset === content.length);
    }
    assert.ok(Buffer.concat(pieces).equals(content), 'the ranges make the file');
    assert.ok(notYet > 0, 'some bytes were not there yet');
    assert.deepStrictEqual(await BeatportClient.getTrackBytesRange(31, content.length, 10),
      { result: 0, eof: true, status: 0, totalBytes: content.length, downloadedBytes: content.length });
    const empty = await BeatportClient.getTrackBytesRange(31, 5, 0);
    assert.strictEqual(empty.result, 0);
    assert.strictEqual(empty.eof, false);
    assert.ok(Buffer.from(await BeatportClient.getTrackBytes(31)).equals(content));
  });

  await t.test('the whole track waits for its download', async () => {
    await serveFile(service, 32, file, { chunkBytes: 25000, chunkDelayMs: 20 });
    const [one, two] = await Promise.all([BeatportClient.getTrackBytes(32), BeatportClient.getTrackBytes(32)]);
    assert.ok(Buffer.from(one).equals(content));
    assert.ok(Buffer.from(two).equals(content));
  });

  await t.test('a failed track gives -1 and is released', async () => {
    await service.route('GET', '/v4/catalog/tracks/33/download/', { status: 404, json: { detail: 'Not found.' } });
    let answer;
    for (let round = 0; round < 200; ++round) {
      answer = await BeatportClient.getTrackBytesRange(33, 0, 10);
      if (answer.result !== -2) break;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.strictEqual(answer.result, -1);
    assert.strictEqual(answer.status, BeatportClient.LoadStatus.UnknownTrack);
    assert.ok(!BeatportClient.getCurrentTrackReaders().includes(33));
    await assert.rejects(BeatportClient.getTrackBytes(33), { message: 'Unable to get track bytes.' });
  });

  await t.test('guest bytes', async () => {
    await serveFile(service, 34, file, { chunkBytes: 50000, chunkDelayMs: 10 });
    assert.ok(Buffer.from(await BeatportClient.getGuestTrackBytes(34)).equals(content));
  });

  await t.test('a download cut short is a failure, never the track', async () => {
    // The HEAD announces the whole file; the GET (HTTP/1.0, no length) ends cleanly after 50,000 bytes.
    await serveTrack(service, 35, 300000, { noLength: true, endAfterBytes: 50000 });
    await service.route('HEAD', '/files/35', { bytes: { size: 300000, seed: 35 } });
    // Failed while the read waits, or already failed when it starts: either way no bytes.
    await assert.rejects(BeatportClient.getTrackBytes(35), {
      message: /^(Track download failed with status DownloadError|Unable to get track bytes\.)$/,
    });
    await BeatportClient.releaseAllTrackReaders();
    // The short body was not kept: once the service sends the whole file, the whole file comes.
    await serveTrack(service, 35, 300000);
    assert.ok(Buffer.from(await BeatportClient.getTrackBytes(35)).equals(generated(300000, 35)));
  });

  await t.test('the bytes are the track as downloaded, whatever its HEAD announced', async () => {
    const peak = () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
    const before = peak();
    const cases = [
      { name: 'a HEAD that announces 1000', head: { bytes: { size: 300000, seed: 36 }, announcedLength: 1000 } },
      { name: 'a failed HEAD with a 2-byte body', head: { status: 500, body: 'no' } },
      { name: 'no length anywhere', head: { bytes: { size: 300000, seed: 36 }, noLength: true }, get: { noLength: true } },
      { name: 'a HEAD that announces 2 GB', head: { bytes: { size: 300000, seed: 36 }, announcedLength: 2147483647 } },
    ];
    for (const [index, item] of cases.entries()) {
      const id = 36 + index * 100;
      await serveTrack(service, id, 300000, { bytes: { size: 300000, seed: 36 }, ...(item.get ?? {}) });
      await service.route('HEAD', `/files/${id}`, item.head);
      const bytes = Buffer.from(await BeatportClient.getTrackBytes(id));
      assert.ok(bytes.equals(generated(300000, 36)), `${item.name}: ${bytes.length} bytes`);
      BeatportClient.releaseTrackReader(id);
    }
    assert.ok(peak() - before < 512 * 1024 * 1024, `the reads reserved ${peak() - before} bytes more`);
  });

  await t.test('signed out', async () => {
    await BeatportClient.logout();
    await assert.rejects(BeatportClient.getTrackBytes(31), { message: 'Client is not valid' });
    await assert.rejects(BeatportClient.getTrackBytesRange(31, 0, 1), { message: 'Client is not valid' });
  });
});
