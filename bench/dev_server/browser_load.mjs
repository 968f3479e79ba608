// First page load and reload of a dev server in headless Chromium, for
// `vornel dev` and Vite side by side on the same app: each run starts the
// server fresh (Vite's dependency cache removed) and a browser with an empty
// profile, loads the page until the app's entry has run, then reloads it until
// it has run again. The runs of the two servers are interleaved; the
// medians are printed with the servers' peak resident memory.
// Usage: node browser_load.mjs --vornel <bin> --vite <vite.js> --app <dir> --corpus <dir> [--runs 5]
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { freePort, launchBrowser, waitForHttp } from "../../tests/e2e/support.mjs";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const runs = Number(args.runs ?? 5);

function peakRssMiB(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

async function start(name, port) {
  let child, ready;
  if (name === "vornel") {
    child = spawn(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], {
      cwd: args.app,
      env: { ...process.env, VORNEL_LOG: "warn" },
      stdio: "ignore",
    });
    ready = `http://127.0.0.1:${port}/__vornel_error`;
  } else {
    fs.rmSync(path.join(args.app, ".vite-cache"), { recursive: true, force: true });
    child = spawn(process.execPath, [args.vite, "--host", "127.0.0.1", "--port", String(port), "--strictPort",
      "--config", "vite.config.mjs"], { cwd: args.app, stdio: "ignore" });
    ready = `http://127.0.0.1:${port}/@vite/client`;
  }
  if (!(await waitForHttp(ready, 60000))) throw new Error(`${name} did not start`);
  return child;
}

// The generated entry marks the root once its whole import graph has run.
const rendered = () => {
  const root = document.getElementById("root");
  return !!root && (!!root.dataset.app || root.children.length > 0);
};

async function oneRun(name) {
  const port = await freePort();
  const server = await start(name, port);
  const browser = await launchBrowser(args.corpus, { profile: `dev-bench-${name}-` });
  try {
    const page = await browser.context.newPage();
    let requests = 0;
    page.on("request", () => ++requests);
    const t0 = performance.now();
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(rendered, null, { timeout: 120000, polling: 5 });
    const first = performance.now() - t0;
    const firstRequests = requests;
    requests = 0;
    const t1 = performance.now();
    await page.reload();
    await page.waitForFunction(rendered, null, { timeout: 120000, polling: 5 });
    const reload = performance.now() - t1;
    return { first, reload, rss: peakRssMiB(server.pid), firstRequests, reloadRequests: requests };
  } finally {
    await browser.close();
    server.kill();
    await new Promise((r) => (server.exitCode !== null ? r() : server.once("exit", r)));
  }
}

const results = { vornel: [], vite: [] };
for (let i = 0; i < runs; ++i) {
  const order = i % 2 ? ["vite", "vornel"] : ["vornel", "vite"];
  for (const name of order) results[name].push(await oneRun(name));
}
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const row = (name) => {
  const r = results[name];
  return {
    first: median(r.map((x) => x.first)),
    reload: median(r.map((x) => x.reload)),
    rss: median(r.map((x) => x.rss)),
    req: median(r.map((x) => x.firstRequests)),
    reqReload: median(r.map((x) => x.reloadRequests)),
  };
};
const v = row("vornel");
const w = row("vite");
console.log(`${runs} runs each, interleaved; medians`);
console.log("server   first load ms   reload ms   peak RSS MiB   requests (first / reload)");
for (const [name, r] of [["vornel", v], ["vite", w]])
  console.log(`${name.padEnd(8)} ${r.first.toFixed(0).padStart(13)} ${r.reload.toFixed(0).padStart(11)} ${r.rss.toFixed(1).padStart(14)}   ${r.req} / ${r.reqReload}`);
console.log(`vornel / vite: first load ${(v.first / w.first).toFixed(2)}x, reload ${(v.reload / w.reload).toFixed(2)}x, RSS ${(v.rss / w.rss).toFixed(2)}x`);
