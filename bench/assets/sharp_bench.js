// The work of bench_assets through sharp: decode once per image, three widths,
// lossless WebP and JPEG q80 each, all buffers in memory.
const sharp = require('sharp');
const fs = require('fs');

sharp.cache(false);
const input = fs.readFileSync(process.argv[2]);
const widths = [640, 1280, 2000];

async function one() {
  const decoded = sharp(input);
  const { width } = await decoded.metadata();
  const jobs = [];
  for (const w of widths) {
    const resized = () => (w < width ? sharp(input).resize({ width: w, kernel: 'lanczos3' }) : sharp(input));
    jobs.push(resized().webp({ lossless: true }).toBuffer());
    jobs.push(resized().jpeg({ quality: 80 }).toBuffer());
  }
  return Promise.all(jobs);
}

(async () => {
  await one();  // warm-up
  const minSeconds = 5;
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < minSeconds || n < 3) {
    await one();
    n++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  console.log(`sharp: ${n} images in ${elapsed.toFixed(2)} s = ${(n / elapsed).toFixed(3)} images/s ` +
              `(${((elapsed / n) * 1000).toFixed(0)} ms per image)`);
})();
