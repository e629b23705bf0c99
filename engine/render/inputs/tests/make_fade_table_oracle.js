#!/usr/bin/env node
// Writes fade_table_oracle.txt: the premix fade tables as the application's JavaScript makes them,
// for a few lane rates, with the bits of each value as stored in a Float32Array. Run once with
// Node; the committed table is the reference.
//   node make_fade_table_oracle.js > fade_table_oracle.txt
'use strict';

const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);
const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
const bits64 = (x) => { f64[0] = x; return u64[0].toString(16).padStart(16, '0'); };
const bits32 = (x) => { f32[0] = x; return u32[0].toString(16).padStart(8, '0'); };

const fadeTable = (rate) => {
  const n = (Math.round(rate * 0.012) >>> 0) | 0;
  const fade = new Float32Array(Math.max(n, 0));
  for (let i = 0; i < n; i++) fade[i] = 0.5 * Math.cos(Math.PI * i / n) + 0.5;
  return fade;
};

const rates = [44100, 48000, 22050, 96000, 8000, 44100.5, 41.66, 125 / 3, 1, 0, -44100, NaN, Infinity,
  192000.25, 11025];
for (const rate of rates) {
  const fade = fadeTable(rate);
  console.log(`rate ${bits64(rate)} ${fade.length}`);
  for (let i = 0; i < fade.length; i += 16) {
    console.log(Array.from(fade.subarray(i, i + 16), bits32).join(' '));
  }
}
