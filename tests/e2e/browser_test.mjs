// Builds each example app with the program, serves its output directory on
// 127.0.0.1 and checks the page in headless Chromium: rendered text, a style
// from the stylesheet and one from the CSS module, the image, the lazily
// loaded module after a click, and no console error.
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const key of ["vornel", "source", "corpus", "work"]) {
  if (!args[key]) {
    console.error(`missing --${key}`);
    process.exit(2);
  }
}

for (const key of ["vornel", "source", "corpus", "work"]) args[key] = path.resolve(args[key]);
const require = createRequire(path.join(args.corpus, "package.json"));
const { chromium } = require("playwright-core");

const apps = [
  { name: "hello", needsPackages: true, text: "Hello, vornel" },
  { name: "vanilla", needsPackages: false, text: "Hello, vornel" },
];

const failures = [];
const check = (app, ok, what) => {
  if (!ok) failures.push(`${app}: ${what}`);
  console.log(`${ok ? "ok  " : "FAIL"} ${app}: ${what}`);
};

const mime = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".map": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
  ".wasm": "application/wasm",
};

// A static file server over `dir`, bound to 127.0.0.1 on a free port.
function serve(dir) {
  const root = fs.realpathSync(dir);
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    if (rel.endsWith("/")) rel += "index.html";
    const file = path.join(root, path.normalize(rel));
    const found = file.startsWith(root + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile();
    if (!found && rel === "/favicon.ico") {
      // The browser asks for it by itself; the apps have none.
      res.writeHead(204);
      res.end();
      return;
    }
    if (!found) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, { "content-type": mime[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function copyApp(name) {
  const from = path.join(args.source, "examples", name);
  const to = path.join(args.work, name);
  fs.rmSync(to, { recursive: true, force: true });
  fs.cpSync(from, to, {
    recursive: true,
    filter: (src) => !/[\\/](node_modules|dist)$/.test(src),
  });
  return to;
}

fs.mkdirSync(args.work, { recursive: true });
const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vornel-e2e-chromium-"));
let context;
try {
  context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.VORNEL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });

  for (const app of apps) {
    const dir = copyApp(app.name);
    if (app.needsPackages) {
      fs.symlinkSync(path.join(args.corpus, "node_modules"), path.join(dir, "node_modules"), "dir");
    }
    const build = spawnSync(args.vornel, ["build"], {
      cwd: dir,
      encoding: "utf8",
      env: { ...process.env, VORNEL_LOG: "warn", NO_COLOR: "1" },
    });
    check(app.name, build.status === 0, `vornel build exits 0 (got ${build.status}: ${build.stderr.trim()})`);
    check(app.name, /Built \d+ modules/.test(build.stdout), "the summary line is printed");
    const out = path.join(dir, "dist");
    if (build.status !== 0 || !fs.existsSync(path.join(out, "index.html"))) {
      check(app.name, false, "dist/index.html exists");
      continue;
    }

    const server = await serve(out);
    const page = await context.newPage();
    const errors = [];
    page.on("console", (msg) => {
      if (msg.type() === "error") errors.push(msg.text());
    });
    page.on("pageerror", (err) => errors.push(String(err)));
    page.on("response", (res) => {
      if (res.status() >= 400) errors.push(`${res.status()} for ${new URL(res.url()).pathname}`);
    });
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
  failures.push(String(err && err.stack ? err.stack : err));
  console.error(err);
} finally {
  if (context) await context.close();
  fs.rmSync(userData, { recursive: true, force: true });
}

if (failures.length) {
  console.error(`\n${failures.length} check(s) failed:\n  ${failures.join("\n  ")}`);
  process.exit(1);
}
console.log("all end-to-end checks passed");
