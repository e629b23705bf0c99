'use strict';
// A node child process running a script against tso_audio_engine.node, for what could end the
// process that runs it or hang its JavaScript thread: the script finds the add-on in
// process.env.ADDON and the mix records helper in process.env.MIX_RECORDS, besides the variables
// given. Returns spawnSync's result (status, signal, stdout and stderr as text).
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

function childEnvironment(env) {
  return {
    ...process.env,
    ADDON: path.join(process.env.TSO_OUT_DIR, 'tso_audio_engine.node'),
    MIX_RECORDS: require.resolve('./mix_records.js'),
    ...env,
  };
}

function runEngineChild(script, env = {}, timeout = 60000) {
  return spawnSync(process.execPath, ['-e', script], { env: childEnvironment(env), encoding: 'utf8', timeout });
}

// The same without blocking, so that several children run at once: a promise of the same fields and
// `result`, the last line of the output read as JSON (undefined when it is none); the child is killed
// with SIGKILL once `timeout` ms have passed (signal "SIGKILL").
function startEngineChild(script, env = {}, timeout = 60000) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', script], { env: childEnvironment(env), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const last = stdout.trim().split('\n').pop();
      let result;
      try {
        result = JSON.parse(last);
      } catch {
        result = undefined;
      }
      resolve({ status, signal, stdout, stderr, result });
    });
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

module.exports = { runEngineChild, startEngineChild, stemSeparationStart };
