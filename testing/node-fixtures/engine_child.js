'use strict';
// A node child process running a script against tso_audio_engine.node, for what could end the
// process that runs it or hang its JavaScript thread: the script finds the add-on in
// process.env.ADDON and the mix records helper in process.env.MIX_RECORDS, besides the variables
// given. Returns spawnSync's result (status, signal, stdout and stderr as text).
const path = require('node:path');
const { spawnSync } = require('node:child_process');

function runEngineChild(script, env = {}, timeout = 60000) {
  return spawnSync(process.execPath, ['-e', script], {
    env: {
      ...process.env,
      ADDON: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'),
      MIX_RECORDS: require.resolve('./mix_records.js'),
      ...env,
    },
    encoding: 'utf8',
    timeout,
  });
}

module.exports = { runEngineChild };
