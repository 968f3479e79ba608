// The first full page load of a dev server, as a browser makes it: GET /,
// then every module script and every module it imports statically, six
// connections at a time, with the browser's Accept-Encoding. Prints one JSON
// line: milliseconds from the first request to the last answer, the number
// of modules fetched, and the server process's peak resident memory.
// Usage: node first_load.mjs <server pid> <origin> <ready path>
import fs from "node:fs";
import http from "node:http";
import zlib from "node:zlib";

const [pidArg, origin, readyPath] = process.argv.slice(2);
const pid = Number(pidArg);
const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });

function get(url, dest) {
  return new Promise((resolve, reject) => {
    const req = http.get(
      url,
      {
        agent,
        headers: { "accept-encoding": "gzip, deflate, br", "sec-fetch-dest": dest, accept: "*/*" },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          let body = Buffer.concat(chunks);
          const enc = res.headers["content-encoding"];
          if (enc === "gzip") body = zlib.gunzipSync(body);
          else if (enc === "br") body = zlib.brotliDecompressSync(body);
          else if (enc === "deflate") body = zlib.inflateSync(body);
          resolve({ status: res.statusCode, body: body.toString("utf8") });
        });
        res.on("error", reject);
      },
    );
    req.on("error", reject);
  });
}

async function waitReady() {
  const until = Date.now() + 60000;
  while (Date.now() < until) {
    try {
      const r = await get(origin + readyPath, "empty");
      if (r.status < 500) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${origin} did not answer`);
}

const importRe =
  /(?:^|[;\s}])(?:import|export)\s*(?:[\w*{}\s,$]*?\bfrom\s*)?["']([^"'\n]+)["']/g;

function peakRssKiB() {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const m = /VmHWM:\s+(\d+) kB/.exec(status);
  return m ? Number(m[1]) : 0;
}

await waitReady();
const start = performance.now();
const page = await get(origin + "/", "document");
let imports = {};
const mapMatch = /<script type="importmap">\s*([\s\S]*?)\s*<\/script>/.exec(page.body);
if (mapMatch) imports = JSON.parse(mapMatch[1]).imports ?? {};
const seen = new Set();
const queue = [];
for (const m of page.body.matchAll(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)) queue.push(new URL(m[1], origin + "/").href);
let failed = 0;
async function fetchModule(url) {
  const r = await get(url, "script");
  if (r.status !== 200) {
    ++failed;
    console.error(`${r.status} for ${url}`);
    return;
  }
  for (const m of r.body.matchAll(importRe)) {
    let spec = m[1];
    if (!(spec.startsWith("/") || spec.startsWith("./") || spec.startsWith("../") || spec.startsWith("http"))) {
      if (!(spec in imports)) continue;
      spec = imports[spec];
    }
    const next = new URL(spec, url).href;
    if (!seen.has(next)) {
      seen.add(next);
      pending.push(fetchModule(next));
    }
  }
}
const pending = [];
for (const u of queue) {
  seen.add(u);
  pending.push(fetchModule(u));
}
for (let i = 0; i < pending.length; ++i) await pending[i];
const ms = performance.now() - start;
console.log(JSON.stringify({ ms: Math.round(ms), modules: seen.size, failed, peak_rss_mib: +(peakRssKiB() / 1024).toFixed(1) }));
agent.destroy();
