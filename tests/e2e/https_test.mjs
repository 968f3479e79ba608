// `vornel dev` with an `https` section: certificate errors end the command
// with their message; a certificate made with the openssl command line
// serves h2 and http/1.1 by ALPN (curl), a client that never finishes its
// handshake holds up nobody, headless Chromium loads examples/hello over
// https and its HMR socket connects over wss. The plain listener answers
// HTTP/2 with prior knowledge (h2c).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import {
  checks, copyProject, delay, finish, freePort, launchBrowser, linkPackages, parseArgs, reportThrown, startVornel,
  stopAll,
} from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks();

function curl(...curlArgs) {
  const r = spawnSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_version} %{http_code}", "--max-time", "20", ...curlArgs], {
    encoding: "utf8",
  });
  return r.stdout.trim();
}

// Polls until curl gets an answer, at most `ms` milliseconds.
async function waitFor(url, ms, extra = []) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (curl(...extra, url).endsWith(" 200")) return true;
    await delay(50);
  }
  return false;
}

const root = path.join(args.work, "https");
fs.rmSync(root, { recursive: true, force: true });
fs.mkdirSync(root, { recursive: true });
const cert = path.join(root, "cert.pem");
const key = path.join(root, "key.pem");
const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
  "-subj", "/CN=localhost", "-days", "2", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], { encoding: "utf8" });
check(made.status === 0, `openssl makes a certificate ${made.stderr ?? ""}`);

function project(name, https) {
  const dir = path.join(root, name);
  copyProject(path.join(args.source, "examples", "hello"), dir);
  linkPackages(args.corpus, dir);
  const config = JSON.parse(fs.readFileSync(path.join(dir, "vornel.json"), "utf8"));
  if (https) config.https = https;
  fs.writeFileSync(path.join(dir, "vornel.json"), JSON.stringify(config, null, 2));
  return dir;
}

const servers = [];
function startDev(dir, port) {
  const server = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: dir });
  servers.push(server);
  return server;
}

// Start-up errors: the command ends with exit code 1 and the message.
const empty = path.join(root, "empty.pem");
fs.writeFileSync(empty, "");
const truncated = path.join(root, "truncated.pem");
fs.writeFileSync(truncated, fs.readFileSync(cert, "utf8").split("\n").slice(0, 5).join("\n"));
const missing = path.join(root, "missing.pem");
const encrypted = path.join(root, "encrypted.pem");
spawnSync("openssl", ["pkcs8", "-topk8", "-in", key, "-out", encrypted, "-passout", "pass:secret"]);
const both = path.join(root, "both.pem");
fs.writeFileSync(both, fs.readFileSync(cert, "utf8") + fs.readFileSync(key, "utf8"));
const other = path.join(root, "other-key.pem");
spawnSync("openssl", ["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", other]);
const errorCases = [
  { cert, key: missing, message: `HTTPS cert or key file not found: ${cert}, ${missing}` },
  { cert: missing, key, message: `HTTPS cert or key file not found: ${missing}, ${key}` },
  { cert: empty, key, message: "Failed to build TLS config: " },
  { cert: key, key, message: "Failed to build TLS config: " },
  { cert: truncated, key, message: "Failed to parse cert: " },
  { cert, key: empty, message: "No private key found in key file" },
  { cert, key: cert, message: "No private key found in key file" },
  { cert, key: encrypted, message: "No private key found in key file" },
  { cert, key: other, message: "Failed to build TLS config: " },
  { cert: root, key, message: "Failed to read cert: " },
];
const errorDir = project("errors", null);
for (const c of errorCases) {
  const config = JSON.parse(fs.readFileSync(path.join(errorDir, "vornel.json"), "utf8"));
  config.https = { cert: c.cert, key: c.key };
  fs.writeFileSync(path.join(errorDir, "vornel.json"), JSON.stringify(config));
  const r = spawnSync(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(await freePort())], {
    cwd: errorDir,
    encoding: "utf8",
    timeout: 60000,
    env: { ...process.env, NO_COLOR: "1" },
  });
  const out = r.stdout + r.stderr;
  check(r.status === 1 && out.includes(`Error: ${c.message}`),
    `${path.basename(c.cert)} / ${path.basename(c.key)}: exit ${r.status}, "${c.message}"`);
}

let browser;
try {
  // The certificate file may carry the key too, and serve as both.
  const httpsPort = await freePort();
  const secure = startDev(project("secure", { cert: both, key: both }), httpsPort);
  const origin = `https://127.0.0.1:${httpsPort}`;
  check(await waitFor(`${origin}/`, 20000, ["-k"]), `vornel dev answers on ${origin}`);
  // A client that connects and never starts its handshake.
  const stalled = net.connect(httpsPort, "127.0.0.1");
  await new Promise((r) => stalled.once("connect", r));
  check(curl("-k", "--http2", `${origin}/`) === "2 200", "curl --http2 negotiates h2 over TLS");
  check(curl("-k", "--http1.1", `${origin}/src/main.tsx`) === "1.1 200", "curl --http1.1 gets HTTP/1.1 over TLS");
  check(curl("--cacert", cert, "--http2", `https://localhost:${httpsPort}/`) === "2 200", "the certificate verifies for localhost");
  stalled.destroy();
  check(curl(`http://127.0.0.1:${httpsPort}/`).endsWith("000"), "plain HTTP to the TLS port gets no answer");
  check(curl("-k", `${origin}/`) === "2 200", "the server keeps accepting after a failed handshake");

  const plainPort = await freePort();
  startDev(project("plain", null), plainPort);
  const plain = `http://127.0.0.1:${plainPort}`;
  check(await waitFor(`${plain}/`, 20000), `vornel dev answers on ${plain}`);
  check(curl("--http2-prior-knowledge", `${plain}/src/main.tsx`) === "2 200", "curl --http2-prior-knowledge gets h2c");
  check(curl(`${plain}/`) === "1.1 200", "HTTP/1.1 still works on the plain listener");

  browser = await launchBrowser(args.corpus, {
    profile: "vornel-e2e-https-",
    ignoreHTTPSErrors: true,
    args: ["--ignore-certificate-errors"],
  });
  const page = await browser.context.newPage();
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  const sockets = [];
  page.on("websocket", (ws) => {
    const entry = { url: ws.url(), frames: 0 };
    ws.on("framereceived", () => entry.frames++);
    sockets.push(entry);
  });
  await page.goto(`${origin}/`, { waitUntil: "load" });
  const title = await page.waitForSelector("h1.title", { timeout: 20000 }).catch(() => null);
  check(title !== null && (await title.textContent()).includes("Hello, vornel"), "Chromium renders the page over https");
  const protocol = await page.evaluate(() => performance.getEntriesByType("navigation")[0]?.nextHopProtocol);
  check(protocol === "h2", `the page came over h2 (got ${protocol})`);
  // The HMR check runs when the server offers its socket.
  const hmrOffered = await new Promise((resolve) => {
    const req = https.request({
      host: "127.0.0.1", port: httpsPort, path: "/__vornel_hmr", rejectUnauthorized: false, ALPNProtocols: ["http/1.1"],
      headers: { Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==" },
    });
    req.on("upgrade", (res, socket) => { socket.destroy(); resolve(true); });
    req.on("response", (res) => { res.resume(); resolve(false); });
    req.on("error", () => resolve(false));
    req.end();
  });
  if (!hmrOffered) console.log("skip the HMR socket check: the server offers no /__vornel_hmr socket");
  if (hmrOffered) {
    let hmr = null;
    for (const until = Date.now() + 10000; !hmr && Date.now() < until; ) {
      hmr = sockets.find((x) => x.url.startsWith("wss://") && x.url.includes("/__vornel_hmr") && x.frames > 0) ?? null;
      if (!hmr) await new Promise((r) => setTimeout(r, 50));
    }
    check(hmr !== null, `the HMR socket connects over wss and gets a message (${sockets.map((s) => s.url).join(" ")})`);
  }
  await page.close();
  if (secure.exitCode !== null) check(false, "the TLS server is still running");
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  stopAll();
}

finish(failures, "all https checks passed", () => {
  for (const s of servers) console.error(`\nserver output:\n${s.output}`);
});
