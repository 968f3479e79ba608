// `vornel test --ui` on the sample project: the report is written and served
// on 127.0.0.1:5174, and headless Chromium shows the counts and one row per
// test, with the names and error texts as text (escaped, never markup).
import fs from "node:fs";
import path from "node:path";
import { checks, delay, finish, launchBrowser, parseArgs, startVornel, stop, waitForOutput } from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks();

fs.mkdirSync(args.work, { recursive: true });
const project = fs.mkdtempSync(path.join(args.work, "test-report-"));
fs.cpSync(path.join(args.source, "tests/cli/fixtures/test_project"), project, { recursive: true });
fs.rmSync(path.join(project, "src/components"), { recursive: true, force: true });
fs.writeFileSync(path.join(project, "src/markup.test.js"), "test('<b>bold</b> & \"quoted\"', () => { throw new Error('a<i>b</i>'); });\n");
// A file that cannot be read (Latin-1, not UTF-8) fails on the page as in the summary.
fs.writeFileSync(path.join(project, "src/latin1.test.js"), Buffer.from("test('caf\xe9', () => {});\n", "latin1"));

// No opener on the search path: the test starts no browser of the desktop.
const child = startVornel(args.vornel, ["test", "--ui"], {
  cwd: project,
  // Outside CI whatever runs this: there the sample's `it.only` would fail its file.
  env: { ...process.env, PATH: "/nonexistent", NO_COLOR: "1", VORNEL_LOG: "", CI: "" },
});
await waitForOutput(child, "Test UI running at http://127.0.0.1:5174", 60000);
check(child.output.includes("Test report written to " + path.join(project, ".vornel", "test-report.html")), "report written");
check(fs.existsSync(path.join(project, ".vornel", "test-report.html")), "report file exists");

let browser;
try {
  browser = await launchBrowser(args.corpus);
  const page = await browser.context.newPage();
  let loaded = false;
  for (let i = 0; i < 100 && !loaded; i++) {
    try {
      await page.goto("http://127.0.0.1:5174/", { timeout: 5000 });
      loaded = true;
    } catch {
      await delay(100);
    }
  }
  check(loaded, "page loads from 127.0.0.1:5174");
  const status = (await page.textContent(".status"))?.trim();
  check(status === "FAILED", `heading FAILED (${status})`);
  // The sample's `it.only` leaves its file's other tests skipped.
  const counts = await page.$$eval(".summary-item", (els) => els.map((e) => e.textContent));
  check(JSON.stringify(counts) === JSON.stringify(["7 passed", "4 failed", "3 skipped"]), `counts ${JSON.stringify(counts)}`);
  check(child.output.includes("7 passed, 4 skipped, 4 failed"), `the summary counts the failures the page shows (${child.output})`);
  const rows = await page.$$eval("table tr", (trs) => trs.slice(1).map((tr) => tr.children[0].textContent));
  // The file without tests has no row (and is not in the counts).
  check(rows.length === 14, `one row per test (${rows.length})`);
  check(rows.includes("✗ latin1.test.js"), `a row for the file that could not be read (${rows})`);
  check(rows.includes("✗ <b>bold</b> & \"quoted\""), "test name shown as text");
  check((await page.$$("b, i")).length === 0, "no markup from test texts");
  // The error blocks stand between rows; the parser moves them out of the table.
  const errors = await page.$$eval("div[style*='padding-left']", (ds) => ds.map((d) => d.textContent));
  check(errors.some((e) => /^a<i>b<\/i> \(src\/markup\.test\.js:1:\d+\)$/.test(e)), `error text shown as text, with its place (${errors})`);
} finally {
  if (browser) await browser.close();
  stop(child, "SIGKILL");
  fs.rmSync(project, { recursive: true, force: true });
}
finish(failures, null, () => console.error(child.output));
