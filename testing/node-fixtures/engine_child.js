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

// The start of a child's script that separates the stems of process.env.SOURCE: the add-on, a mix
// whose track m0 plays it as a0 (360 beats), and workers(), this process's children named tso-stems.
const stemSeparationStart = `
    const fs = require('node:fs');
    const addon = require(process.env.ADDON);
    const { MixRecords } = require(process.env.MIX_RECORDS);
    const mix = new MixRecords();
    mix.addAudio('a0', process.env.SOURCE, { beats: 360 });
    mix.addMixTrack('m0', 'a0');
    // This process's children named tso-stems.
    const workers = () => fs.readdirSync('/proc/self/task').flatMap((task) =>
      fs.readFileSync('/proc/self/task/' + task + '/children', 'utf8').trim().split(' ').filter(Boolean))
      .filter((pid) => fs.readFileSync('/proc/' + pid + '/comm', 'utf8').trim() === 'tso-stems').map(Number);
`;

module.exports = { runEngineChild, stemSeparationStart };
