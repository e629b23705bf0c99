'use strict';
// A WAV that no decoder reads, as a file of a codec the decoder lacks is: its fmt chunk names format
// 0x4242, and its data chunk runs to the file's end, `size` bytes in all (sparse: a large one costs
// no room on the drive).
const fs = require('node:fs');

function writeUnknownFormatWav(file, size) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(Math.min(Math.max(0, size - 8), 0xffffffff), 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(0x4242, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(Math.min(Math.max(0, size - 44), 0xffffffff), 40);
  fs.writeFileSync(file, header.subarray(0, Math.min(header.length, size)));
  fs.truncateSync(file, size);
  return file;
}

module.exports = { writeUnknownFormatWav };
