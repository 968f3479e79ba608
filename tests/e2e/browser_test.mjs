// Builds each example app with the program, serves its output directory on
// 127.0.0.1 and checks the page in headless Chromium: rendered text, a style
// from the stylesheet and one from the CSS module, the image, the lazily
// loaded module after a click, and no console error.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { checks, copyProject, finish, launchBrowser, linkPackages, pageErrors, parseArgs, quietEnv, reportThrown, serveStatic } from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);

const apps = [
  { name: "hello", needsPackages: true, text: "Hello, vornel" },
  { name: "vanilla", needsPackages: false, text: "Hello, vornel" },
];

const { failures, check: report } = checks();
const check = (app, ok, what) => report(ok, `${app}: ${what}`);

fs.mkdirSync(args.work, { recursive: true });
let browser;
try {
  browser = await launchBrowser(args.corpus);
  const { context } = browser;

  for (const app of apps) {
    const dir = copyProject(path.join(args.source, "examples", app.name), path.join(args.work, app.name));
    if (app.needsPackages) linkPackages(args.corpus, dir);
    const build = spawnSync(args.vornel, ["build"], { cwd: dir, encoding: "utf8", env: quietEnv() });
    check(app.name, build.status === 0, `vornel build exits 0 (got ${build.status}: ${build.stderr.trim()})`);
    check(app.name, /Built \d+ modules/.test(build.stdout), "the summary line is printed");
    const out = path.join(dir, "dist");
    if (build.status !== 0 || !fs.existsSync(path.join(out, "index.html"))) {
      check(app.name, false, "dist/index.html exists");
      continue;
    }

    const server = await serveStatic(out);
    const page = await context.newPage();
    const errors = pageErrors(page);
    try {
      const url = `http://127.0.0.1:${server.address().port}/`;
      await page.goto(url, { waitUntil: "load" });
      const title = await page.waitForSelector("h1.title", { timeout: 10000 }).catch(() => null);
      check(app.name, title !== null, "the heading is rendered");
      if (title) {
        check(app.name, (await title.textContent()).includes(app.text), `the text "${app.text}" is shown`);
        const color = await page.$eval("h1.title", (e) => getComputedStyle(e).color);
        check(app.name, color === "rgb(34, 85, 136)", `stylesheet colour applies (got ${color})`);
        const background = await page.$eval("main", (e) => getComputedStyle(e).backgroundColor);
        check(app.name, background === "rgb(240, 248, 255)", `CSS module background applies (got ${background})`);
        const width = await page
          .waitForFunction(() => {
            const img = document.querySelector("#photo");
            return img && img.complete && img.naturalWidth;
          }, null, { timeout: 10000 })
          .then((h) => h.jsonValue())
          .catch(() => 0);
        check(app.name, width > 0, `the image loads (naturalWidth ${width})`);
        await page.click("#load");
        const details = await page
          .waitForSelector("#details", { timeout: 10000 })
          .then((e) => e.textContent())
          .catch(() => null);
        check(app.name, details === "Loaded lazily", `the lazy module ran after a click (got ${details})`);
      }
      check(app.name, errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
    } finally {
      await page.close();
      server.close();
    }
  }
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
}

finish(failures, "all end-to-end checks passed");
