'use strict';
// A writer of ours caught in a rewrite in place of a file, in a process of its own
// (testing/in-place-holder): it holds the file's exclusive lock and the in-place mark, with
// `journal` a journal beside it, until it is killed; with `rewriteFrom` it writes that file's bytes
// into it 64 KiB at a time, `pauseMs` before each, and lets go. `held` resolves once it holds them,
// `ended` once it has ended, with its output.
const path = require('node:path');
const { spawn } = require('node:child_process');

function holdInPlace(file, { journal = false, rewriteFrom = null, pauseMs = 0 } = {}) {
  const program = path.join(process.env.TSO_TEST_DIR, 'tso-test-in-place-holder');
  const options = [file];
  if (journal) options.push('--journal');
  if (rewriteFrom) options.push('--rewrite-from', rewriteFrom, '--pause-ms', String(pauseMs));
  const child = spawn(program, options, { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.setEncoding('utf8');
  const held = new Promise((resolve, reject) => {
    child.stdout.on('data', (text) => {
      output += text;
      if (output.startsWith('held\n')) resolve();
    });
    child.on('error', reject);
    child.on('exit', (code, signal) => reject(new Error(`the holder ended before it held ${file}: ${code ?? signal}`)));
  });
  const ended = new Promise((resolve) => child.on('exit', () => resolve(output)));
  return {
    held,
    ended,
    // As a writer stuck on a stalled share: it stays, holding all it holds, and does nothing.
    stop: () => child.kill('SIGSTOP'),
    kill: () => {
      child.kill('SIGKILL');
      return ended;
    },
  };
}

module.exports = { holdInPlace };
