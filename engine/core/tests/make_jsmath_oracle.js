#!/usr/bin/env node
// Writes jsmath_oracle.txt: inputs and the bits of the JavaScript engine's Math results for the
// functions that core::jsmath wraps. Run once with Node; the committed table is the reference, so
// it stays valid whatever a later Node does with its maths.
//   node make_jsmath_oracle.js > jsmath_oracle.txt
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const bitsOf = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };
const fromBits = (b) => { u64[0] = BigInt.asUintN(64, b); return f64[0]; };
const next = (x) => fromBits(BigInt.asUintN(64, (f64[0] = x, u64[0]) + 1n));
const prev = (x) => fromBits(BigInt.asUintN(64, (f64[0] = x, u64[0]) - 1n));

// xorshift64*: the same inputs on every run.
let state = 0x9E3779B97F4A7C15n;
const random64 = () => {
  state ^= state >> 12n; state ^= BigInt.asUintN(64, state << 25n); state ^= state >> 27n;
  return BigInt.asUintN(64, state * 0x2545F4914F6CDD1Dn);
};
const uniform = () => Number(random64() >> 11n) / 2 ** 53;
const between = (lo, hi) => lo + (hi - lo) * uniform();
const anyFinite = () => { for (;;) { const x = fromBits(random64()); if (Number.isFinite(x)) return x; } };
// Log-uniform magnitude over [2^lo, 2^hi) with a random sign.
const scaled = (lo, hi) => (uniform() < 0.5 ? -1 : 1) * 2 ** between(lo, hi);

const specials = [0, -0, Infinity, -Infinity, NaN, 5e-324, -5e-324, fromBits(0x000fffffffffffffn),
  2.2250738585072014e-308, -2.2250738585072014e-308, Number.MAX_VALUE, -Number.MAX_VALUE,
  1, -1, 0.5, -0.5, 2, -2, 1e-300, 1e300, 2 ** -27, 2 ** -29, 2 ** -54, 2 ** -57];
const withNeighbours = (values) => values.flatMap((x) => [prev(x), x, next(x)]);
const repeat = (n, make) => Array.from({ length: n }, make);

// Multiples of pi/2 exercise every step of the argument reduction: the quadrant boundaries, the
// short and medium ranges (up to 2^19 pi/2) and far beyond.
const halfPi = Math.PI / 2;
const trigInputs = [
  ...specials,
  ...withNeighbours([Math.PI / 4, 3 * Math.PI / 4, 0.3, 0.78125, 0.6744]),
  ...withNeighbours(repeat(40, (_, k) => (k + 1) * halfPi)),
  ...withNeighbours(repeat(40, (_, k) => -(k + 1) * halfPi)),
  ...withNeighbours([2 ** 19 * halfPi, 2 ** 20 * halfPi, 1e6, 1e9, 1e15, 1e22, 2 ** 60, 1e100, 1e200, 1e300,
    2 ** 1023, 6381956970095103 * 2 ** 797, 5.319372648326541e255]),
  ...repeat(60, () => Math.round(between(1, 2 ** 30)) * halfPi),
  ...repeat(300, () => between(-10, 10)),
  ...repeat(150, () => scaled(-30, 20)),
  ...repeat(150, () => scaled(20, 1024)),
  ...repeat(100, anyFinite),
];

const unitInputs = [
  ...specials,
  ...withNeighbours([0.5, -0.5, 0.975, -0.975, 1, -1, 2 ** -27, 2 ** -57]),
  ...repeat(400, () => between(-1, 1)),
  ...repeat(100, () => (uniform() < 0.5 ? -1 : 1) * (1 - 2 ** between(-53, -1))),
  ...repeat(50, () => scaled(-60, -1)),
  ...repeat(30, () => scaled(0, 10)),
];

const atanInputs = [
  ...specials,
  ...withNeighbours([0.4375, 0.6875, 1.1875, 2.4375, 2 ** 66, 2 ** -29]),
  ...repeat(300, () => between(-4, 4)),
  ...repeat(200, () => scaled(-40, 80)),
  ...repeat(50, anyFinite),
];

const expInputs = [
  ...specials,
  ...withNeighbours([709.782712893384, -745.1332191019411, 709, -708, -720, 0.5 * Math.LN2, 1.5 * Math.LN2,
    56 * Math.LN2, -56 * Math.LN2, 2 ** -28, 2 ** -54, 1, -1]),
  ...repeat(300, () => between(-10, 10)),
  ...repeat(200, () => between(-746, 710)),
  ...repeat(150, () => scaled(-60, 0)),
  ...repeat(30, anyFinite),
];

const logInputs = [
  ...specials,
  ...withNeighbours([1, 1 + 2 ** -20, 1 - 2 ** -20, Math.SQRT2, Math.SQRT1_2, 10, 100, Math.E]),
  ...repeat(61, (_, k) => 10 ** (k * 10 - 300)),
  ...repeat(30, (_, k) => 10 ** (k - 10)),
  ...repeat(300, () => between(0, 4)),
  ...repeat(200, () => 2 ** between(-1074, 1024)),
  ...repeat(100, () => 1 + between(-(2 ** -10), 2 ** -10)),
  ...repeat(20, () => -between(0, 100)),
];

const atan2Pairs = [];
const atan2Specials = [0, -0, Infinity, -Infinity, NaN, 1, -1, 5e-324, Number.MAX_VALUE, -2.5];
for (const y of atan2Specials) for (const x of atan2Specials) atan2Pairs.push([y, x]);
for (const [y, x] of [[1e300, -1], [-1e300, -1], [1, -1e300], [-1, -1e300], [1, 1e300], [2 ** 61, 1], [1, -(2 ** 61)]]) {
  atan2Pairs.push([y, x]);
}
for (let i = 0; i < 400; ++i) atan2Pairs.push([between(-10, 10), between(-10, 10)]);
for (let i = 0; i < 200; ++i) atan2Pairs.push([scaled(-70, 70), scaled(-70, 70)]);

const unary = {
  sin: trigInputs, cos: trigInputs, tan: trigInputs,
  asin: unitInputs, acos: unitInputs, atan: atanInputs,
  exp: expInputs, expm1: expInputs, log: logInputs, log10: logInputs,
};

const lines = [`# name input... expected (bits of doubles in hexadecimal), from Node ${process.version}`];
for (const [name, inputs] of Object.entries(unary)) {
  for (const x of inputs) lines.push(`${name} ${bitsOf(x)} ${bitsOf(Math[name](x))}`);
}
for (const [y, x] of atan2Pairs) lines.push(`atan2 ${bitsOf(y)} ${bitsOf(x)} ${bitsOf(Math.atan2(y, x))}`);

// Drawn after every other input, so that adding them left the earlier lines unchanged.
const powPairs = [];
const powSpecials = [0, -0, Infinity, -Infinity, NaN, 1, -1, 2, -2, 0.5, -0.5, 3, -3, 5e-324, Number.MAX_VALUE,
  1 + 2 ** -30, 1 - 2 ** -30];
for (const x of powSpecials) for (const y of powSpecials) powPairs.push([x, y]);
for (const [x, y] of [[10, 308], [10, 309], [10, -323], [10, -324], [2, 1023.5], [2, -1074.5], [-8, 1 / 3],
  [-2, 1023], [-2, -1075], [1 + 2 ** -25, 2 ** 40], [1 - 2 ** -25, -(2 ** 40)], [0.75, 1.4]]) {
  powPairs.push([x, y]);
}
for (let i = 0; i < 600; ++i) powPairs.push([between(0, 2), between(-2, 8)]);
for (let i = 0; i < 300; ++i) powPairs.push([between(-20, 20), Math.round(between(-40, 40))]);
for (let i = 0; i < 300; ++i) powPairs.push([10, between(-8, 2)]);
for (let i = 0; i < 300; ++i) powPairs.push([2 ** between(-1074, 1024), between(-1.5, 1.5)]);
for (const [x, y] of powPairs) lines.push(`pow ${bitsOf(x)} ${bitsOf(y)} ${bitsOf(Math.pow(x, y))}`);
process.stdout.write(lines.join('\n') + '\n');
