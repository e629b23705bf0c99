#!/usr/bin/env node
// Writes js_number_oracle.txt: inputs and the JavaScript engine's results for the number
// conversions and comparisons that jsmath repeats (Math.round, Math.fround, Math.max, Math.min,
// ToInt32 as `x | 0`, ToUint32 as `x >>> 0`). Run once with Node; the committed table is the
// reference.
//   node make_js_number_oracle.js > js_number_oracle.txt
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const bitsOf = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };
const fromBits = (b) => { u64[0] = BigInt.asUintN(64, b); return f64[0]; };
const next = (x) => fromBits(BigInt.asUintN(64, (f64[0] = x, u64[0]) + 1n));
const prev = (x) => fromBits(BigInt.asUintN(64, (f64[0] = x, u64[0]) - 1n));

// xorshift64*: the same inputs on every run.
let state = 0x2545F4914F6CDD1Dn;
const random64 = () => {
  state ^= state >> 12n; state ^= BigInt.asUintN(64, state << 25n); state ^= state >> 27n;
  return BigInt.asUintN(64, state * 0x2545F4914F6CDD1Dn);
};
const uniform = () => Number(random64() >> 11n) / 2 ** 53;
const between = (lo, hi) => lo + (hi - lo) * uniform();
const anyFinite = () => { for (;;) { const x = fromBits(random64()); if (Number.isFinite(x)) return x; } };
const scaled = (lo, hi) => (uniform() < 0.5 ? -1 : 1) * 2 ** between(lo, hi);
const withNeighbours = (values) => values.flatMap((x) => [prev(x), x, next(x)]);
const signed = (values) => values.flatMap((x) => [x, -x]);
const repeat = (n, make) => Array.from({ length: n }, make);

const specials = [0, -0, Infinity, -Infinity, NaN, 5e-324, -5e-324, 2.2250738585072014e-308,
  Number.MAX_VALUE, -Number.MAX_VALUE, 1, -1, 0.5, -0.5];

const roundInputs = [
  ...specials,
  ...withNeighbours(signed([0.5, 1.5, 2.5, 3.5, 0.3, 1, 2, 2 ** 51 + 0.5, 2 ** 52, 2 ** 53, 1e15 + 0.5])),
  0.49999999999999994, -0.49999999999999994,
  ...repeat(200, () => Math.round(between(-1000, 1000)) + 0.5),
  ...repeat(300, () => between(-100, 100)),
  ...repeat(100, () => scaled(-60, 60)),
  ...repeat(30, anyFinite),
];

const largestFloat = 3.4028234663852886e38;
const froundInputs = [
  ...specials,
  ...withNeighbours(signed([largestFloat, 3.4028235677973366e38, 3.4028235e38, 1e39, 2 ** -126, 2 ** -149,
    2 ** -150, 1.5 * 2 ** -149, 0.1, 1 + 2 ** -24, 1 + 3 * 2 ** -24, 16777217])),
  ...repeat(300, () => between(-10, 10)),
  ...repeat(200, () => scaled(-160, 140)),
  ...repeat(50, anyFinite),
];

const integerInputs = [
  ...specials,
  ...withNeighbours(signed([2 ** 31, 2 ** 31 - 1, 2 ** 31 + 1, 2 ** 32, 2 ** 32 - 1, 2 ** 32 + 1, 2 ** 53,
    2 ** 63, 2 ** 64, 2 ** 84, 1e20, 4294967296.5, 4294967297])),
  ...signed([0.9, 1.9, 2147483647.5, 2147483648.5, 4294967295.5]),
  ...repeat(200, () => between(-1e4, 1e4)),
  ...repeat(200, () => scaled(28, 70)),
  ...repeat(50, anyFinite),
];

const pairValues = [0, -0, Infinity, -Infinity, NaN, 1, -1, 0.5, 5e-324, -5e-324, Number.MAX_VALUE];
const pairs = [];
for (const a of pairValues) for (const b of pairValues) pairs.push([a, b]);
for (let i = 0; i < 200; ++i) pairs.push([between(-10, 10), between(-10, 10)]);
for (let i = 0; i < 100; ++i) { const x = scaled(-40, 40); pairs.push([x, next(x)], [next(x), x]); }

const lines = [`# name input... expected (bits of doubles in hexadecimal; integers in decimal), from Node ${process.version}`];
for (const x of roundInputs) lines.push(`round ${bitsOf(x)} ${bitsOf(Math.round(x))}`);
for (const x of froundInputs) lines.push(`fround ${bitsOf(x)} ${bitsOf(Math.fround(x))}`);
for (const x of integerInputs) lines.push(`toInt32 ${bitsOf(x)} ${x | 0}`);
for (const x of integerInputs) lines.push(`toUint32 ${bitsOf(x)} ${x >>> 0}`);
for (const [a, b] of pairs) lines.push(`max ${bitsOf(a)} ${bitsOf(b)} ${bitsOf(Math.max(a, b))}`);
for (const [a, b] of pairs) lines.push(`min ${bitsOf(a)} ${bitsOf(b)} ${bitsOf(Math.min(a, b))}`);
process.stdout.write(lines.join('\n') + '\n');
