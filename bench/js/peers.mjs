// Throughput (MB/s, one thread) of the npm peers on the same inputs: oxc-parser (parse only: the
// package prints nothing) and esbuild (transform = parse + print, also minified).
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";

const corpus = process.argv[2];
const require = createRequire(corpus + "/package.json");
const oxc = require("oxc-parser");
const esbuild = require("esbuild");

function walk(dir, out = []) {
  for (const n of readdirSync(dir).sort()) {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) walk(p, out);
    else if (n.endsWith(".js")) out.push(p);
  }
  return out;
}
const sets = {
  three: walk(join(corpus, "node_modules/three/src")).map((p) => [p, readFileSync(p, "utf8")]),
  typescript: [[join(corpus, "node_modules/typescript/lib/typescript.js"), readFileSync(join(corpus, "node_modules/typescript/lib/typescript.js"), "utf8")]],
};
function measure(fn, files) {
  const bytes = files.reduce((n, [, t]) => n + Buffer.byteLength(t), 0);
  for (const [p, t] of files) fn(p, t);
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 3e9 || n < 3) {
    for (const [p, t] of files) fn(p, t);
    n++;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  return (bytes * n) / (elapsed / 1e9) / 1e6;
}
const peers = {
  "oxc-parser (parse)": (p, t) => oxc.parseSync(p, t),
  "esbuild (transform)": (p, t) => esbuild.transformSync(t, { loader: "js" }).code,
  "esbuild (minify)": (p, t) => esbuild.transformSync(t, { loader: "js", minifyWhitespace: true }).code,
};
for (const [set, files] of Object.entries(sets))
  for (const [name, fn] of Object.entries(peers)) console.log(`${set}\t${name}\t${measure(fn, files).toFixed(1)}`);
