// create → build → preview for every template, and a migrated Vite project:
// each page is served by the program's own preview server on 127.0.0.1 and
// loaded in headless Chromium, which must render it without a console error.
import { spawn, spawnSync } from "node:child_process";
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
const check = (name, ok, what) => {
  if (!ok) failures.push(`${name}: ${what}`);
  console.log(`${ok ? "ok  " : "FAIL"} ${name}: ${what}`);
};

const env = { ...process.env, VORNEL_LOG: "warn", NO_COLOR: "1" };
const run = (cwd, argv) => spawnSync(args.vornel, argv, { cwd, encoding: "utf8", env });

// A port that was free a moment ago.
const freePort = () =>
  new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// Polls until a connection to the port succeeds (at most 10 seconds).
async function waitForPort(port) {
  for (let i = 0; i < 200; i++) {
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", () => {
        c.end();
        resolve(true);
      });
      c.on("error", () => resolve(false));
    });
    if (ok) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

const projects = [
  { template: "react", text: "Hello from Vornel!" },
  { template: "vue", text: "demo-vue" },
  { template: "svelte", text: "demo-svelte" },
  { template: "solid", text: "demo-solid" },
  { template: "next", text: "Hello from Vornel!" },
  { template: "tanstack", text: "Hello from Vornel!" },
  { template: "vanilla", text: "demo-vanilla" },
  { template: null, name: "migrated", text: "Migrated from Vite" },
];

// A small Vite project whose vite.config.ts has aliases, a port, a proxy
// and plugins; migrate writes its vornel.config.ts.
function writeViteProject(dir) {
  fs.mkdirSync(path.join(dir, "src"), { recursive: true });
  fs.copyFileSync(path.join(args.source, "tests/cli/fixtures/migrate/vite.config.ts"), path.join(dir, "vite.config.ts"));
  fs.writeFileSync(
    path.join(dir, "index.html"),
    '<!DOCTYPE html>\n<html lang="en">\n<head><meta charset="UTF-8" /><title>migrated</title></head>\n' +
      '<body><div id="root"></div><script type="module" src="/src/index.tsx"></script></body>\n</html>\n',
  );
  fs.writeFileSync(path.join(dir, "src/message.ts"), 'export const message: string = "Migrated from Vite";\n');
  fs.writeFileSync(
    path.join(dir, "src/index.tsx"),
    'import { message } from "./message";\nconst h1 = document.createElement("h1");\nh1.textContent = message;\n' +
      'document.getElementById("root")!.appendChild(h1);\n',
  );
}

fs.rmSync(args.work, { recursive: true, force: true });
fs.mkdirSync(args.work, { recursive: true });
const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vornel-e2e-projects-"));
let context;
try {
  context = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.VORNEL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run"],
  });

  for (const p of projects) {
    const name = p.name ?? `demo-${p.template}`;
    const dir = path.join(args.work, name);
    if (p.template) {
      const created = run(args.work, ["create", p.template, name]);
      check(name, created.status === 0, `vornel create exits 0 (got ${created.status}: ${created.stderr.trim()})`);
    } else {
      writeViteProject(dir);
      const migrated = run(dir, ["migrate"]);
      check(name, migrated.status === 0, `vornel migrate exits 0 (got ${migrated.status}: ${migrated.stderr.trim()})`);
      const config = run(dir, ["config"]);
      check(name, /Config is valid/.test(config.stdout), `vornel config accepts the migrated file: ${config.stdout}`);
    }
    const build = run(dir, ["build"]);
    check(name, build.status === 0, `vornel build exits 0 (got ${build.status}: ${build.stderr.trim()} ${build.stdout})`);
    if (build.status !== 0) continue;

    const port = await freePort();
    const server = spawn(args.vornel, ["preview", "--port", String(port)], { cwd: dir, env, stdio: "ignore" });
    const page = await context.newPage();
    const errors = [];
    page.on("console", (msg) => {
      // The browser asks for /favicon.ico by itself; the projects have none.
      if (msg.type() !== "error") return;
      if (msg.text().startsWith("Failed to load resource") && msg.location().url.endsWith("/favicon.ico")) return;
      errors.push(`${msg.text()} (${msg.location().url})`);
    });
    page.on("pageerror", (err) => errors.push(String(err)));
    page.on("response", (res) => {
      const where = new URL(res.url()).pathname;
      if (res.status() >= 400 && where !== "/favicon.ico") errors.push(`${res.status()} for ${where}`);
    });
    try {
      check(name, await waitForPort(port), `vornel preview listens on 127.0.0.1:${port}`);
      await page.goto(`http://localhost:${port}/`, { waitUntil: "load" });
      const h1 = await page.waitForSelector("h1", { timeout: 10000 }).catch(() => null);
      const text = h1 ? await h1.textContent() : null;
      check(name, text === p.text, `the heading says "${p.text}" (got ${text})`);
      check(name, errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
    } finally {
      await page.close();
      server.kill();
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
console.log("all project checks passed");
