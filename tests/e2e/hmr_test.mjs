// Hot updates of `vornel dev` in headless Chromium, on a small project made
// here: a stylesheet edit restyles the page without a reload and leaves one
// style element without the removed rule; a module edit shows its new text;
// a syntax error shows the overlay and the fix clears it. The socket greets
// first and refuses a foreign Origin.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const key of ["vornel", "corpus", "work"]) {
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

// The status line of a WebSocket handshake sent with these extra headers.
function handshakeStatus(port, headers) {
  return new Promise((resolve) => {
    const req = http.request({
      host: "127.0.0.1",
      port,
      path: "/__vornel_hmr",
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        ...headers,
      },
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", (e) => resolve(String(e)));
    req.setTimeout(10000, () => req.destroy(new Error("timed out")));
    req.end();
  });
}

// Saves the way an editor does: a temporary file renamed over the old one.
function save(file, text) {
  const tmp = `${file}.tmp-save`;
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);
}

const dir = path.join(args.work, "hmr-app");
fs.rmSync(dir, { recursive: true, force: true });
fs.mkdirSync(path.join(dir, "src"), { recursive: true });
fs.writeFileSync(path.join(dir, "package.json"), '{ "name": "hmr-app", "private": true, "type": "module" }\n');
fs.writeFileSync(
  path.join(dir, "index.html"),
  '<!DOCTYPE html>\n<html>\n<head><meta charset="UTF-8"><title>hmr</title></head>\n<body>\n' +
    '<div id="app"></div>\n<script type="module" src="/src/main.ts"></script>\n</body>\n</html>\n',
);
const mainTs = path.join(dir, "src", "main.ts");
const styleCss = path.join(dir, "src", "style.css");
const mainText = (text) => `import "./style.css";\nconst el = document.getElementById("app")!;\nel.textContent = "${text}";\n`;
fs.writeFileSync(mainTs, mainText("first"));
fs.writeFileSync(styleCss, "#app { color: rgb(1, 2, 3); }\n.gone { margin-left: 7px; }\n");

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
const userData = fs.mkdtempSync(path.join(os.tmpdir(), "vornel-e2e-hmr-"));
let context;
try {
  check(await waitForServer(`${origin}/`, 20000), `vornel dev answers on ${origin}`);

  check((await handshakeStatus(port, { Origin: "http://evil.example" })) === 403, "a foreign Origin is refused (403)");
  check(
    (await handshakeStatus(port, { Origin: `http://localhost:${port + 1}` })) === 403,
    "localhost on another port is refused",
  );
  check((await handshakeStatus(port, { Origin: `http://localhost:${port}` })) === 101, "the page's own Origin connects");
  check((await handshakeStatus(port, {})) === 101, "a socket without Origin connects");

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
  let expectErrors = false;
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  const consoleLines = [];
  page.on("console", (msg) => {
    consoleLines.push(`${msg.type()}: ${msg.text()}`);
    if (msg.type() === "error" && !expectErrors) errors.push(msg.text());
  });
  page.on("pageerror", (err) => {
    if (!expectErrors) errors.push(String(err));
  });
  await page.goto(`${origin}/`, { waitUntil: "load" });
  const wait = (fn, arg, what) =>
    page
      .waitForFunction(fn, arg, { timeout: 10000 })
      .then(() => true)
      .catch(() => {
        console.log(`  (timed out waiting: ${what})`);
        return false;
      });

  check(await wait(() => document.getElementById("app").textContent === "first", null, "first"), "the page renders");
  check(
    await wait(() => window.__vornel_ws && window.__vornel_ws.readyState === 1, null, "socket"),
    "the page's HMR socket is open",
  );
  const greeting = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/__vornel_hmr`);
        ws.onmessage = (e) => {
          resolve(e.data);
          ws.close();
        };
        ws.onerror = () => resolve("error");
      }),
  );
  check(greeting === '{"message":"Vornel HMR connected","type":"connected"}', `the first frame is the greeting (${greeting})`);
  await page.evaluate(() => (window.__not_reloaded = true));

  // Stylesheet: new colour, the removed rule gone, still one style element.
  const color = () => page.$eval("#app", (e) => getComputedStyle(e).color);
  check((await color()) === "rgb(1, 2, 3)", "the stylesheet applies");
  save(styleCss, "#app { color: rgb(4, 5, 6); }\n");
  check(await wait(() => getComputedStyle(document.getElementById("app")).color === "rgb(4, 5, 6)", null, "css"),
    "a stylesheet edit restyles the page");
  const styles = await page.evaluate(() => {
    const els = document.querySelectorAll("style");
    const rules = [];
    for (const sheet of document.styleSheets) for (const r of sheet.cssRules) rules.push(r.selectorText);
    return { count: els.length, gone: rules.includes(".gone") };
  });
  check(styles.count === 1 && !styles.gone, `one style element, removed rule gone (${JSON.stringify(styles)})`);
  check(await page.evaluate(() => window.__not_reloaded === true), "no reload for the stylesheet");

  // Module: the new text, twice (a replaced script is found again).
  save(mainTs, mainText("second"));
  check(await wait(() => document.getElementById("app").textContent === "second", null, "second"),
    "a module edit shows the new text");
  save(mainTs, mainText("third"));
  check(await wait(() => document.getElementById("app").textContent === "third", null, "third"),
    "a second edit of the module shows its text");
  check(await page.evaluate(() => window.__not_reloaded === true), "no reload for the module");
  check(errors.length === 0, `no console error before the syntax error${errors.length ? ": " + errors.join(" | ") : ""}`);

  // A syntax error shows the overlay; the fix clears it.
  expectErrors = true;
  save(mainTs, 'import "./style.css";\nconst el = document.getElementById("app")!;\nel.textContent = ;\n');
  check(await wait(() => document.getElementById("__vornel_error_overlay") !== null, null, "overlay"),
    "a syntax error shows the overlay");
  // The socket's error message can beat the failed script itself; the fix
  // goes in once that script has run, or its late error would reopen the overlay.
  for (const until = Date.now() + 10000; Date.now() < until; await new Promise((r) => setTimeout(r, 20)))
    if (consoleLines.some((l) => l.includes("[vornel] Transform error in src/main.ts"))) break;
  save(mainTs, mainText("fixed"));
  check(
    await wait(
      () => document.getElementById("__vornel_error_overlay") === null &&
        document.getElementById("app").textContent === "fixed",
      null,
      "fixed",
    ),
    "fixing the error clears the overlay and shows the text",
  );
  if (failures.length) console.log(`page console:\n  ${consoleLines.join("\n  ")}`);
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
console.log("all HMR checks passed");
