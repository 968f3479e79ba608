// Throughput (MB/s) of the npm peers on the inputs of bench_js.
//
//   node peers.mjs <corpus> parse
//     one thread, three/src and typescript.js: oxc-parser (parse only: the package prints nothing)
//     and esbuild (transform = parse + print, also minified).
//   node peers.mjs <corpus> transform
//     the production transform of three/src ×10 and of the TanStack TypeScript/TSX sources ×10, on
//     one thread and on 8 worker threads (files handed out one at a time): oxc-transform (TypeScript
//     and JSX removal, printed as is: the package has no compressor) and esbuild's transform, minified
//     in full and with syntax and white space only (no renaming, as vornel's compressor); and
//     esbuild's own executable over the same files written to disk (one process, minified, GOMAXPROCS
//     1 and 8), which spares it the per-call round trip of its node API.
//   node peers.mjs <corpus> maps
//     typescript.js through oxc-transform with source maps, one thread: the median of 7 runs, in ms.
// Prints one tab-separated line per measurement: input, tool, threads, MB/s (ms for maps).
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { createRequire } from "node:module";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";

const corpus = isMainThread ? process.argv[2] : workerData.corpus;
const require = createRequire(corpus + "/package.json");
const copies = 10;
const threads = 8;

function walk(dir, exts, out = []) {
  for (const n of readdirSync(dir).sort()) {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) walk(p, exts, out);
    else if (!n.endsWith(".d.ts") && exts.some((e) => n.endsWith(e))) out.push(p);
  }
  return out;
}
const load = (paths, n = 1) => Array.from({ length: n }, () => paths.map((p) => [p, readFileSync(p, "utf8")])).flat();
const bytesOf = (files) => files.reduce((n, [, t]) => n + Buffer.byteLength(t), 0);
const modules = join(corpus, "node_modules");

const transformSets = {
  three: () => load(walk(join(modules, "three/src"), [".js"]), copies),
  tanstack: () =>
    load(["history", "query-core", "react-query", "react-router", "react-store", "router-core", "store"]
      .flatMap((pkg) => walk(join(modules, "@tanstack", pkg, "src"), [".ts", ".tsx"])), copies),
};

function loaderOf(p) {
  return p.endsWith(".tsx") ? "tsx" : p.endsWith(".ts") ? "ts" : "jsx";
}
function transformPeers() {
  const oxc = require("oxc-transform");
  const esbuild = require("esbuild");
  return {
    "oxc-transform": (p, t) => {
      const r = oxc.transformSync(p, t, { lang: loaderOf(p), sourceType: "module", jsx: { runtime: "automatic" } });
      if (r.errors.length) throw new Error(`${p}: ${r.errors[0].message}`);
      return r.code;
    },
    "esbuild (minify)": (p, t) => esbuild.transformSync(t, { loader: loaderOf(p), sourcefile: p, jsx: "automatic", minify: true }).code,
    "esbuild (syntax + whitespace)": (p, t) =>
      esbuild.transformSync(t, { loader: loaderOf(p), sourcefile: p, jsx: "automatic", minifySyntax: true, minifyWhitespace: true }).code,
  };
}

// Runs `fn` over all files until 3 s have passed (one round at least); MB/s.
function measure(fn, files) {
  for (const [p, t] of files.slice(0, 50)) fn(p, t);
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 3e9 || n < 1) {
    for (const [p, t] of files) fn(p, t);
    n++;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  return (bytesOf(files) * n) / (elapsed / 1e9) / 1e6;
}

// The same with `threads` workers taking the next file from a shared counter; MB/s of wall time.
async function measureWorkers(set, tool) {
  const counter = new Int32Array(new SharedArrayBuffer(4));
  const workers = Array.from({ length: threads }, () => {
    const w = new Worker(new URL(import.meta.url), { workerData: { corpus, set, tool, counter } });
    w.on("message", (m) => w.pending(m));
    w.on("error", (e) => {
      console.error(e);
      process.exit(1);
    });
    return w;
  });
  const all = (msg) =>
    Promise.all(workers.map((w) => new Promise((resolve) => {
      w.pending = resolve;
      w.postMessage(msg);
    })));
  const bytes = (await all("load"))[0];
  const round = async () => {
    Atomics.store(counter, 0, 0);
    await all("round");
  };
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 3e9 || n < 1) {
    await round();
    n++;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  await Promise.all(workers.map((w) => w.terminate()));
  return (bytes * n) / (elapsed / 1e9) / 1e6;
}

// esbuild's executable over the files written out (copy k of a file under c<k>/), best of three runs
// for each thread count; [threads, MB/s] pairs.
function measureCli(files) {
  const dir = mkdtempSync(join(tmpdir(), "vornel-peer-"));
  try {
    const seen = new Map();
    const paths = files.map(([p, t]) => {
      const k = seen.get(p) ?? 0;
      seen.set(p, k + 1);
      const out = join(dir, "in", `c${k}`, relative(modules, p));
      mkdirSync(dirname(out), { recursive: true });
      writeFileSync(out, t);
      return out;
    });
    const exe = join(modules, ".bin", "esbuild");
    const args = [...paths, "--minify", "--jsx=automatic", "--loader:.js=jsx", `--outdir=${join(dir, "out")}`,
                  `--outbase=${join(dir, "in")}`, "--log-level=error"];
    const results = [];
    for (const n of [1, threads]) {
      let best = Infinity;
      for (let run = 0; run < 3; run++) {
        const start = process.hrtime.bigint();
        const r = spawnSync(exe, args, { env: { ...process.env, GOMAXPROCS: String(n) }, stdio: ["ignore", "ignore", "pipe"] });
        const ns = Number(process.hrtime.bigint() - start);
        if (r.status !== 0) throw new Error(`esbuild failed: ${r.stderr}`);
        best = Math.min(best, ns);
      }
      results.push([n, bytesOf(files) / (best / 1e9) / 1e6]);
    }
    return results;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (!isMainThread) {
  const { set, tool, counter } = workerData;
  let files;
  const fn = transformPeers()[tool];
  parentPort.on("message", (msg) => {
    if (msg === "load") {
      files = transformSets[set]();
      parentPort.postMessage(bytesOf(files));
      return;
    }
    for (let i; (i = Atomics.add(counter, 0, 1)) < files.length;) fn(files[i][0], files[i][1]);
    parentPort.postMessage("done");
  });
} else if (process.argv[3] === "maps") {
  const oxc = require("oxc-transform");
  const p = join(modules, "typescript/lib/typescript.js");
  const t = readFileSync(p, "utf8");
  const run = () => {
    const r = oxc.transformSync(p, t, { lang: "js", sourceType: "script", sourcemap: true });
    if (r.errors.length || !r.map) throw new Error(`${p}: no output`);
  };
  run();
  const times = [];
  for (let i = 0; i < 7; i++) {
    const start = process.hrtime.bigint();
    run();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(`typescript\toxc-transform (maps)\t1\t${times[3].toFixed(1)}`);
} else if (process.argv[3] === "transform") {
  for (const set of Object.keys(transformSets)) {
    const files = transformSets[set]();
    for (const [tool, fn] of Object.entries(transformPeers())) {
      console.log(`${set}\t${tool}\t1\t${measure(fn, files).toFixed(1)}`);
      console.log(`${set}\t${tool}\t${threads}\t${(await measureWorkers(set, tool)).toFixed(1)}`);
    }
    for (const [n, mbs] of measureCli(files)) console.log(`${set}\tesbuild executable (minify)\t${n}\t${mbs.toFixed(1)}`);
  }
} else {
  const oxc = require("oxc-parser");
  const esbuild = require("esbuild");
  const ts = join(modules, "typescript/lib/typescript.js");
  const sets = { three: load(walk(join(modules, "three/src"), [".js"])), typescript: load([ts]) };
  const peers = {
    "oxc-parser (parse)": (p, t) => oxc.parseSync(p, t),
    "esbuild (transform)": (p, t) => esbuild.transformSync(t, { loader: "js" }).code,
    "esbuild (minify)": (p, t) => esbuild.transformSync(t, { loader: "js", minifyWhitespace: true }).code,
  };
  for (const [set, files] of Object.entries(sets))
    for (const [name, fn] of Object.entries(peers)) console.log(`${set}\t${name}\t1\t${measure(fn, files).toFixed(1)}`);
}
