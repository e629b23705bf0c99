#!/usr/bin/env node
'use strict';
// The JavaScript engine's own time for a per-pixel equation text over the 49 x 37 warp mesh: the
// text as a compiled function over a plain object per vertex, with the same per-vertex motion
// (zoom, warp, rotation) as the renderer's own step, as a preset renderer in JavaScript runs it.
// Prints the nanoseconds of one mesh (median of the rounds).
//   node pixel_equations.js "<text>" <rounds>
const text = process.argv[2];
const rounds = Number(process.argv[3] || 200);
const run = new Function('a', 'Math', text);
const W = 48;
const H = 36;
const frame = { zoom: 1, zoomexp: 1, rot: 0, warp: 1, cx: 0.5, cy: 0.5, dx: 0, dy: 0, sx: 1, sy: 1, time: 3.2 };
let sink = 0;
const uvs = new Float32Array((W + 1) * (H + 1) * 2);
function mesh() {
  const a = Object.assign({}, frame);
  const warpTime = frame.time;
  const f0 = 11.68 + 4 * Math.cos(warpTime * 1.413 + 10);
  const f1 = 8.77 + 3 * Math.cos(warpTime * 1.113 + 7);
  const f2 = 10.54 + 3 * Math.cos(warpTime * 1.233 + 3);
  const f3 = 11.49 + 4 * Math.cos(warpTime * 0.933 + 5);
  for (let iz = 0; iz <= H; iz++) {
    for (let ix = 0; ix <= W; ix++) {
      const x = (ix / W) * 2 - 1;
      const y = (iz / H) * 2 - 1;
      const rad = Math.sqrt(x * x + y * y);
      let ang = iz === H * 0.5 && ix === W * 0.5 ? 0 : Math.atan2(y, x);
      if (ang < 0) ang += 2 * Math.PI;
      a.x = x * 0.5 + 0.5; a.y = 0.5 - y * 0.5; a.rad = rad; a.ang = ang;
      a.zoom = frame.zoom; a.zoomexp = frame.zoomexp; a.rot = frame.rot; a.warp = frame.warp;
      a.cx = frame.cx; a.cy = frame.cy; a.dx = frame.dx; a.dy = frame.dy; a.sx = frame.sx; a.sy = frame.sy;
      run(a, Math);
      let zoom = a.zoom;
      if (a.zoomexp !== 1) zoom = Math.pow(zoom, Math.pow(a.zoomexp, rad * 2 - 1));
      let u = (x * 0.5 * (1 / zoom) + 0.5 - a.cx) / a.sx + a.cx;
      let v = (0.5 - y * 0.5 * (1 / zoom) - a.cy) / a.sy + a.cy;
      if (a.warp !== 0) {
        const d = a.warp * 0.0035;
        u += d * Math.sin(warpTime * 0.333 + (x * f0 - y * f3)) + d * Math.cos(warpTime * 0.753 - (x * f1 - y * f2));
        v += d * Math.cos(warpTime * 0.375 - (x * f2 + y * f1)) + d * Math.sin(warpTime * 0.825 + (x * f0 + y * f3));
      }
      const c = Math.cos(a.rot);
      const s = Math.sin(a.rot);
      const l = iz * (W + 1) + ix;
      uvs[2 * l] = c * (u - a.cx) - s * (v - a.cy) + a.cx - a.dx;
      uvs[2 * l + 1] = s * (u - a.cx) + c * (v - a.cy) + a.cy - a.dy;
    }
  }
  sink += uvs[100];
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
