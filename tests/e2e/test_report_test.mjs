// `vornel test --ui` on the sample project: the report is written and served
// on 127.0.0.1:5174, and headless Chromium shows the counts and one row per
// test, with the names and error texts as text (escaped, never markup).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const key of ["vornel", "source", "corpus", "work"]) {
  if (!args[key]) {
    console.error(`missing --${key}`);
    process.exit(2);
  }
  args[key] = path.resolve(args[key]);
}
const require = createRequire(path.join(args.corpus, "package.json"));
const { chromium } = require("playwright-core");

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
};

fs.mkdirSync(args.work, { recursive: true });
const project = fs.mkdtempSync(path.join(args.work, "test-report-"));
fs.cpSync(path.join(args.source, "tests/cli/fixtures/test_project"), project, { recursive: true });
fs.rmSync(path.join(project, "src/components"), { recursive: true, force: true });
fs.writeFileSync(path.join(project, "src/markup.test.js"), "test('<b>bold</b> & \"quoted\"', () => { throw new Error('a<i>b</i>'); });\n");

// No opener on the search path: the test starts no browser of the desktop.
const child = spawn(args.vornel, ["test", "--ui"], {
  cwd: project,
  env: { ...process.env, PATH: "/nonexistent", NO_COLOR: "1", VORNEL_LOG: "" },
  stdio: ["ignore", "pipe", "pipe"],
});
let out = "";
child.stdout.on("data", (d) => (out += d));
child.stderr.on("data", (d) => (out += d));
const deadline = Date.now() + 60000;
while (!out.includes("Test UI running at http://127.0.0.1:5174") && Date.now() < deadline && child.exitCode === null) {
  await new Promise((r) => setTimeout(r, 50));
}
check(out.includes("Test report written to " + path.join(project, ".vornel", "test-report.html")), "report written");
check(fs.existsSync(path.join(project, ".vornel", "test-report.html")), "report file exists");

const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vornel-e2e-chromium-"));
let context;
try {
  context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.VORNEL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await context.newPage();
  let loaded = false;
  for (let i = 0; i < 100 && !loaded; i++) {
    try {
      await page.goto("http://127.0.0.1:5174/", { timeout: 5000 });
      loaded = true;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  check(loaded, "page loads from 127.0.0.1:5174");
  const status = (await page.textContent(".status"))?.trim();
  check(status === "FAILED", `heading FAILED (${status})`);
  const counts = await page.$$eval(".summary-item", (els) => els.map((e) => e.textContent));
  check(JSON.stringify(counts) === JSON.stringify(["9 passed", "3 failed", "1 skipped"]), `counts ${JSON.stringify(counts)}`);
  const rows = await page.$$eval("table tr", (trs) => trs.slice(1).map((tr) => tr.children[0].textContent));
  // The file without tests has no row (and is not in the counts).
  check(rows.length === 13, `one row per test (${rows.length})`);
  check(rows.includes("✗ <b>bold</b> & \"quoted\""), "test name shown as text");
  check((await page.$$("b, i")).length === 0, "no markup from test texts");
  // The error blocks stand between rows; the parser moves them out of the table.
  const errors = await page.$$eval("div[style*='padding-left']", (ds) => ds.map((d) => d.textContent));
  check(errors.includes("a<i>b</i>"), "error text shown as text");
} finally {
  if (context) await context.close();
  child.kill("SIGKILL");
  fs.rmSync(userData, { recursive: true, force: true });
  fs.rmSync(project, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.error(out);
  process.exit(1);
}
