#!/usr/bin/env node
// Writes curve_oracle.txt: inputs and the JavaScript engine's results for the automation curve
// formulas (point evaluation with bends, the bend itself, beat divisions, dB mixes, the noise
// swoosh), written here with JavaScript's Math exactly as the application computes them. Run once
// with Node; the committed table is the reference.
//   node make_curve_oracle.js > curve_oracle.txt
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const bitsOf = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };

// xorshift64*: the same inputs on every run.
let state = 0x6A09E667F3BCC909n;
const random64 = () => {
  state ^= state >> 12n; state ^= BigInt.asUintN(64, state << 25n); state ^= state >> 27n;
  return BigInt.asUintN(64, state * 0x2545F4914F6CDD1Dn);
};
const uniform = () => Number(random64() >> 11n) / 2 ** 53;
const between = (lo, hi) => lo + (hi - lo) * uniform();
const pick = (values) => values[Math.floor(uniform() * values.length)];
const repeat = (n, make) => Array.from({ length: n }, make);

const clamp01 = (x) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0);
const unit = (x) => (Number.isFinite(x) ? Math.min(1, Math.max(-1, x)) : 0);
const skewToKneeX = (skew) => clamp01(0.5 + 0.4 * unit(skew));
const slopeToKneeY = (slope) => clamp01(0.5 - 0.25 * unit(slope));

function shapeFraction(t, kneeX, kneeY) {
  t = clamp01(t); kneeX = clamp01(kneeX); kneeY = clamp01(kneeY);
  const ex = Math.max(0.001, kneeX);
  const ey = Math.max(0.001, kneeY);
  const fx = Math.max(0.001, 1 - kneeX);
  const fy = Math.max(0.001, 1 - kneeY);
  const g = Math.max(1.4, ey / ex, fy / fx);
  const y = t <= kneeX
    ? ey * Math.pow(clamp01(t / ex), Math.max(ex * g / ey, 1))
    : 1 - fy * Math.pow(clamp01((1 - t) / fx), Math.max(fx * g / fy, 1));
  return clamp01(y);
}
const shapeProgress = (t, skew, slope) => shapeFraction(clamp01(t), skewToKneeX(skew), slopeToKneeY(slope));

function evaluatePoints(points, time, fallback, strict) {
  if (points.length === 0) return fallback;
  let i = 0;
  while (i < points.length && !(strict ? time < points[i].time : time <= points[i].time)) i++;
  if (i === points.length) return points[points.length - 1].value;
  if (i === 0) return points[0].value;
  const r = points[i - 1];
  const p = points[i];
  let h = (time - r.time) / (p.time - r.time);
  const bends = (x) => x !== 0 && !Number.isNaN(x);
  if (bends(r.skew) || bends(r.slope)) h = shapeFraction(h, skewToKneeX(r.skew), slopeToKneeY(r.slope));
  const value = (1 - h) * r.value + h * p.value;
  return Math.round(value * 1000000) / 1000000;
}

const divisions = [0.03125, 0.0625, 0.125, 0.25, 0.5, 0.75, 1, 2];
function divisionForIndex(x) {
  let i = Math.round(x);
  if (i < 0) i = 0;
  if (i > 7) i = 7;
  return Number.isNaN(i) ? NaN : divisions[i];
}

const mixDecibels = (a, w, b) => 20 * Math.log10(Math.pow(10, a / 20) * w + Math.pow(10, b / 20) * (1 - w));

function swooshLevel(level, type, x) {
  let a = level;
  if (type === 1) { if (x < 0.5) x -= 0.25; if (x > 0.5) x += 0.25; a += 0.75; }
  else if (type === 2) { if (x < 0.5) x -= 0.375; else if (x > 0.5) x += 0.375; a += 2; }
  const p = Math.max(0, Math.min(1, x));
  const u = p < 0.5 ? 2 * p * a : 2 * (1 - p) * a;
  return 0.75 * (1 - u) * Math.pow(u, 2) + 1.75 * Math.pow(u, 3);
}

const lines = [];
const emit = (name, inputs, result) => lines.push([name, ...inputs.map(bitsOf), bitsOf(result)].join(' '));

const specials = [0, -0, 1, -1, 0.5, NaN, Infinity, -Infinity, 2, -2, 0.1, 0.9, 1e-9];
const shapeArgs = () => (uniform() < 0.15 ? pick(specials) : between(-1.5, 1.5));

for (const skew of [-1, -0.5, 0, 0.5, 1, 2, NaN, Infinity]) emit('skewToKneeX', [skew], skewToKneeX(skew));
for (const slope of [-1, -0.5, 0, 0.5, 1, -2, NaN, -Infinity]) emit('slopeToKneeY', [slope], slopeToKneeY(slope));
for (const t of [0, 0.25, 0.5, 0.75, 1, -0.5, 1.5, NaN]) {
  for (const [kx, ky] of [[0.5, 0.5], [0.9, 0.5], [0.1, 0.75], [0.5, 0.25], [0, 0], [1, 1], [0.001, 0.999]]) {
    emit('shapeFraction', [t, kx, ky], shapeFraction(t, kx, ky));
  }
}
for (const _ of repeat(400, () => 0)) {
  const t = between(-0.2, 1.2);
  const kx = uniform() < 0.1 ? pick(specials) : uniform();
  const ky = uniform() < 0.1 ? pick(specials) : uniform();
  emit('shapeFraction', [t, kx, ky], shapeFraction(t, kx, ky));
}
for (const _ of repeat(200, () => 0)) {
  const t = between(-0.2, 1.2), skew = shapeArgs(), slope = shapeArgs();
  emit('shapeProgress', [t, skew, slope], shapeProgress(t, skew, slope));
}

// Point lists as count followed by time, value, skew and slope of each point.
const evaluate = (points, time, fallback, strict) => {
  const inputs = [time, fallback, strict ? 1 : 0, points.length];
  for (const p of points) inputs.push(p.time, p.value, p.skew, p.slope);
  emit('evaluatePoints', inputs, evaluatePoints(points, time, fallback, strict));
};
const point = (time, value, skew = 0, slope = 0) => ({ time, value, skew, slope });
const line = [point(0, 0), point(4, 1)];
for (const time of [-1, 0, 1, 2, 3, 4, 5, 4 / 3, 8 / 3]) {
  evaluate(line, time, 7, true);
  evaluate(line, time, 7, false);
}
evaluate([], 2, 7, true);
evaluate([], 2, NaN, true);
evaluate([point(2, 0), point(2, 1)], 2, 0, true);
evaluate([point(2, 0), point(2, 1)], 2, 0, false);
evaluate([point(0, 0), point(3, 1)], 1, 0, true);
evaluate([point(0, 0), point(3, 1)], 2, 0, true);
evaluate([point(0, -0.0000004), point(1, -0.0000004)], 0.5, 0, true);
evaluate([point(0, 0, 1, 0), point(1, 1)], 0.5, 0, true);
evaluate([point(0, 0, 1, 0), point(1, 1)], 0.9, 0, true);
evaluate([point(0, 0, NaN, NaN), point(1, 1)], 0.25, 0, true);
for (const _ of repeat(400, () => 0)) {
  const count = 1 + Math.floor(uniform() * 6);
  let time = between(-4, 4);
  const points = [];
  for (let i = 0; i < count; i++) {
    points.push(point(time, uniform() < 0.1 ? pick(specials) : between(-60, 10),
      uniform() < 0.5 ? 0 : shapeArgs(), uniform() < 0.5 ? 0 : shapeArgs()));
    time += uniform() < 0.15 ? 0 : between(0.001, 8);
  }
  const at = uniform() < 0.2 ? pick(points).time : between(points[0].time - 2, time + 2);
  evaluate(points, at, between(-1, 1), uniform() < 0.8);
}

for (const x of [0, 0.49, 0.5, 2.5, 3.49, 6.5, 7, 7.5, 12, -3, -0.5, -0.6, NaN, Infinity, -Infinity]) {
  emit('divisionForIndex', [x], divisionForIndex(x));
}

for (const [a, w, b] of [[0, 1, -20], [-6, 0, -6], [-20, 0.5, -6], [-144, 0.25, 0], [0, 0.5, 0], [-50, 1, -3]]) {
  emit('mixDecibels', [a, w, b], mixDecibels(a, w, b));
}
for (const _ of repeat(300, () => 0)) {
  const a = between(-80, 12), w = uniform() < 0.1 ? pick([0, 1, -0, 0.5]) : uniform(), b = between(-80, 12);
  emit('mixDecibels', [a, w, b], mixDecibels(a, w, b));
}

// The swoosh's level and type, with NaN for "no such row".
for (const type of [NaN, 0, 1, 2, 3]) {
  for (const x of [0, 0.1, 0.25, 0.3, 0.49, 0.5, 0.51, 0.7, 0.75, 0.9, 1, -0.2, 1.3]) {
    emit('swooshLevel', [0.7, type, x], swooshLevel(0.7, Number.isNaN(type) ? undefined : type, x));
  }
}
for (const _ of repeat(200, () => 0)) {
  const level = between(-1, 2), type = pick([NaN, 0, 1, 2]), x = between(-0.2, 1.2);
  emit('swooshLevel', [level, type, x], swooshLevel(level, Number.isNaN(type) ? undefined : type, x));
}

process.stdout.write(`# name input... expected (bits of doubles in hexadecimal), from Node ${process.version}\n`);
process.stdout.write(lines.join('\n') + '\n');
