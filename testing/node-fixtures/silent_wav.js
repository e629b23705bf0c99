'use strict';
// A WAV header for 16-bit stereo at 44.1 kHz followed by `bytes` of silence, the silence left as a
// hole in the file so that making even a 1-GB file costs nothing. `formatTag` other than 1 (PCM)
// makes a file that no decoder reads, as a file of a codec the decoder lacks is.
const fs = require('node:fs');

function silentWav(file, bytes, { formatTag = 1 } = {}) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + bytes, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(formatTag, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(bytes, 40);
  fs.writeFileSync(file, header);
  fs.truncateSync(file, 44 + bytes);
  return file;
}

module.exports = { silentWav };
