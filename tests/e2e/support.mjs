// What every browser suite here shares: the command line, the check
// reporter, headless Chromium, a static file server on 127.0.0.1, free ports,
// polling for a server, saving a file as an editor does and the program's own serving commands.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

// `--name value` pairs; each of `required` must be given and is made absolute.
export function parseArgs(required) {
  const args = {};
  for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
  for (const key of required) {
    if (!args[key]) {
      console.error(`missing --${key}`);
      process.exit(2);
    }
    args[key] = path.resolve(args[key]);
  }
  return args;
}

// Prints each check as it runs and keeps the failed ones.
export function checks(prefix = "") {
  const failures = [];
  const check = (ok, what) => {
    if (!ok) failures.push(`${prefix}${what}`);
    console.log(`${ok ? "ok  " : "FAIL"} ${prefix}${what}`);
  };
  return { failures, check };
}

// What the page writes to its console and the errors it throws, a line each.
export function pageConsole(page) {
  const lines = [];
  page.on("console", (msg) => lines.push(`${msg.type()}: ${msg.text()}`));
  page.on("pageerror", (err) => lines.push(`pageerror: ${err}`));
  return lines;
}

// The errors a page shows: what it logs as an error, what it throws and every
// response of status 400 or more ("404 for /path"), a line each.
export function pageErrors(page) {
  const errors = [];
  page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
  page.on("pageerror", (err) => errors.push(String(err)));
  page.on("response", (res) => res.status() >= 400 && errors.push(`${res.status()} for ${new URL(res.url()).pathname}`));
  return errors;
}

// Whether `fn(arg)` comes true in the page within `ms`; a wait that runs out
// says what it waited for.
export function waitInPage(page, fn, arg, what, ms = 10000) {
  return page
    .waitForFunction(fn, arg, { timeout: ms })
    .then(() => true)
    .catch(() => {
      console.log(`  (timed out waiting: ${what})`);
      return false;
    });
}

// An error that ended a suite's run: kept among the failures with its stack,
// and printed where it happened.
export function reportThrown(failures, err) {
  failures.push(String(err && err.stack ? err.stack : err));
  console.error(err);
}

// Ends the script: the failed checks and exit code 1, or the success line.
export function finish(failures, passed, details = () => {}) {
  if (failures.length) {
    details();
    console.error(`\n${failures.length} check(s) failed:\n  ${failures.join("\n  ")}`);
    process.exit(1);
  }
  if (passed) console.log(passed);
}

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// Headless Chromium (playwright-core from the npm corpus) with a fresh
// profile; close() ends the browser and removes the profile.
export async function launchBrowser(corpus, { profile = "vornel-e2e-chromium-", args = [], ...options } = {}) {
  const { chromium } = createRequire(path.join(corpus, "package.json"))("playwright-core");
  const userData = fs.mkdtempSync(path.join(os.tmpdir(), profile));
  const removeProfile = () => fs.rmSync(userData, { recursive: true, force: true });
  let context;
  try {
    context = await chromium.launchPersistentContext(userData, {
      executablePath: process.env.VORNEL_CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      ...options,
      args: [...chromiumArgs, ...args],
    });
  } catch (err) {
    removeProfile();
    throw err;
  }
  return {
    context,
    async close() {
      await context.close();
      removeProfile();
    },
  };
}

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
  ".ttf": "font/ttf",
  ".wasm": "application/wasm",
};

// A static file server over `dir`, bound to 127.0.0.1 on a free port.
export function serveStatic(dir) {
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

// A port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls until `url` answers with a 2xx status, at most `ms` milliseconds.
export async function waitForHttp(url, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    try {
      const r = await fetch(url);
      if (r.ok) return true;
    } catch {}
    await delay(50);
  }
  return false;
}

// Polls until a connection to 127.0.0.1:`port` succeeds, at most `ms` milliseconds.
export async function waitForPort(port, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", () => {
        c.end();
        resolve(true);
      });
      c.on("error", () => resolve(false));
    });
    if (ok) return true;
    await delay(50);
  }
  return false;
}

// Copies a project folder without its node_modules and dist.
export function copyProject(from, to) {
  fs.rmSync(to, { recursive: true, force: true });
  fs.cpSync(from, to, {
    recursive: true,
    filter: (src) => !/[\\/](node_modules|dist)$/.test(src),
  });
  return to;
}

// The corpus packages as the project's node_modules.
export function linkPackages(corpus, dir) {
  fs.symlinkSync(path.join(corpus, "node_modules"), path.join(dir, "node_modules"), "dir");
}

// Saves the way an editor does: a temporary file renamed over the old one.
export function save(file, text) {
  const tmp = `${file}.tmp-save`;
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);
}

// The environment the program runs in here: quiet log, no colours.
export const quietEnv = (log = "warn") => ({ ...process.env, VORNEL_LOG: log, NO_COLOR: "1" });

// Starts a long-running command of the program; its output collects in
// `child.output`. Every child still running is stopped when the script exits.
const children = [];
export function startVornel(vornel, argv, { cwd, env = quietEnv(), stdio = ["ignore", "pipe", "pipe"] }) {
  const child = spawn(vornel, argv, { cwd, env, stdio });
  child.output = "";
  child.stdout?.on("data", (d) => (child.output += d));
  child.stderr?.on("data", (d) => (child.output += d));
  children.push(child);
  return child;
}

export function stop(child, signal = "SIGTERM") {
  if (child.exitCode === null && child.signalCode === null) child.kill(signal);
}

export function stopAll(signal = "SIGTERM") {
  for (const child of children) stop(child, signal);
}
process.on("exit", () => stopAll());

// Polls until the child's output holds `text` (or it exits), at most `ms` milliseconds.
export async function waitForOutput(child, text, ms) {
  const until = Date.now() + ms;
  while (!child.output.includes(text) && Date.now() < until && child.exitCode === null) await delay(50);
  return child.output.includes(text);
}
