'use strict';
// Audio for the analysis tests: files made with the ffmpeg CLI, MPEG streams built byte by byte, and
// interleaved 16-bit stereo PCM in Buffers.
const { execFileSync } = require('node:child_process');

const { fixtureFolder } = require('../../testing/node-fixtures/fixture_folder');

// The file as the ffmpeg CLI decodes it to 16-bit stereo at its own rate; `inputArguments` go before
// the input (decoder flags).
function ffmpegPcm(file, inputArguments = []) {
  return execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', ...inputArguments, '-i', file, '-ac', '2', '-f', 's16le', '-'],
    { maxBuffer: 1 << 28 });
}

// `seconds` of a stereo tone pair (440 Hz left, 3 kHz right at half level) at the rate.
function tonePcm(rate, seconds) {
  const frames = Math.round(rate * seconds);
  const pcm = Buffer.alloc(4 * frames);
  for (let i = 0; i < frames; i++) {
    pcm.writeInt16LE(Math.round(20000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 4 * i);
    pcm.writeInt16LE(Math.round(10000 * Math.sin((2 * Math.PI * 3000 * i) / rate)), 4 * i + 2);
  }
  return pcm;
}

// MPEG audio frames with zero payloads. A frame is {version: 1 | 2 | 25, layer, bitrateIndex,
// rateIndex, mode}; the defaults make MPEG-1 Layer III at 128 kbit/s and 44100 Hz, 417 bytes each.
const kBitrates = {
  '1-1': [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  '1-2': [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  '1-3': [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  '2-1': [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  '2-2': [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};
const kRates = { 1: [44100, 48000, 32000], 2: [22050, 24000, 16000], 25: [11025, 12000, 8000] };

function mpegFrame({ version = 1, layer = 3, bitrateIndex = 9, rateIndex = 0, mode = 0 } = {}) {
  const table = version === 1 ? `1-${layer}` : layer === 1 ? '2-1' : '2-2';
  const bitrate = kBitrates[table][bitrateIndex] * 1000;
  const rate = kRates[version][rateIndex];
  const length = layer === 1 ? 4 * Math.floor((12 * bitrate) / rate)
    : Math.floor(((layer === 3 && version !== 1 ? 72 : 144) * bitrate) / rate);
  const versionBits = version === 1 ? 3 : version === 2 ? 2 : 0;
  const word = (0xFFE00000 | (versionBits << 19) | ((4 - layer) << 17) | (1 << 16) | (bitrateIndex << 12) |
    (rateIndex << 10) | (mode << 6)) >>> 0;
  const frame = Buffer.alloc(length);
  frame.writeUInt32BE(word, 0);
  return frame;
}

function mpegFrames(spec, count) {
  return Buffer.concat(Array.from({ length: count }, () => mpegFrame(spec)));
}

module.exports = { fixtureFolder, ffmpegPcm, tonePcm, mpegFrame, mpegFrames };
