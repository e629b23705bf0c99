'use strict';
// The scripted service for JavaScript tests: starts server.js as a child process and speaks its
// JSON-lines orders (README.md).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

async function startService() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tso-beatport-service-'));
  const child = spawn(process.execPath, [path.join(__dirname, 'server.js'), folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = new Map();
  let nextId = 1;
  const listening = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the service ended with ${code}`)));
    lines.on('line', (line) => {
      const message = JSON.parse(line);
      if (message.event === 'listening') {
        resolve(message);
        return;
      }
      const pending = waiting.get(message.id);
      if (!pending) return;
      waiting.delete(message.id);
      if (message.ok) {
        pending.resolve(message);
      } else {
        pending.reject(new Error(message.error));
      }
    });
  });
  const { port, caBundle } = await listening;
  const order = (command) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    child.stdin.write(JSON.stringify({ ...command, id }) + '\n');
  });
  const origin = `https://127.0.0.1:${port}`;
  return {
    origin,
    apiUrl: `${origin}/v4`,
    caBundle,
    environment: {
      TSO_BEATPORT_API_URL: `${origin}/v4`,
      TSO_BEATPORT_AUTH_URL: origin,
      TSO_BEATPORT_CA_BUNDLE: caBundle,
      TSO_BEATPORT_CLIENT_ID: 'test-client',
      TSO_BEATPORT_CLIENT_SECRET: 'test-secret',
      TSO_BEATPORT_GUEST_SECRET: 'guest-secret',
    },
    route: (method, routePath, responses) =>
      order({ op: 'route', method, path: routePath, responses: Array.isArray(responses) ? responses : [responses] }),
    requests: async () => (await order({ op: 'log' })).requests,
    clearLog: () => order({ op: 'clearLog' }),
    stop: async () => {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await ended;
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

module.exports = { startService };
