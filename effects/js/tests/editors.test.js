'use strict';
// Editor windows on a virtual X server (a child process on its own Xvfb): the Loopcloud slot's own
// editor in the add-on's process, the host's editors shown, closed, toggled and restored through
// the lanes, and the process still alive after the editors went.
const test = require('node:test');
require('../../../testing/node-fixtures/build_folders.js');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startDisplay } = require('../../../testing/node-fixtures/virtual_display.js');

test('editors open, close, toggle and restore, and closing them does not end the process', async () => {
  const { display, stop } = await startDisplay(200);
  let output;
  try {
    output = execFileSync(process.execPath, [path.join(__dirname, 'editor_child.js')],
      { encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, DISPLAY: display } });
  } finally {
    stop();
  }
  const seen = JSON.parse(output);
  assert.strictEqual(seen.loopcloud.errorMessage, '');
  assert.match(seen.loopcloud.pluginId, /^[0-9a-f-]{36}$/);
  assert.deepStrictEqual(seen.loopcloudAgain, seen.loopcloud);
  assert.strictEqual(seen.loopcloudSilent, true);
  assert.strictEqual(seen.hostStart, '');
  // [step, errorMessage, [lane 0's visibility, lane 1's]]: 1 shown, 0 closed, 2 closed for a restore.
  assert.deepStrictEqual(seen.steps, [
    ['show 0', '', [1, 0]],
    ['show 1', '', [2, 1]],
    ['restore 0', '', [1, 2]],
    ['toggle 0', '', [0, 2]],
    ['toggle 0 again', '', [1, 2]],
    ['close 0 marked', '', [2, 2]],
    ['restore 0 again', '', [1, 2]],
    ['close 0 for good', '', [0, 2]],
    ['restore 0 closed', '', [0, 2]],
    ['show 1 again', '', [0, 1]],
    ['four arguments', '', [0, 2]],
    ['show 0 again', '', [1, 2]],
    ['hide all', '', [2, 2]],
  ]);
  // The Loopcloud editor's X errors were logged and ignored, not the end of the process.
  assert.strictEqual(seen.survived, true);
  assert.strictEqual(seen.xErrorsIgnored, true);
});
