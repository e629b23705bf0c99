'use strict';
// How cleanly a plane carries known tones: in each window a least-squares fit of a cosine and a
// sine at every tone's frequency (amplitude and phase free per window, so that a stretcher's or a
// filter's phase does not count), the fitted part the signal and what is left the noise. A
// resampler's aliasing, images and nearest-sample jitter all land in what is left.

// Solves the small symmetric system a x = b in place (Gaussian elimination with pivoting).
function solve(a, b) {
  const n = b.length;
  for (let column = 0; column < n; column += 1) {
    let pivot = column;
    for (let row = column + 1; row < n; row += 1) {
      if (Math.abs(a[row][column]) > Math.abs(a[pivot][column])) pivot = row;
    }
    [a[column], a[pivot]] = [a[pivot], a[column]];
    [b[column], b[pivot]] = [b[pivot], b[column]];
    for (let row = column + 1; row < n; row += 1) {
      const factor = a[row][column] / a[column][column];
      for (let k = column; k < n; k += 1) a[row][k] -= factor * a[column][k];
      b[row] -= factor * b[column];
    }
  }
  const x = new Array(n).fill(0);
  for (let row = n - 1; row >= 0; row -= 1) {
    let sum = b[row];
    for (let k = row + 1; k < n; k += 1) sum -= a[row][k] * x[k];
    x[row] = sum / a[row][row];
  }
  return x;
}

// The signal's and the residual's energy over [from, to) of the plane, in windows of `window`
// samples, for tones of the given frequencies at `rate`.
function toneFit(plane, { frequencies, rate = 44100, from = 0, to = plane.length, window = 2048 }) {
  let signal = 0;
  let residual = 0;
  for (let start = from; start + window <= to; start += window) {
    const basis = [];
    for (const frequency of frequencies) {
      const w = (2 * Math.PI * frequency) / rate;
      basis.push((i) => Math.cos(w * i), (i) => Math.sin(w * i));
    }
    const n = basis.length;
    const columns = basis.map((f) => Float64Array.from({ length: window }, (_, k) => f(start + k)));
    const a = columns.map((u) => columns.map((v) => u.reduce((sum, x, k) => sum + x * v[k], 0)));
    const b = columns.map((u) => u.reduce((sum, x, k) => sum + x * plane[start + k], 0));
    const x = solve(a, b);
    for (let k = 0; k < window; k += 1) {
      let fitted = 0;
      for (let j = 0; j < n; j += 1) fitted += x[j] * columns[j][k];
      signal += fitted * fitted;
      residual += (plane[start + k] - fitted) ** 2;
    }
  }
  return { signal, residual, snr: 10 * Math.log10(signal / Math.max(residual, 1e-30)) };
}

// The amplitude of a tone of one frequency over [from, to) of the plane.
function toneAmplitude(plane, frequency, { rate = 44100, from = 0, to = plane.length } = {}) {
  let re = 0;
  let im = 0;
  const w = (2 * Math.PI * frequency) / rate;
  for (let i = from; i < to; i += 1) {
    re += plane[i] * Math.cos(w * i);
    im += plane[i] * Math.sin(w * i);
  }
  return (2 * Math.hypot(re, im)) / (to - from);
}

module.exports = { toneFit, toneAmplitude };
