// The npm peers' side of the side-by-side figures in run.sh, one measurement per call (after one
// unmeasured warm-up run), so that run.sh can interleave them with vornel's and take medians. Times
// are of the wall clock, or with BENCH_CLOCK=cpu the process's CPU time (every thread's, the
// collector's too), as js_side_by_side measures its own.
//
//   node side_by_side.mjs <corpus> env-map <file> maps|nomaps   oxc-transform of the generated
//       module with process.env.NODE_ENV defined as "production", with or without a source map (ms)
//   node side_by_side.mjs <corpus> transform-maps <dir or file>  oxc-transform with source maps of
//       every .js file under the directory, or of the one file, one thread (ms)
//   node side_by_side.mjs <oxc-minify dir> minify <file> module|script [comments]
//       bytes of oxc-minify's output without renaming (the compressor and whitespace removal only);
//       with `comments`, keeping the legal comments (@license, /*! ...) in place as vornel does
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";

const [base, mode, input, option, extra] = process.argv.slice(2);
const require = createRequire(join(base, "package.json"));

function walk(p, out = []) {
  if (!statSync(p).isDirectory()) return [p];
  for (const n of readdirSync(p).sort()) {
    const q = join(p, n);
    if (statSync(q).isDirectory()) walk(q, out);
    else if (n.endsWith(".js")) out.push(q);
  }
  return out;
}

function timed(run) {
  run();
  if (process.env.BENCH_CLOCK === "cpu") {
    const start = process.cpuUsage();
    run();
    const used = process.cpuUsage(start);
    return ((used.user + used.system) / 1e3).toFixed(2);
  }
  const start = process.hrtime.bigint();
  run();
  return (Number(process.hrtime.bigint() - start) / 1e6).toFixed(2);
}

if (mode === "env-map") {
  const oxc = require("oxc-transform");
  const text = readFileSync(input, "utf8");
  const sourcemap = option === "maps";
  console.log(timed(() => {
    const r = oxc.transformSync(input, text, { lang: "js", sourceType: "module", sourcemap,
                                               define: { "process.env.NODE_ENV": '"production"' } });
    if (r.errors.length || (sourcemap && !r.map)) throw new Error(`${input}: no output`);
  }));
} else if (mode === "transform-maps") {
  const oxc = require("oxc-transform");
  const files = walk(input).map((p) => [p, readFileSync(p, "utf8")]);
  const script = files.length === 1 && !files[0][1].includes("export ");
  console.log(timed(() => {
    for (const [p, t] of files) {
      const r = oxc.transformSync(p, t, { lang: "js", sourceType: script ? "script" : "module", sourcemap: true });
      if (r.errors.length || !r.map) throw new Error(`${p}: no output`);
    }
  }));
} else if (mode === "minify") {
  const { minifySync } = require("oxc-minify");
  const r = minifySync(option === "script" ? "input.cjs" : "input.mjs", readFileSync(input, "utf8"), {
    mangle: false,
    ...(extra === "comments" ? { codegen: { legalComments: "inline" } } : {}),
  });
  if (r.errors?.length) throw new Error(`${input}: ${r.errors[0].message}`);
  console.log(Buffer.byteLength(r.code));
} else {
  console.error("usage: side_by_side.mjs <corpus> env-map|transform-maps|minify ...");
  process.exit(2);
}
