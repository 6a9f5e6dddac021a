// The same job with @point-of-sale/receipt-printer-encoder's image path (pngjs decodes).
// Usage: node npm_peer.mjs IN.png PAPER_DOTS ITERATIONS -> prints the warm median in ms.
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import ReceiptPrinterEncoder from "@point-of-sale/receipt-printer-encoder";
import { PNG } from "pngjs";

const [path, widthText, iterationsText] = process.argv.slice(2);
const width = Number(widthText);
const file = readFileSync(path);

function encode() {
  const png = PNG.sync.read(file);
  const height = Math.max(1, Math.floor((png.height * width) / png.width));
  const encoder = new ReceiptPrinterEncoder({ language: "esc-pos", columns: width === 576 ? 48 : 32 });
  return encoder
    .initialize()
    .image({ data: png.data, width: png.width, height: png.height }, { width, height, algorithm: "floydsteinberg", mode: "raster" })
    .cut()
    .encode();
}

encode();
const times = [];
for (let i = 0; i < Number(iterationsText); i++) {
  const start = performance.now();
  encode();
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(2));
