'use strict';
// A scripted HTTPS server that stands in for the streaming services in tests. It listens on
// 127.0.0.1 on a free port with a certificate of a throw-away CA that it makes with the openssl CLI
// in the folder it is given, and takes its orders as JSON lines on standard input:
//   {"id":1,"op":"route","method":"GET","path":"/v4/my/account/","responses":[...]}
//   {"id":2,"op":"log"}        {"id":3,"op":"clearLog"}        {"id":4,"op":"stop"}
// Each order is answered on standard output with {"id":...,"ok":true,...}; the first line it writes
// is {"event":"listening","port":...,"caBundle":...}. README.md describes the responses.
const http = require('node:http');
const https = require('node:https');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { execFileSync } = require('node:child_process');

const folder = process.argv[2];
if (!folder) {
  process.stderr.write('usage: server.js <work folder>\n');
  process.exit(2);
}
fs.mkdirSync(folder, { recursive: true });

function makeCertificates() {
  const file = (name) => path.join(folder, name);
  const run = (args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run(['req', '-x509', ...curve, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2', '-subj',
    '/CN=tso-test-ca', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', ...curve, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(file('server.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n');
  run(['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext')]);
  return { key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')), ca: file('ca.pem') };
}

// Routes by "METHOD path" (the path without its query); each holds its responses and how many it
// has served. The last response repeats.
const routes = new Map();
const log = [];
const generated = new Map();

// Deterministic bytes of a given size and seed, the same for every run and for the tests' own check.
function generatedBytes(size, seed) {
  const key = `${size}:${seed}`;
  if (generated.has(key)) return generated.get(key);
  const bytes = Buffer.allocUnsafe(size);
  let state = (seed >>> 0) || 1;
  for (let i = 0; i < size; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  generated.set(key, bytes);
  return bytes;
}

function bodyOf(response) {
  if (response.bytes) return generatedBytes(response.bytes.size, response.bytes.seed ?? 1);
  if (response.bodyBase64 !== undefined) return Buffer.from(response.bodyBase64, 'base64');
  if (response.json !== undefined) return Buffer.from(JSON.stringify(response.json));
  if (response.file !== undefined) return fs.readFileSync(response.file);
  return Buffer.from(response.body ?? '');
}

function pick(route) {
  const index = Math.min(route.served, route.responses.length - 1);
  route.served++;
  return route.responses[index];
}

function serve(request, response, body) {
  const url = new URL(request.url, 'https://127.0.0.1');
  log.push({
    method: request.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    rawQuery: url.search,
    headers: request.headers,
    body: body.toString('utf8'),
  });
  const route = routes.get(`${request.method} ${url.pathname}`);
  if (!route) {
    response.writeHead(404, { 'content-type': 'application/json' });
    response.end(JSON.stringify({ detail: 'Not found.' }));
    return;
  }
  const answer = pick(route);
  const send = () => {
    const payload = bodyOf(answer);
    const headers = { 'content-type': answer.contentType ?? 'application/json', ...(answer.headers ?? {}) };
    if (answer.location) headers.location = answer.location;
    if (answer.noLength) {
      sendWithoutLength(request, response, answer, headers, payload);
      return;
    }
    headers['content-length'] = String(answer.announcedLength ?? payload.length);
    response.writeHead(answer.status ?? 200, headers);
    if (request.method === 'HEAD') {
      response.end();
      return;
    }
    if (answer.abortAfterBytes !== undefined) {
      response.write(payload.subarray(0, answer.abortAfterBytes), () => response.socket.destroy());
      return;
    }
    if (answer.stallAfterBytes !== undefined) {
      // The rest never comes; the connection stays open until the client gives up.
      response.write(payload.subarray(0, answer.stallAfterBytes));
      return;
    }
    if (!answer.chunkBytes) {
      response.end(payload);
      return;
    }
    dripBody(response, payload, answer);
  };
  if (answer.delayMs) {
    setTimeout(send, answer.delayMs);
  } else {
    send();
  }
}

// Sends the body in pieces of chunkBytes every chunkDelayMs; stops when the client has gone.
function dripBody(response, payload, answer) {
  let offset = 0;
  const next = () => {
    if (response.destroyed || response.socket === null || response.socket.destroyed) return;
    if (offset >= payload.length) {
      response.end();
      return;
    }
    const chunk = payload.subarray(offset, offset + answer.chunkBytes);
    offset += chunk.length;
    response.write(chunk);
    setTimeout(next, answer.chunkDelayMs ?? 0);
  };
  next();
}

// An HTTP/1.0 answer without Content-Length: the body ends where the server closes the connection
// (cleanly, after endAfterBytes body bytes when that is given).
function sendWithoutLength(request, response, answer, headers, payload) {
  const status = answer.status ?? 200;
  const lines = [`HTTP/1.0 ${status} ${http.STATUS_CODES[status] ?? 'Status'}`, 'connection: close'];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  const socket = response.socket;
  socket.write(lines.join('\r\n') + '\r\n\r\n');
  if (request.method !== 'HEAD') socket.write(payload.subarray(0, answer.endAfterBytes ?? payload.length));
  socket.end();
}

const certificates = makeCertificates();
const server = https.createServer({ key: certificates.key, cert: certificates.cert }, (request, response) => {
  const parts = [];
  request.on('data', (part) => parts.push(part));
  request.on('end', () => serve(request, response, Buffer.concat(parts)));
});
server.keepAliveTimeout = 1000;

function reply(id, fields) {
  process.stdout.write(JSON.stringify({ id, ok: true, ...fields }) + '\n');
}

function handle(order) {
  switch (order.op) {
    case 'route': {
      const responses = Array.isArray(order.responses) ? order.responses : [order.responses ?? {}];
      routes.set(`${order.method ?? 'GET'} ${order.path}`, { responses, served: 0 });
      reply(order.id, {});
      return;
    }
    case 'log':
      reply(order.id, { requests: log });
      return;
    case 'clearLog':
      log.length = 0;
      reply(order.id, {});
      return;
    case 'stop':
      reply(order.id, {});
      server.close();
      process.exit(0);
      return;
    default:
      process.stdout.write(JSON.stringify({ id: order.id, ok: false, error: `unknown op ${order.op}` }) + '\n');
  }
}

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ event: 'listening', port: server.address().port, caBundle: certificates.ca }) + '\n');
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    if (line.trim()) handle(JSON.parse(line));
  });
  lines.on('close', () => process.exit(0));
});
