'use strict';
// Runs a script in a node process of its own with the thread-allocation counter preloaded
// (tso_thread_allocations.node in TSO_TEST_DIR), after whatever LD_PRELOAD already names: a
// sanitizer's runtime must stay first, and the counter then counts through its hooks. The script
// reaches the counter with require(process.env.THREAD_ALLOCATIONS) and prints its result as the last
// line of its output, in JSON.
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');

const counterPath = path.join(process.env.TSO_TEST_DIR, 'tso_thread_allocations.node');

function runCounted(script, env = {}, timeoutMs = 120000) {
  const preload = [process.env.LD_PRELOAD, counterPath].filter(Boolean).join(' ');
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', script], {
      env: { ...process.env, ...env, LD_PRELOAD: preload, THREAD_ALLOCATIONS: counterPath },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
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

// The counted threads' release stacks as function names, for a failure's message: each frame of
// "module+0xoffset" named by addr2line, frames of the counter itself left out.
function describeReleases(threads) {
  const names = new Map();
  const byModule = new Map();
  for (const thread of threads) {
    for (const stack of thread.releaseStacks) {
      for (const frame of stack.frames) {
        const [, module, offset] = frame.match(/^(.*)\+(0x[0-9a-f]+)$/) || [];
        if (!module) continue;
        if (!byModule.has(module)) byModule.set(module, new Set());
        byModule.get(module).add(offset);
      }
    }
  }
  for (const [module, offsets] of byModule) {
    const list = [...offsets];
    let lines = [];
    try {
      lines = execFileSync('addr2line', ['-f', '-C', '-e', module, ...list], { maxBuffer: 1 << 26 }).toString()
        .split('\n');
    } catch {
      // Unnamed frames stay as they are.
    }
    list.forEach((offset, i) => names.set(`${module}+${offset}`, lines[2 * i] || `${module}+${offset}`));
  }
  return threads.map((thread) => [
    `thread ${thread.threadId} "${thread.name}": ${thread.releases} releases, ${thread.allocations} allocations`,
    ...thread.releaseStacks.map((stack) => `  ${stack.calls} x\n${stack.frames
      .filter((frame) => !frame.includes('tso_thread_allocations'))
      .slice(0, 12).map((frame) => `    ${(names.get(frame) || frame).slice(0, 160)}`).join('\n')}`),
  ].join('\n')).join('\n');
}

module.exports = { runCounted, describeReleases };
