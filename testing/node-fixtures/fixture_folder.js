'use strict';
// A temporary folder for one node test file's fixtures, removed when the process exits: files made
// with the ffmpeg CLI from an lavfi source, or written from bytes.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

function fixtureFolder(name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-`));
  process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  return {
    path: (file) => path.join(folder, file),
    // ffmpeg with an lavfi source and output arguments (an array), writing `file`.
    generate(file, source, outputArguments = []) {
      const output = path.join(folder, file);
      execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', source, ...outputArguments, output]);
      return output;
    },
    write(file, bytes) {
      const output = path.join(folder, file);
      fs.writeFileSync(output, bytes);
      return output;
    },
  };
}

module.exports = { fixtureFolder };
