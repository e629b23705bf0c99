'use strict';
// Runs a script in a node process of its own whose HOME names an ALSA null output, "Tso null output",
// so that the effects library's audio device opens without sound hardware. The script prints what it
// found as a line of JSON; the result is the last line printed, parsed.
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

function runWithAlsaNullOutput(script) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-alsa-null-home-'));
  try {
    fs.writeFileSync(path.join(home, '.asoundrc'),
      'pcm.tsonull {\n  type null\n  hint {\n    show on\n    description "Tso null output"\n  }\n}\n');
    const child = spawnSync(process.execPath, ['-e', script], {
      env: { ...process.env, HOME: home }, encoding: 'utf8', timeout: 30000,
    });
    assert.strictEqual(child.status, 0, child.stderr);
    return JSON.parse(child.stdout.trim().split('\n').pop());
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

module.exports = { runWithAlsaNullOutput };
