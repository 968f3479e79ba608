// Runs `vornel dev` on a copy of examples/hello and loads it in headless
// Chromium: rendered text, the stylesheet and the CSS module applied, the
// image loaded, the lazy module after a click, no console error, and every
// request the page makes goes to the dev server on 127.0.0.1.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";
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

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Polls until the server answers, at most `ms` milliseconds.
async function waitForServer(url, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    try {
      const r = await fetch(url);
      if (r.ok) return true;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

const dir = path.join(args.work, "dev-hello");
fs.rmSync(dir, { recursive: true, force: true });
fs.mkdirSync(args.work, { recursive: true });
fs.cpSync(path.join(args.source, "examples", "hello"), dir, {
  recursive: true,
  filter: (src) => !/[\\/](node_modules|dist)$/.test(src),
});
fs.symlinkSync(path.join(args.corpus, "node_modules"), path.join(dir, "node_modules"), "dir");

const port = await freePort();
const server = spawn(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], {
  cwd: dir,
  env: { ...process.env, VORNEL_LOG: "warn", NO_COLOR: "1" },
  stdio: ["ignore", "pipe", "pipe"],
});
let serverOutput = "";
server.stdout.on("data", (d) => (serverOutput += d));
server.stderr.on("data", (d) => (serverOutput += d));
const stopServer = () => {
  if (server.exitCode === null) server.kill("SIGTERM");
};
process.on("exit", stopServer);

const origin = `http://127.0.0.1:${port}`;
const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vornel-e2e-dev-"));
let context;
try {
  check(await waitForServer(`${origin}/`, 20000), `vornel dev answers on ${origin}`);
  context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.VORNEL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  const page = await context.newPage();
  const errors = [];
  const foreign = [];
  // The browser asks for a favicon by itself; the app has none.
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  page.on("console", (msg) => {
    if (msg.type() === "error") errors.push(msg.text());
  });
  page.on("pageerror", (err) => errors.push(String(err)));
  page.on("request", (req) => {
    const u = new URL(req.url());
    if (u.protocol !== "data:" && u.hostname !== "127.0.0.1") foreign.push(req.url());
  });
  page.on("response", (res) => {
    if (res.status() >= 400) errors.push(`${res.status()} for ${new URL(res.url()).pathname}`);
  });
  await page.goto(`${origin}/`, { waitUntil: "load" });
  const title = await page.waitForSelector("h1.title", { timeout: 20000 }).catch(() => null);
  check(title !== null, "the heading is rendered");
  if (title) {
    check((await title.textContent()).includes("Hello, vornel"), "the text is shown");
    const color = await page.$eval("h1.title", (e) => getComputedStyle(e).color);
    check(color === "rgb(34, 85, 136)", `stylesheet colour applies (got ${color})`);
    const background = await page.$eval("main", (e) => getComputedStyle(e).backgroundColor);
    check(background === "rgb(240, 248, 255)", `CSS module background applies (got ${background})`);
    const width = await page
      .waitForFunction(() => {
        const img = document.querySelector("#photo");
        return img && img.complete && img.naturalWidth;
      }, null, { timeout: 10000 })
      .then((h) => h.jsonValue())
      .catch(() => 0);
    check(width > 0, `the image loads (naturalWidth ${width})`);
    await page.click("#counter");
    check((await page.textContent("#counter")).includes("2"), "the counter reacts to a click");
    await page.click("#load");
    const details = await page
      .waitForSelector("#details", { timeout: 10000 })
      .then((e) => e.textContent())
      .catch(() => null);
    check(details === "Loaded lazily", `the lazy module ran after a click (got ${details})`);
    const styleElements = await page.$$eval("style[id^='__vornel_style_']", (els) => els.map((e) => e.id));
    check(
      styleElements.includes("__vornel_style_src_styles_css"),
      `style elements carry the shared id form (got ${styleElements.join(", ")})`,
    );
  }
  check(errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
  check(foreign.length === 0, `no request leaves 127.0.0.1${foreign.length ? ": " + foreign.join(" ") : ""}`);
  await page.close();
} catch (err) {
  failures.push(String(err && err.stack ? err.stack : err));
  console.error(err);
} finally {
  if (context) await context.close();
  stopServer();
  fs.rmSync(userData, { recursive: true, force: true });
}

if (failures.length) {
  console.error(`\nserver output:\n${serverOutput}`);
  console.error(`\n${failures.length} check(s) failed:\n  ${failures.join("\n  ")}`);
  process.exit(1);
}
console.log("all dev server checks passed");
