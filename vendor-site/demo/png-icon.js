#!/usr/bin/env node
// Draws the Drennik demo icon (64 x 64 RGBA PNG: a teal tile with a white page and a pencil
// stroke) and writes it to the file named by the first argument. No image library needed.

import fs from 'node:fs';
import zlib from 'node:zlib';

const SIZE = 64;
const SAMPLES = 4; // per axis, for smooth edges

function insideRoundedRect(x, y, left, top, right, bottom, radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const cx = Math.min(Math.max(x, left + radius), right - radius);
  const cy = Math.min(Math.max(y, top + radius), bottom - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}

function distanceToSegment(x, y, ax, ay, bx, by) {
  const t = Math.max(0, Math.min(1, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)));
  return Math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay)));
}

// Colour of one sample point, or null outside the tile.
function sample(x, y) {
  if (!insideRoundedRect(x, y, 2, 2, 62, 62, 14)) return null;
  if (distanceToSegment(x, y, 26, 44, 50, 20) <= 3.2) return [255, 196, 61];
  if (insideRoundedRect(x, y, 16, 12, 42, 52, 3)) {
    const onLine = [22, 29, 36].some((lineY) => Math.abs(y - lineY) <= 1.2 && x >= 21 && x <= 37);
    return onLine ? [120, 200, 190] : [255, 255, 255];
  }
  const t = (x + y) / (2 * SIZE);
  return [Math.round(24 + 10 * t), Math.round(170 - 60 * t), Math.round(160 - 20 * t)];
}

function pixels() {
  const rows = Buffer.alloc(SIZE * (SIZE * 4 + 1));
  for (let y = 0; y < SIZE; y++) {
    const rowStart = y * (SIZE * 4 + 1);
    rows[rowStart] = 0; // filter: none
    for (let x = 0; x < SIZE; x++) {
      const sum = [0, 0, 0];
      let covered = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const colour = sample(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
          if (!colour) continue;
          covered += 1;
          colour.forEach((value, i) => { sum[i] += value; });
        }
      }
      const at = rowStart + 1 + x * 4;
      for (let i = 0; i < 3; i++) rows[at + i] = covered ? Math.round(sum[i] / covered) : 0;
      rows[at + 3] = Math.round((255 * covered) / (SAMPLES * SAMPLES));
    }
  }
  return rows;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(body.length);
  const typed = Buffer.concat([Buffer.from(type, 'ascii'), body]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

function png() {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(pixels())),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const target = process.argv[2];
if (!target) {
  process.stderr.write('usage: node png-icon.js OUT.png\n');
  process.exit(2);
}
fs.writeFileSync(target, png());
