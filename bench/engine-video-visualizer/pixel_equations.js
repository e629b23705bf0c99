#!/usr/bin/env node
'use strict';
// The JavaScript engine's own time for a per-pixel equation text over the 49 x 37 warp mesh: the
// text as a compiled function over a plain object per vertex, as a preset renderer in JavaScript
// runs it. Prints the nanoseconds of one mesh (median of the rounds).
//   node pixel_equations.js "<text>" <rounds>
const text = process.argv[2];
const rounds = Number(process.argv[3] || 200);
const run = new Function('a', 'Math', text);
const W = 48;
const H = 36;
const frame = { zoom: 1, zoomexp: 1, rot: 0, warp: 1, cx: 0.5, cy: 0.5, dx: 0, dy: 0, sx: 1, sy: 1, time: 3.2 };
let sink = 0;
function mesh() {
  const a = Object.assign({}, frame);
  for (let iz = 0; iz <= H; iz++) {
    for (let ix = 0; ix <= W; ix++) {
      const x = (ix / W) * 2 - 1;
      const y = (iz / H) * 2 - 1;
      a.x = x * 0.5 + 0.5;
      a.y = 0.5 - y * 0.5;
      a.rad = Math.sqrt(x * x + y * y);
      let ang = Math.atan2(y, x);
      if (ang < 0) ang += 2 * Math.PI;
      a.ang = ang;
      a.zoom = frame.zoom; a.rot = frame.rot; a.dx = frame.dx; a.dy = frame.dy;
      run(a, Math);
      sink += a.zoom + a.rot + a.dx + a.dy;
    }
  }
}
for (let i = 0; i < 50; i++) mesh();
const times = [];
for (let r = 0; r < rounds; r++) {
  const start = process.hrtime.bigint();
  mesh();
  times.push(Number(process.hrtime.bigint() - start));
}
times.sort((p, q) => p - q);
console.log(`${times[Math.floor(times.length / 2)]} ${sink > -Infinity ? '' : 'x'}`.trim());
