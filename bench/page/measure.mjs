// Loads each output directory, served on 127.0.0.1, in headless Chromium and
// reports the requests and bytes of the page load (the lazy module after its
// button is clicked) and whether a development build of React is among them.
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

const argv = process.argv.slice(2);
const corpus = argv[argv.indexOf("--corpus") + 1];
const pairs = argv.filter((_, i) => i !== argv.indexOf("--corpus") && i !== argv.indexOf("--corpus") + 1);
const require = createRequire(path.join(path.resolve(corpus), "package.json"));
const { chromium } = require("playwright-core");

const mime = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".json": "application/json" };
function serve(dir) {
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    if (rel.endsWith("/")) rel += "index.html";
    const file = path.join(dir, path.normalize(rel));
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": mime[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vornel-bench-page-"));
const context = await chromium.launchPersistentContext(userData, {
  executablePath: process.env.VORNEL_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const rows = [];
for (let i = 0; i + 1 < pairs.length; i += 2) {
  const [name, dir] = [pairs[i], path.resolve(pairs[i + 1])];
  const server = await serve(dir);
  const page = await context.newPage();
  const files = [];
  page.on("requestfinished", (req) => {
    const p = new URL(req.url()).pathname;
    const file = path.join(dir, p.endsWith("/") ? p + "index.html" : p);
    if (fs.existsSync(file) && fs.statSync(file).isFile()) files.push({ p, data: fs.readFileSync(file) });
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "networkidle" });
  await page.click("#load").catch(() => {});
  await page.waitForSelector("#details", { timeout: 10000 }).catch(() => {});
  await page.waitForLoadState("networkidle");
  const raw = files.reduce((n, f) => n + f.data.length, 0);
  const gz = files.reduce((n, f) => n + zlib.gzipSync(f.data, { level: 9 }).length, 0);
  const dev = files.filter((f) => /development/.test(f.p) || /react\.development|react-dom\.development/.test(f.data.toString("latin1", 0, 4096)));
  const text = await page.textContent("h1").catch(() => null);
  rows.push({ name, requests: files.length, raw, gz, dev: dev.length, text });
  await page.close();
  server.close();
}
await context.close();
fs.rmSync(userData, { recursive: true, force: true });
console.log("tool      requests   bytes   gzip -9   development React files   heading");
for (const r of rows)
  console.log(`${r.name.padEnd(9)} ${String(r.requests).padStart(8)} ${String(r.raw).padStart(8)} ${String(r.gz).padStart(8)}   ${String(r.dev).padStart(6)}                    ${r.text}`);
