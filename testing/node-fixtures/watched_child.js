'use strict';
// A node child process running a script, for what could end or hang the process that runs it: the
// wait lasts while the child shows progress, and a child that has written nothing to its standard
// output for `silenceMs` is killed (signal "SIGKILL"). Resolves to its exit code, signal, standard
// output and standard error as text.
const { spawn } = require('node:child_process');

function runWatchedChild(script, env, silenceMs = 30000) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let output = '';
    let errors = '';
    let silent = null;
    const quiet = () => {
      clearTimeout(silent);
      silent = setTimeout(() => child.kill('SIGKILL'), silenceMs);
    };
    quiet();
    child.stdout.on('data', (chunk) => { output += chunk; quiet(); });
    child.stderr.on('data', (chunk) => { errors += chunk; });
    child.on('exit', (code, signal) => {
      clearTimeout(silent);
      resolve({ code, signal, output, errors });
    });
  });
}

module.exports = { runWatchedChild };
