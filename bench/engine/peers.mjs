// esbuild on a benchmark project, in one process: a bundle of the project's
// entries (its metafile gives the modules the bundle reads), then a transform
// of exactly those modules, each on its own (no bundling), minified as a
// production build is. esbuild keeps no cache: a second run costs the same.
// Usage: node peers.mjs <corpus dir> <project dir> <entry>...
// Prints tab-separated lines: tool, modules, milliseconds.
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";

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
  const inputs = Object.keys(bundle.metafile.inputs).map((p) => relative(project, join(project, p)));
  console.log(`esbuild bundle\t${inputs.length}\t${bundleMs.toFixed(0)}`);

  start = performance.now();
  await esbuild.build({ ...common, entryPoints: inputs, bundle: false, format: "esm", outdir: join(out, "transform"),
    outbase: project });
  const transformMs = performance.now() - start;
  console.log(`esbuild transform\t${inputs.length}\t${transformMs.toFixed(0)}`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
