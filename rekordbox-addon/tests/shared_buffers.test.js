'use strict';
// mp3Timeline over a Buffer whose memory is a SharedArrayBuffer that a worker thread keeps writing
// during the call: the report is made from the bytes as they were at the call, and with the memory
// left alone it is the report of a plain Buffer of the same bytes.
const test = require('node:test');
require('../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const { rekordbox } = require(path.join(process.env.TSO_OUT_DIR, 'tessaro-export.node'));
const { fixtureFolder, mpegFrames } = require('./audio_fixtures.js');

const folder = fixtureFolder('rekordbox-shared-buffers');

// Writes the shared bytes until told to stop: frame headers whose rate index turns to the reserved
// 3 and back, random bytes over a window, and the original frames again.
const writer = `
const { workerData, parentPort } = require('node:worker_threads');
const { shared, original, headers, control } = workerData;
const bytes = new Uint8Array(shared);
let seed = 12345;
const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
parentPort.postMessage('writing');
for (let round = 0; Atomics.load(control, 0) === 0; ++round) {
  if (round % 3 === 0) {
    for (const at of headers) bytes[at + 2] ^= 0x0C;
  } else if (round % 3 === 1) {
    const start = Math.floor(random() * bytes.length);
    const end = Math.min(bytes.length, start + 1 + Math.floor(random() * 4096));
    for (let i = start; i < end; ++i) bytes[i] = Math.floor(random() * 256);
  } else {
    bytes.set(original);
  }
}
bytes.set(original);
`;

function frameHeaders(bytes) {
  const offsets = [];
  for (let i = 0; i + 3 < bytes.length; ++i) if (bytes[i] === 0xFF && (bytes[i + 1] & 0xE0) === 0xE0) offsets.push(i);
  return offsets;
}

function sharedCopy(bytes) {
  const shared = new SharedArrayBuffer(bytes.length);
  new Uint8Array(shared).set(bytes);
  return shared;
}

const sources = [
  ['an encoded MP3', () => fs.readFileSync(folder.generate('encoded.mp3', 'sine=duration=4', ['-ac', '2', '-b:a', '128k']))],
  ['MPEG-2 frames built byte by byte', () => mpegFrames({ version: 2, layer: 3, bitrateIndex: 8, rateIndex: 1 }, 400)],
];

// Each view while the worker writes, then with the bytes as they were: the report of a plain Buffer.
test('shared memory that a worker keeps writing during the calls is read as it was at each call', async () => {
  for (const [name, make] of sources) {
    const bytes = make();
    const shared = sharedCopy(bytes);
    const views = [['Buffer', Buffer.from(shared), bytes], ['Uint8Array', new Uint8Array(shared), bytes],
      ['Buffer from byte 1', Buffer.from(shared, 1, bytes.length - 1), bytes.subarray(1)]];
    for (const [kind, view, same] of views) {
      const plain = rekordbox.mp3Timeline(Buffer.from(same));
      assert.notStrictEqual(plain, null, name);
      const control = new Int32Array(new SharedArrayBuffer(4));
      const worker = new Worker(writer, { eval: true, workerData: { shared, original: bytes, headers: frameHeaders(bytes), control } });
      await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
      const keys = Object.keys(plain).filter((key) => key !== 'reason');
      let calls = 0;
      // For 700 ms and 20 calls at least: however slow the machine, the calls meet the writes.
      for (const end = Date.now() + 700; Date.now() < end || calls < 20; ++calls) {
        const report = rekordbox.mp3Timeline(view);
        if (report === null) continue;
        assert.deepStrictEqual(Object.keys(report).filter((key) => key !== 'reason'), keys, `${name}, ${kind}`);
        assert.ok([384, 576, 1152].includes(report.samplesPerFrame), `${name}, ${kind}: ${JSON.stringify(report)}`);
      }
      Atomics.store(control, 0, 1);
      await new Promise((resolve) => worker.once('exit', resolve));
      // The worker put the bytes back as they were.
      assert.deepStrictEqual(rekordbox.mp3Timeline(view), plain, `${name}, ${kind}`);
    }
  }
});
