'use strict';
// Runs a script in a node process of its own with the thread-allocation counter preloaded
// (tso_thread_allocations.node in TSO_TEST_DIR), after whatever LD_PRELOAD already names: a
// sanitizer's runtime must stay first, and the counter then counts through its hooks. The script
// reaches the counter with require(process.env.THREAD_ALLOCATIONS) and prints its result as the last
// line of its output, in JSON.
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startEngineChild } = require('../node-fixtures/engine_child.js');

const counterPath = path.join(process.env.TSO_TEST_DIR, 'tso_thread_allocations.node');

function runCounted(script, env = {}, timeoutMs = 120000) {
  const preload = [process.env.LD_PRELOAD, counterPath].filter(Boolean).join(' ');
  return startEngineChild(script, { ...env, LD_PRELOAD: preload, THREAD_ALLOCATIONS: counterPath }, timeoutMs);
}

// The frames of every release stack (or of the stacks under `key`, threadStartStacks for the
// thread starts) of the counted threads, named by addr2line: each frame of "module+0xoffset"
// becomes its function and source line, the functions inlined into it first ("function @
// file:line"); a frame addr2line cannot name stays as it is. Frames of the counter itself are left
// out. [{threadId, name, stacks: [{calls, frames}]}]
function symbolizedStacks(threads, key = 'releaseStacks') {
  const byModule = new Map();
  for (const thread of threads) {
    for (const stack of thread[key]) {
      for (const frame of stack.frames) {
        const [, module, offset] = frame.match(/^(.*)\+(0x[0-9a-f]+)$/) || [];
        if (!module) continue;
        if (!byModule.has(module)) byModule.set(module, new Set());
        byModule.get(module).add(offset);
      }
    }
  }
  const names = new Map();
  for (const [module, offsets] of byModule) {
    let lines = [];
    try {
      lines = execFileSync('addr2line', ['-a', '-f', '-C', '-i', '-e', module, ...offsets], { maxBuffer: 1 << 28 })
        .toString().split('\n');
    } catch {
      // Unnamed frames stay as they are.
    }
    // Each address, then a function and its place per inlined level.
    let named = null;
    for (let i = 0; i < lines.length; i += 1) {
      if (/^0x[0-9a-f]+$/.test(lines[i])) {
        named = [];
        names.set(`${module}+0x${BigInt(lines[i]).toString(16)}`, named);
      } else if (named && lines[i] && i + 1 < lines.length) {
        named.push(`${lines[i]} @ ${lines[i + 1]}`);
        i += 1;
      }
    }
  }
  return threads.map((thread) => ({
    threadId: thread.threadId,
    name: thread.name,
    stacks: thread[key].map((stack) => ({
      calls: stack.calls,
      frames: stack.frames.filter((frame) => !frame.includes('tso_thread_allocations'))
        .flatMap((frame) => names.get(frame) || [frame]),
    })),
  }));
}

// The counted threads' release stacks (or thread start stacks, for threadStartStacks) as function
// names, for a failure's message.
function describeReleases(threads, key = 'releaseStacks') {
  const named = symbolizedStacks(threads, key);
  return threads.map((thread, t) => [
    `thread ${thread.threadId} "${thread.name}": ${thread.releases} releases, ${thread.allocations} allocations, ` +
      `${thread.threadStarts} threads started`,
    ...named[t].stacks.map((stack) => `  ${stack.calls} x\n${stack.frames.slice(0, 12)
      .map((frame) => `    ${frame.slice(0, 160)}`).join('\n')}`),
  ].join('\n')).join('\n');
}

module.exports = { runCounted, symbolizedStacks, describeReleases };
