'use strict';
// Run by transferred_inputs.test.js with one thread in the libuv pool and --expose-gc: every call of
// trackdecode that takes a whole file or a Float32Array is made while the pool is held by a read of a
// FIFO; then each argument's buffer is transferred away, its new owner collected and buffers of other
// content allocated and filled in its place before the pool is let go. Prints, as JSON, what each
// call answered beside the answer for an untouched copy of its argument.
//   node --expose-gc transferred_input_calls.js <addon> <file.wav> <other.wav> <folder>
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');

const [addon, filePath, otherPath, folder] = process.argv.slice(2);
const trackdecode = require(addon);

const kFrames = 5 * 44100;

function arrayBufferOf(file) {
  const bytes = fs.readFileSync(file);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

function channelsToEncode() {
  const left = new Float32Array(kFrames);
  const right = new Float32Array(kFrames);
  for (let i = 0; i < kFrames; i++) {
    left[i] = 0.5 * Math.sin((2 * Math.PI * 440 * i) / 44100);
    right[i] = 0.25 * Math.cos((2 * Math.PI * 660 * i) / 44100);
  }
  return [left, right];
}

// What an answer says: numbers and texts as they are, the bytes of buffers and typed arrays by their
// digest.
function summary(value) {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
    const bytes = value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return { bytes: bytes.length, sha1: crypto.createHash('sha1').update(bytes).digest('hex') };
  }
  // A long table (the frame table) by its digest too.
  if (Array.isArray(value) && value.length > 8) {
    return { entries: value.length, sha1: crypto.createHash('sha1').update(JSON.stringify(value)).digest('hex') };
  }
  if (Array.isArray(value)) return value.map(summary);
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, summary(value[key])]));
  }
  return value;
}

function settled(promise) {
  return promise.then((value) => ({ value: summary(value) }), (error) => ({ error: String(error && error.message ? error.message : error) }));
}

function outcome(call) {
  try {
    return settled(call());
  } catch (error) {
    return Promise.resolve({ thrown: `${error.name}: ${error.message}` });
  }
}

// The one thread of the pool, held in the open of a FIFO until `release` opens its other end.
function holdPool() {
  const fifo = path.join(folder, 'gate');
  execFileSync('mkfifo', [fifo]);
  const opened = new Promise((resolve, reject) => fs.open(fifo, 'r', (error, fd) => (error ? reject(error) : resolve(fd))));
  return async function release() {
    const writer = fs.openSync(fifo, 'w');
    fs.closeSync(writer);
    fs.closeSync(await opened);
  };
}

// Detaches the buffer, lets its memory go and fills the memory that comes next with other content.
async function transferAndRefill(buffers, fill) {
  let owners = buffers.map((buffer) => structuredClone(buffer, { transfer: [buffer] }));
  const lengths = owners.map((owner) => owner.byteLength);
  owners = null;
  for (let round = 0; round < 3; round++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  return lengths.map((length) => fill(new ArrayBuffer(length)));
}

// The byte calls: name and how a buffer is passed.
const byteCalls = {
  getAudioInformation: (input) => trackdecode.getAudioInformation(input),
  getAudioDuration: (input) => trackdecode.getAudioDuration(input),
  getAudioPreview: (input) => trackdecode.getAudioPreview(input),
  getFullAudioPreview: (input) => trackdecode.getFullAudioPreview(input),
  decodePacketAudioData: (input) => trackdecode.decodePacketAudioData(input, 0, 2 * 44100),
  getWaveformPreview: (input) => trackdecode.getWaveformPreview(input, 398, 44100),
  convertToWav: (input) => trackdecode.convertToWav(input),
};

async function main() {
  const fileBytes = arrayBufferOf(filePath);
  const otherBytes = new Uint8Array(arrayBufferOf(otherPath));
  const [left, right] = channelsToEncode();
  const encoderOptions = { format: 'wav', sampleRate: 44100, channels: 2, bitDepth: 16 };
  const encoded = path.join(folder, 'transferred.wav');
  const { encoderId } = await trackdecode.startEncoder(encoded, encoderOptions);

  const release = holdPool();
  const passed = Object.keys(byteCalls).map(() => fileBytes.slice(0));
  const pending = Object.values(byteCalls).map((call, i) => outcome(() => call(passed[i])));
  const resampled = [left.slice(), right.slice()];
  pending.push(outcome(() => trackdecode.resampleAudio(resampled, { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 2 })));
  const toEncode = [left.slice(), right.slice()];
  pending.push(outcome(() => trackdecode.processEncoder(encoderId, toEncode[0], toEncode[1])));

  const refills = await transferAndRefill([...passed, ...resampled.map((a) => a.buffer), ...toEncode.map((a) => a.buffer)], (buffer) => {
    const bytes = new Uint8Array(buffer);
    if (buffer.byteLength === fileBytes.byteLength) {
      bytes.set(otherBytes.subarray(0, bytes.length));
    } else {
      new Float32Array(buffer).fill(-0.25);
    }
    return buffer;
  });
  await release();
  const answers = await Promise.all(pending);
  await settled(trackdecode.flushEncoder(encoderId));
  await settled(trackdecode.closeEncoder(encoderId));
  // The memory stays filled with the other content until the calls have settled.
  refills.length = 0;

  // The second channel's getter transfers the first channel's buffer away and fills what was its
  // memory with other content.
  const first = left.slice();
  const withGetter = [first];
  Object.defineProperty(withGetter, 1, {
    enumerable: true,
    get() {
      new Float32Array(structuredClone(first.buffer, { transfer: [first.buffer] })).fill(-0.25);
      return right.slice();
    },
  });
  answers.push(await outcome(() => trackdecode.resampleAudio(withGetter, { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 2 })));

  const names = [...Object.keys(byteCalls), 'resampleAudio', 'processEncoder', 'resampleAudio, the first channel transferred by the second one\'s getter'];
  const references = [];
  for (const call of Object.values(byteCalls)) references.push(await outcome(() => call(fileBytes.slice(0))));
  references.push(await outcome(() => trackdecode.resampleAudio([left.slice(), right.slice()],
    { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 2 })));
  const reference = path.join(folder, 'reference.wav');
  const second = await trackdecode.startEncoder(reference, encoderOptions);
  references.push(await outcome(() => trackdecode.processEncoder(second.encoderId, left.slice(), right.slice())));
  await trackdecode.flushEncoder(second.encoderId);
  await trackdecode.closeEncoder(second.encoderId);
  references.push(references[names.indexOf('resampleAudio')]);

  // A buffer detached before the call, beside an empty one.
  const detached = (make) => {
    const value = make();
    structuredClone(value instanceof ArrayBuffer ? value : value.buffer, { transfer: [value instanceof ArrayBuffer ? value : value.buffer] });
    return value;
  };
  const emptyAnswers = {};
  for (const [name, call] of Object.entries(byteCalls)) {
    emptyAnswers[name] = {
      detached: await outcome(() => call(detached(() => fileBytes.slice(0)))),
      empty: await outcome(() => call(new ArrayBuffer(0))),
    };
  }
  const resampleOptions = { fromSampleRate: 44100, toSampleRate: 48000, toChannels: 1 };
  emptyAnswers.resampleAudio = {
    detached: await outcome(() => trackdecode.resampleAudio([detached(() => left.slice())], resampleOptions)),
    empty: await outcome(() => trackdecode.resampleAudio([new Float32Array(0)], resampleOptions)),
  };
  const third = await trackdecode.startEncoder(path.join(folder, 'empty.wav'), encoderOptions);
  emptyAnswers.processEncoder = {
    detached: await outcome(() => trackdecode.processEncoder(third.encoderId, detached(() => left.slice()), detached(() => right.slice()))),
    empty: await outcome(() => trackdecode.processEncoder(third.encoderId, new Float32Array(0), new Float32Array(0))),
  };
  await trackdecode.closeEncoder(third.encoderId);

  // Each encoder call answers with its own encoder's id.
  const encoderCall = names.indexOf('processEncoder');
  for (const answer of [answers[encoderCall], references[encoderCall]]) if (answer.value) delete answer.value.encoderId;
  const calls = names.map((name, i) => ({ name, answer: answers[i], reference: references[i], ...emptyAnswers[name] }));
  process.stdout.write(`${JSON.stringify({ calls, encoded, reference, frames: kFrames })}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
