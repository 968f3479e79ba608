// create → build → preview for every template, and a migrated Vite project:
// each page is served by the program's own preview server on 127.0.0.1 and
// loaded in headless Chromium, which must render it without a console error.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { checks, finish, freePort, launchBrowser, parseArgs, quietEnv, reportThrown, startVornel, stop, waitForPort } from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check: report } = checks();
const check = (name, ok, what) => report(ok, `${name}: ${what}`);

const env = quietEnv();
const run = (cwd, argv) => spawnSync(args.vornel, argv, { cwd, encoding: "utf8", env });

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
let browser;
try {
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-projects-" });
  const { context } = browser;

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
    const server = startVornel(args.vornel, ["preview", "--port", String(port)], { cwd: dir, env, stdio: "ignore" });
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
      check(name, await waitForPort(port, 10000), `vornel preview listens on 127.0.0.1:${port}`);
      await page.goto(`http://localhost:${port}/`, { waitUntil: "load" });
      const h1 = await page.waitForSelector("h1", { timeout: 10000 }).catch(() => null);
      const text = h1 ? await h1.textContent() : null;
      check(name, text === p.text, `the heading says "${p.text}" (got ${text})`);
      check(name, errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
    } finally {
      await page.close();
      stop(server);
    }
  }
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
}

finish(failures, "all project checks passed");
