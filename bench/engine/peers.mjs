// esbuild on a benchmark project, in one process: a bundle of the project's
// entries (its metafile gives the modules the bundle reads), then a transform
// of exactly those modules, each read and transformed on its own with every
// call in flight at once, minified as a production build is. esbuild keeps no
// cache: a second run costs the same.
// Usage: node peers.mjs <corpus dir> <project dir> <entry>...
// Prints tab-separated lines: tool, modules, milliseconds.
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";

const [corpus, project, ...entries] = process.argv.slice(2);
const require = createRequire(join(corpus, "package.json"));
const esbuild = require("esbuild");
const out = mkdtempSync(join(tmpdir(), "vornel-esbuild-"));
const common = { absWorkingDir: project, logLevel: "error", jsx: "automatic", minify: true, write: true };

try {
  // Starts the service so that neither timing below pays for it.
  await esbuild.build({ ...common, stdin: { contents: "export {}" }, outdir: join(out, "warmup") });

  let start = performance.now();
  const bundle = await esbuild.build({
    ...common, entryPoints: entries, bundle: true, splitting: true, format: "esm", metafile: true,
    outdir: join(out, "bundle"),
  });
  const bundleMs = performance.now() - start;
  const inputs = Object.keys(bundle.metafile.inputs);
  console.log(`esbuild bundle\t${inputs.length}\t${bundleMs.toFixed(0)}`);

  const loaders = { ".js": "js", ".mjs": "js", ".cjs": "js", ".jsx": "jsx", ".ts": "ts", ".tsx": "tsx", ".css": "css",
    ".json": "json" };
  start = performance.now();
  await Promise.all(inputs.map((p) => esbuild.transform(readFileSync(join(project, p), "utf8"), {
    loader: loaders[extname(p)] ?? "js", sourcefile: p, minify: true, jsx: "automatic", format: "esm" })));
  const transformMs = performance.now() - start;
  console.log(`esbuild transform\t${inputs.length}\t${transformMs.toFixed(0)}`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
