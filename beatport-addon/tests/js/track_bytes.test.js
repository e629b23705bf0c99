'use strict';
// Track bytes, whole and in ranges while the track downloads, compared with the served file.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const { BeatportClient } = require(path.join(process.env.TSO_OUT_DIR, 'beatport-bridge.node'));
const { serveFile, signedIn } = require('./track_support.js');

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

  await t.test('signed out', async () => {
    await BeatportClient.logout();
    await assert.rejects(BeatportClient.getTrackBytes(31), { message: 'Client is not valid' });
    await assert.rejects(BeatportClient.getTrackBytesRange(31, 0, 1), { message: 'Client is not valid' });
  });
});
