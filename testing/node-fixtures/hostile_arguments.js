'use strict';
// Arguments that turn an add-on's reading of them against it: Proxies whose traps throw or that were
// revoked, and objects whose getters, elements or conversions throw. runHostileCalls calls
// functions of an add-on with each of them in a node child process of its own (where an abort ends
// the child, not the test) and gives back what every call did.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const trap = () => { throw new Error('trap'); };

const hostileKinds = {
  'a Proxy whose ownKeys trap throws': () => new Proxy({}, { ownKeys: trap }),
  'a revoked Proxy': () => {
    const { proxy, revoke } = Proxy.revocable({}, {});
    revoke();
    return proxy;
  },
  'a Proxy whose get and has traps throw': () => new Proxy({}, { get: trap, has: trap }),
  'an array Proxy whose elements throw': () => new Proxy([1, 2], {
    get: (target, key) => (key === 'length' ? 2 : trap()),
  }),
  'an object whose conversions throw': () => ({ toString: trap, valueOf: trap }),
};

// What a call did, a promise's settling included: { threw: false } or { threw: true, name, message }.
async function outcomeOf(call) {
  try {
    const result = call();
    if (result instanceof Promise) await result;
    return { threw: false };
  } catch (error) {
    return error instanceof Error ? { threw: true, name: error.name, message: error.message }
      : { threw: true, name: typeof error, message: String(error) };
  }
}

// The child's side: `plan` names the add-on file in TSO_OUT_DIR, the source of a setup function
// (addon) => context, and the calls, each the source of (addon, hostile, context) => result.
async function runPlan(plan) {
  const addon = require(path.join(process.env.TSO_OUT_DIR, plan.addon));
  // Sources of the test's own table, run as they stand.
  const context = plan.setup ? eval(plan.setup)(addon) : {};
  const outcomes = {};
  for (const { name, call } of plan.calls) {
    const run = eval(call);
    outcomes[name] = {};
    for (const [kind, make] of Object.entries(hostileKinds)) {
      outcomes[name][kind] = await outcomeOf(() => run(addon, make(), context));
    }
  }
  return outcomes;
}

// Runs the plan in a node child whose HOME is a fresh temporary folder; resolves to the child's exit
// status, its signal, its standard error and the outcomes by call name and hostile kind.
function runHostileCalls(plan, { env = {}, timeout = 120000 } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-hostile-'));
  const script = `require(${JSON.stringify(__filename)}).runPlan(${JSON.stringify(plan)})
    .then((outcomes) => { process.stdout.write(JSON.stringify(outcomes) + '\\n'); process.exit(0); });`;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', script], {
      env: { ...process.env, HOME: home, ...env }, stdio: ['ignore', 'pipe', 'pipe'], timeout,
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => { stdout += data; });
    child.stderr.on('data', (data) => { stderr += data; });
    child.on('close', (status, signal) => {
      fs.rmSync(home, { recursive: true, force: true });
      const last = stdout.trim().split('\n').pop();
      resolve({ status, signal, stderr, outcomes: status === 0 ? JSON.parse(last) : null });
    });
  });
}

module.exports = { hostileKinds, runHostileCalls, runPlan };
