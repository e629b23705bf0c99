'use strict';
// Loading fxrack makes the application-data folder "Tessaro" in the user's configuration folder,
// before any call and whatever the user already has there, and finds the default plug-in scan
// folder "Plugins" inside it (not created) once, for the life of the add-on.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// In a child whose HOME is `home`: what the folder and the scan folder `scan` are right after
// loading, then the plug-in list read with the default scan folder after HOME has moved elsewhere.
// The log is written to `log`.
function loadIn(home, scan, log) {
  const script = `
    const fs = require('node:fs');
    const fxrack = require(process.env.ADDON);
    const kind = (file) => { try { const s = fs.lstatSync(file); return s.isSymbolicLink() ? 'link' : s.isDirectory() ? 'folder' : 'file'; } catch { return 'missing'; } };
    const atLoad = [kind(process.env.FOLDER), kind(process.env.SCAN)];
    process.env.HOME = fs.mkdtempSync(require('node:path').join(require('node:os').tmpdir(), 'fxjs-moved-'));
    fxrack.initializeLog(process.env.LOG, 4, 0, false, true);
    const plugins = fxrack.getPluginListWithoutScanning();
    fs.rmSync(process.env.HOME, { recursive: true });
    console.log(JSON.stringify({ atLoad, plugins }));
  `;
  const child = spawnSync(process.execPath, ['-e', script], {
    env: {
      ...process.env, HOME: home, ADDON: path.join(process.env.TSO_OUT_DIR, 'fxrack.node'),
      FOLDER: path.join(home, '.config', 'Tessaro'), SCAN: scan, LOG: log, DISPLAY: ':65000',
    },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.strictEqual(child.status, 0, child.stderr);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

const cases = [
  { name: 'missing, with the configuration folder', arrange: () => {}, atLoad: 'folder', data: '.config/Tessaro' },
  {
    name: 'already there, with what it holds',
    arrange: (home) => {
      fs.mkdirSync(path.join(home, '.config', 'Tessaro'), { recursive: true });
      fs.writeFileSync(path.join(home, '.config', 'Tessaro', 'kept.txt'), 'kept');
    },
    atLoad: 'folder',
    data: '.config/Tessaro',
    kept: ['.config/Tessaro/kept.txt', 'kept'],
  },
  {
    name: 'a file in its way',
    arrange: (home) => {
      fs.mkdirSync(path.join(home, '.config'));
      fs.writeFileSync(path.join(home, '.config', 'Tessaro'), 'not a folder');
    },
    atLoad: 'file',
    data: '.config/Tessaro',
    kept: ['.config/Tessaro', 'not a folder'],
  },
  {
    name: 'a link to a folder elsewhere',
    arrange: (home) => {
      fs.mkdirSync(path.join(home, 'elsewhere'));
      fs.mkdirSync(path.join(home, '.config'));
      fs.symlinkSync(path.join(home, 'elsewhere'), path.join(home, '.config', 'Tessaro'));
    },
    atLoad: 'link',
    data: 'elsewhere',
  },
];

for (const { name, arrange, atLoad, data, kept } of cases) {
  test(`the application-data folder ${name}`, (t) => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'fxjs-appdata-'));
    t.after(() => fs.rmSync(home, { recursive: true, force: true }));
    arrange(home);
    const log = path.join(os.tmpdir(), `fxjs-appdata-${process.pid}-${path.basename(home)}.log`);
    t.after(() => fs.rmSync(log, { force: true }));

    const plugins = path.join(home, data, 'Plugins');
    const seen = loadIn(home, plugins, log);
    // The scan folder itself is made only when a plug-in list is first kept there.
    assert.deepStrictEqual(seen, { atLoad: [atLoad, 'missing'], plugins: [] });
    if (kept) assert.strictEqual(fs.readFileSync(path.join(home, kept[0]), 'utf8'), kept[1]);
    // Found at load: HOME had moved by the time of the call.
    assert.ok(fs.readFileSync(log, 'utf8').includes(`Using default plugin scan directory: '${plugins}'`), fs.readFileSync(log, 'utf8'));
  });
}
