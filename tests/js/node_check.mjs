// Compiles (without running) every file named on stdin, one path per line, with the engine of
// node: modules as ES modules, files ending in ".cjs" or ".script.js" as scripts. Prints the paths
// that fail with their error, and exits 1 when any failed.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const paths = readFileSync(0, "utf8").split("\n").filter(Boolean);
let failed = 0;
for (const p of paths) {
  const code = readFileSync(p, "utf8");
  try {
    if (p.endsWith(".cjs") || p.endsWith(".script.js")) new vm.Script(code, { filename: p });
    else new vm.SourceTextModule(code, { identifier: p });
  } catch (e) {
    failed++;
    console.log(`${p}: ${e.message}`);
  }
}
process.exit(failed ? 1 : 0);
