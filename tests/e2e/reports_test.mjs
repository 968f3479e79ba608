// `vornel analyze` (size and graph pages) and `vornel dashboard` on a small
// project with an import cycle: each page is served on 127.0.0.1 and loaded
// in headless Chromium, with its cards and table present, its canvas drawn
// and no console error.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { checks, finish, freePort, launchBrowser, parseArgs, startVornel, stopAll, waitForOutput } from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks();

fs.mkdirSync(args.work, { recursive: true });
const project = fs.mkdtempSync(path.join(args.work, "reports-"));
fs.mkdirSync(path.join(project, "src"));
fs.writeFileSync(path.join(project, "vornel.json"), JSON.stringify({ entry: ["src/main.ts"], out_dir: "dist" }));
fs.writeFileSync(path.join(project, "src/main.ts"), "import { a } from './a';\nimport './style.css';\nconsole.log(a());\n");
fs.writeFileSync(path.join(project, "src/a.ts"), "import { b } from './b';\nexport const a = () => b() + 1;\n");
fs.writeFileSync(path.join(project, "src/b.ts"), "import { a } from './a';\nexport const b = () => (typeof a === 'function' ? 1 : 0);\n");
fs.writeFileSync(path.join(project, "src/style.css"), ".x { color: red }\n");
const env = { ...process.env, NO_COLOR: "1", VORNEL_LOG: "" };
for (let i = 0; i < 2; i++) {
  const built = spawnSync(args.vornel, ["build"], { cwd: project, env, encoding: "utf8" });
  check(built.status === 0, `build ${i + 1} succeeds`);
}

// Starts a serving command, waits for its "http://localhost:<port>" line.
async function serve(argv, port) {
  const child = startVornel(args.vornel, [...argv, "--port", String(port)], { cwd: project, env });
  await waitForOutput(child, `http://localhost:${port}`, 60000);
  return child;
}

// Pixels of a canvas that are not transparent, polled until some are drawn.
async function drawnPixels(page, selector) {
  let n = 0;
  for (let i = 0; i < 50 && n === 0; i++) {
    n = await page.$eval(selector, (c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let count = 0;
      for (let k = 3; k < d.length; k += 4) if (d[k] !== 0) count++;
      return count;
    });
    if (n === 0) await page.waitForTimeout(100);
  }
  return n;
}

async function open(context, port) {
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  page.on("pageerror", (e) => errors.push(String(e)));
  let loaded = false;
  for (let i = 0; i < 100 && !loaded; i++) {
    try {
      await page.goto(`http://127.0.0.1:${port}/`, { timeout: 5000 });
      loaded = true;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return { page, errors, loaded };
}

let browser;
try {
  browser = await launchBrowser(args.corpus);
  const { context } = browser;

  // Size page.
  const sizesPort = await freePort();
  const sizes = await serve(["analyze"], sizesPort);
    check(sizes.output.includes("✓ 4 modules, "), "analyze summary line");
  check(!sizes.output.includes("circular"), "no cycle report without --graph");
  {
    const { page, errors, loaded } = await open(context, sizesPort);
    check(loaded, "size page loads");
    const labels = await page.$$eval(".stat .label", (els) => els.map((e) => e.textContent));
    check(JSON.stringify(labels) === JSON.stringify(["Total Size", "Original Size", "Modules", "Chunks", "Duplicates"]),
          `size page stat cards ${JSON.stringify(labels)}`);
    const paths = await page.$$eval("tbody tr td:first-child", (tds) => tds.map((t) => t.textContent));
    check(paths.length === 4 && paths.includes("src/a.ts"), `size table rows ${JSON.stringify(paths)}`);
    check(errors.length === 0, `size page without console errors ${JSON.stringify(errors)}`);
    const missing = await page.goto(`http://127.0.0.1:${sizesPort}/other`);
    check(missing.status() === 404, "other paths are not found");
    await page.close();
  }

  // Graph page.
  const graphPort = await freePort();
  const graph = await serve(["analyze", "--graph"], graphPort);
    check(graph.output.includes("⚠ 1 circular dependency(s) detected:\n    src/a.ts → src/b.ts\n"), "cycle printed");
  {
    const { page, errors, loaded } = await open(context, graphPort);
    check(loaded, "graph page loads");
    const heading = await page.textContent("h1");
    check(heading.includes("4 modules, 4 edges, 1 circular dep(s)"), `graph heading ${heading}`);
    const cycles = await page.textContent(".cycles pre");
    check(cycles.includes("src/a.ts → src/b.ts"), "graph page lists the cycle");
    check((await drawnPixels(page, "#graph")) > 0, "graph drawn on the canvas");
    check(errors.length === 0, `graph page without console errors ${JSON.stringify(errors)}`);
    await page.close();
  }

  // Dashboard.
  const dashPort = await freePort();
  const dash = await serve(["dashboard"], dashPort);
    check(dash.output.includes("2 build(s) recorded"), "dashboard summary");
  {
    const { page, errors, loaded } = await open(context, dashPort);
    check(loaded, "dashboard loads");
    const labels = await page.$$eval(".stat .label", (els) => els.map((e) => e.textContent));
    check(JSON.stringify(labels) === JSON.stringify(["Total Builds", "Avg Duration", "Avg Cache Hit"]),
          `dashboard stat cards ${JSON.stringify(labels)}`);
    check((await page.textContent(".stat .value")) === "2", "two builds counted");
    check((await page.$$("tbody tr")).length === 2, "one table row per build");
    check((await drawnPixels(page, "#chart")) > 0, "duration chart drawn");
    check(errors.length === 0, `dashboard without console errors ${JSON.stringify(errors)}`);
    await page.close();
  }
} finally {
  if (browser) await browser.close();
  stopAll("SIGKILL");
  if (failures.length === 0) fs.rmSync(project, { recursive: true, force: true });
}
finish(failures);
