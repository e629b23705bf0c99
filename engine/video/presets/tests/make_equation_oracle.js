#!/usr/bin/env node
// Writes equation_oracle.txt: equation texts, each run by the JavaScript engine itself as a function
// over a preset object whose unset members read NaN, with the plain functions and the megabuf
// stores written here from the language's rules. The texts keep to forms on which the equation
// language and JavaScript agree. Run once with Node; the committed table is the reference.
//   node make_equation_oracle.js > equation_oracle.txt
// Buffer indices are numbers in both (a comparison there gives a boolean in JavaScript, whose key is
// "true"), hence the unary plus before them.
// Row: text TAB initial random state TAB final random state TAB name=bits,... (the object's members)
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const bitsOf = (x) => { f64[0] = Number(x); return u64[0].toString(16).padStart(16, '0'); };

// xorshift32 for the texts; mulberry32 for the equations' own random numbers.
let genState = 0x2545F491;
const gen = () => { genState ^= genState << 13; genState >>>= 0; genState ^= genState >>> 17; genState ^= genState << 5;
  genState >>>= 0; return genState / 4294967296; };
const pick = (list) => list[Math.floor(gen() * list.length)];
const chance = (p) => gen() < p;

let randomState = 0;
const nextRandom = () => {
  randomState = (randomState + 0x6D2B79F5) >>> 0;
  let t = randomState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};

const truthy = (x) => Math.abs(x) > 0.00001;
const u32 = (x) => { const f = Math.floor(x); return Number.isFinite(f) ? f >>> 0 : 0; };
const rand = (x) => { const f = Math.floor(x); const r = nextRandom(); return f < 1 ? r : r * f; };
const plain = {
  sqr: (x) => x * x,
  sqrt: (x) => Math.sqrt(Math.abs(x)),
  log10: (x) => Math.log(x) * 0.4342944819032518,
  sign: (x) => (x > 0 ? 1 : x < 0 ? -1 : 0),
  rand,
  randint: (x) => Math.floor(rand(x)),
  bnot: (x) => (Math.abs(x) < 0.00001 ? 1 : 0),
  pow: (x, y) => { const p = Math.pow(x, y); return Number.isFinite(p) ? p : 0; },
  div: (x, y) => (y == 0 ? 0 : x / y),
  mod: (x, y) => (y == 0 ? 0 : Math.floor(x) % Math.floor(y)),
  bitor: (x, y) => u32(x) | u32(y),
  bitand: (x, y) => u32(x) & u32(y),
  sigmoid: (x, y) => { const t = Math.exp(-x * y); return Math.abs(t + 1) > 0.00001 ? 1 / (t + 1) : 0; },
  bor: (x, y) => (truthy(x) || truthy(y) ? 1 : 0),
  band: (x, y) => (truthy(x) && truthy(y) ? 1 : 0),
  equal: (x, y) => (Math.abs(x - y) < 0.00001 ? 1 : 0),
  above: (x, y) => (x > y ? 1 : 0),
  below: (x, y) => (x < y ? 1 : 0),
  ifcond: (...args) => (truthy(args[0]) ? (args.length >= 2 ? args[1] : NaN) : (args.length >= 3 ? args[2] : NaN)),
};
const mathObject = Object.create(Math, { random: { value: nextRandom } });

// Whole indices 0 to 1048575 read 0 until stored; any other index reads NaN until stored, and a
// store at NaN is never seen.
const megabuf = () => {
  const dense = new Map();
  const sparse = new Map();
  const isDense = (i) => Number.isInteger(i) && i >= 0 && i < 1048576;
  return new Proxy({}, {
    get: (_, key) => { const i = Number(key); if (isDense(i)) return dense.has(i) ? dense.get(i) : 0;
      return sparse.has(i) ? sparse.get(i) : NaN; },
    set: (_, key, value) => { const i = Number(key); if (isDense(i)) dense.set(i, Number(value));
      else if (!Number.isNaN(i)) sparse.set(i, Number(value)); return true; },
  });
};

const inputs = { x: 0.3, y: -1.7, z: 2.5, w: 0 };
const run = (text, state) => {
  const target = { ...inputs };
  const buffers = { megabuf: megabuf(), gmegabuf: megabuf() };
  const a = new Proxy(target, {
    get: (t, key) => (key in buffers ? buffers[key] : key in t ? t[key] : NaN),
    set: (t, key, value) => { t[key] = value; return true; },
  });
  randomState = state;
  const names = Object.keys(plain);
  const body = 'var l0 = NaN, l1 = NaN, k0 = NaN, k1 = NaN;\n' + text;
  new Function('a', 'Math', ...names, body)(a, mathObject, ...names.map((n) => plain[n]));
  const members = Object.keys(target).sort().map((k) => `${k}=${bitsOf(target[k])}`);
  return `${state}\t${randomState}\t${members.join(',')}`;
};

// Texts
const variables = ['a.x', 'a.y', 'a.z', 'a.w', 'a.q1', 'a.o1', 'a.o2', 'a.o3'];
const locals = ['l0', 'l1'];
const literals = ['0', '1', '2', '3', '7', '0.5', '0.25', '1.5', '10', '100', '1e-5', '0.00001', '1.5e3', '4294967296',
  '2147483648', '1e300', '0.1', '0.3', '255'];
const binaryOps = ['+', '-', '*', '/', '%', '<', '>', '<=', '>=', '==', '!=', '&&', '||'];
const plainCalls = [['sqr', 1], ['sqrt', 1], ['log10', 1], ['sign', 1], ['bnot', 1], ['pow', 2], ['div', 2],
  ['mod', 2], ['bitor', 2], ['bitand', 2], ['sigmoid', 2], ['bor', 2], ['band', 2], ['equal', 2], ['above', 2],
  ['below', 2], ['ifcond', 2], ['ifcond', 3], ['rand', 1], ['randint', 1]];
const mathCalls = [['sin', 1], ['cos', 1], ['tan', 1], ['asin', 1], ['acos', 1], ['atan', 1], ['atan2', 2],
  ['abs', 1], ['floor', 1], ['ceil', 1], ['round', 1], ['exp', 1], ['log', 1], ['sqrt', 1], ['pow', 2], ['random', 0],
  ['min', -1], ['max', -1]];
const counters = ['k0', 'k1'];

const literal = () => (chance(0.7) ? pick(literals) : (gen() * 20 - 10).toFixed(3).replace(/^-/, '- '));
const leaf = (loopDepth) => {
  const r = gen();
  if (r < 0.35) return literal();
  if (r < 0.8) return pick(variables);
  if (r < 0.9 || loopDepth === 0) return pick(locals);
  return counters[Math.floor(gen() * loopDepth)];
};
const args = (n, depth, loopDepth) => Array.from({ length: n }, () => expr(depth - 1, loopDepth)).join(', ');
const expr = (depth, loopDepth) => {
  if (depth <= 0 || chance(0.25)) return leaf(loopDepth);
  const r = gen();
  if (r < 0.35) return `${expr(depth - 1, loopDepth)} ${pick(binaryOps)} ${expr(depth - 1, loopDepth)}`;
  if (r < 0.45) return `(${expr(depth - 1, loopDepth)} ${pick(binaryOps)} ${expr(depth - 1, loopDepth)})`;
  if (r < 0.5) return `${pick(['-', '!', '+'])} ${expr(depth - 1, loopDepth)}`;
  if (r < 0.56) return `(${expr(depth - 1, loopDepth)} ? ${expr(depth - 1, loopDepth)} : ${expr(depth - 1, loopDepth)})`;
  if (r < 0.7) { const [name, n] = pick(plainCalls); return `${name}(${args(n, depth, loopDepth)})`; }
  if (r < 0.84) {
    const [name, n] = pick(mathCalls);
    return `Math.${name}(${args(n < 0 ? Math.floor(gen() * 6) : n, depth, loopDepth)})`;
  }
  if (r < 0.9) return `a.${pick(["megabuf", "gmegabuf"])}[+(${expr(depth - 1, loopDepth)})]`;
  if (r < 0.95) return `(${pick([...variables, ...locals])} ${pick(['=', '+=', '-=', '*=', '/=', '%='])} ${expr(depth - 1, loopDepth)})`;
  const target = pick([...variables, ...locals]);
  return pick([`${target}++`, `${target}--`, `++${target}`, `--${target}`]);
};
const statement = (depth, loopDepth) => {
  const r = gen();
  if (depth > 0 && r < 0.12) {
    const elsePart = chance(0.5) ? ` else ${statement(depth - 1, loopDepth)}` : '';
    return `if (${expr(2, loopDepth)}) ${statement(depth - 1, loopDepth)}${elsePart}`;
  }
  if (depth > 0 && loopDepth < 2 && r < 0.2) {
    const k = counters[loopDepth];
    return `for (${k} = 0; ${k} < ${1 + Math.floor(gen() * 4)}; ${k}++) ${statement(depth - 1, loopDepth + 1)}`;
  }
  if (depth > 0 && loopDepth < 2 && r < 0.25) {
    const k = counters[loopDepth];
    return `{ ${k} = 0; do { ${statement(depth - 1, loopDepth + 1)} ${k}++; } while (${k} < ${1 + Math.floor(gen() * 3)}); }`;
  }
  if (depth > 0 && r < 0.3) return `{ ${statement(depth - 1, loopDepth)} ${statement(depth - 1, loopDepth)} }`;
  if (r < 0.36) return `a.${pick(["megabuf", "gmegabuf"])}[+(${expr(1, loopDepth)})] ${pick(['=', '+='])} ${expr(2, loopDepth)};`;
  const target = pick([...variables, ...locals]);
  return `${target} ${pick(['=', '=', '=', '+=', '-=', '*=', '/=', '%='])} ${expr(3, loopDepth)};`;
};

const fixed = [
  ['a.o1 = -7 % 3;', 0], ['a.o1 = mod(5, 0.5);', 0], ['a.o1 = bitor(-2.1, 0);', 0],
  ['a.o1 = pow(0, -1); a.o2 = Math.pow(0, -1);', 0], ['a.o1 = Math.round(-2.5);', 0], ['a.o1 = Math.random();', 0],
  ['a.o1 = Math.random(); a.o2 = rand(10); a.o3 = randint(5);', 0x6D2B79F5],
  ['a.big = 1e400; a.neg = -2e308; a.flag = 1e999 > 1; a.tiny = 1e-400; a.edge = 1.7976931348623159e308;', 0],
];
const rows = fixed.map(([text, state]) => `${text}\t${run(text, state)}`);
for (let i = 0; rows.length < fixed.length + 2993; ++i) {
  const count = 1 + Math.floor(gen() * 3);
  const text = 'var l0, l1, k0, k1; ' + Array.from({ length: count }, () => statement(2, 0)).join(' ');
  const state = Math.floor(gen() * 4294967296) >>> 0;
  rows.push(`${text}\t${run(text, state)}`);
}
console.log(`# text, random state before and after, members (bits), from Node ${process.version}`);
for (const row of rows) console.log(row);
