// Minify throughput of the npm peers on the same inputs, one file at a time.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const [corpus, ...files] = process.argv.slice(2);
const require = createRequire(corpus + "/package.json");
const lightningcss = require("lightningcss");
const esbuild = require("esbuild");

function measure(fn, text) {
  for (let i = 0; i < 3; i++) fn(text);
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 2e9 || n < 5) {
    fn(text);
    n++;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  return (text.length * n) / (elapsed / 1e9) / 1e6;
}

const peers = {
  lightningcss: (t) => lightningcss.transform({ filename: "a.css", code: Buffer.from(t), minify: true }).code,
  esbuild: (t) => esbuild.transformSync(t, { loader: "css", minify: true }).code,
};
for (const file of files) {
  const text = readFileSync(file, "utf8");
  for (const [name, fn] of Object.entries(peers)) {
    const mbs = measure(fn, text);
    const size = fn(text).length;
    console.log(`${file}\t${name}\t${mbs.toFixed(1)}\t${size}`);
  }
}
