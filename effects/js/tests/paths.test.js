'use strict';
// Relative and "~" paths handed to the entry points that take paths (initializeLog, getAudioFileInfo,
// decodeFullAudio, decodeAudio, setMultiEffect, setPluginScannerDirectory) resolve against the working
// folder and HOME only when their names are UTF-8 text: in a folder named in overlong UTF-8, each
// entry goes on as for a missing file, and names nothing in that folder.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'fxjs-paths-'));
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));
// "Gai" and an overlong two-byte "n", as raw bytes: JavaScript texts cannot hold them.
const odd = Buffer.concat([Buffer.from(`${base}/Gai`), Buffer.from([0xc1, 0xae])]);
const plain = Buffer.from(`${base}/plain`);
const tone = path.join(base, 'tone.wav');
execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=f=440:r=44100:d=0.1', tone]);
for (const folder of [odd, plain]) {
  fs.mkdirSync(folder);
  fs.copyFileSync(tone, Buffer.concat([folder, Buffer.from('/tone.wav')]));
  fs.mkdirSync(Buffer.concat([folder, Buffer.from('/presets')]));
}
const inside = (folder, name) => Buffer.concat([folder, Buffer.from(`/${name}`)]);

// The child runs in the folder, which is also its HOME; a shell sets both from the raw bytes.
function runChild(folder, style) {
  const octal = [...folder].map((byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
  const script = `cd "$(printf '${octal}')" && HOME="$PWD" exec "$0" "$@"`;
  const run = spawnSync('/bin/sh', ['-c', script, process.execPath, path.join(__dirname, 'paths_child.js'), style],
    { encoding: 'utf8', timeout: 60000, env: { ...process.env, DISPLAY: ':65000' } });
  assert.strictEqual(run.status, 0, run.stdout + run.stderr);
  const result = run.stdout.split('\n').find((line) => line.startsWith('RESULT '));
  assert.ok(result, run.stdout + run.stderr);
  return { result: JSON.parse(result.slice('RESULT '.length)), output: run.stdout };
}

const unconfigured = 'Creating fxrack object while multi effects are not yet correctly configured';

for (const style of ['relative', 'home']) {
  test(`${style} paths in folders named in UTF-8 are found`, () => {
    const { result, output } = runChild(plain, style);
    assert.deepStrictEqual(result, { info: 'supported', full: 'decoded', part: 'decoded' });
    assert.ok(!output.includes(unconfigured), output);
    assert.ok(!output.includes('is not used'), output);
    assert.ok(fs.existsSync(inside(plain, 'fx.log')));
    assert.ok(fs.statSync(inside(plain, 'plugins')).isDirectory());
    fs.rmSync(inside(plain, 'fx.log'));
    fs.rmSync(inside(plain, 'plugins'), { recursive: true });
  });

  test(`${style} paths in a folder named in overlong UTF-8 are missing files`, () => {
    const { result, output } = runChild(odd, style);
    assert.deepStrictEqual(result,
      { info: 'File does not exist.', full: 'Failed to decode audiofile', part: 'Failed to decode audiofile' });
    assert.ok(output.includes(unconfigured), output);
    const folderText = style === 'home' ? 'HOME' : 'the working folder';
    const reason = `${folderText} "${base}/Gai\\xc1\\xae" is not UTF-8 text`;
    const given = (name) => (style === 'home' ? `~/${name}` : name);
    for (const [what, name] of [['getAudioFileInfo', 'tone.wav'], ['decodeFullAudio', 'tone.wav'],
      ['decodeAudio', 'tone.wav'], ['setMultiEffect', 'presets'], ['setPluginScannerDirectory', 'plugins']]) {
      assert.ok(output.includes(`] ${what}: the path "${given(name)}" is not used: ${reason}`), `${what}\n${output}`);
    }
    assert.ok(output.includes(`the log file "${given('fx.log')}" is not written: ${reason}`), output);
    assert.deepStrictEqual(fs.readdirSync(odd).sort(), ['presets', 'tone.wav']);
  });
}
