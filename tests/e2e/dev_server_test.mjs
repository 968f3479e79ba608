// Runs `vornel dev` on a copy of examples/hello and loads it in headless
// Chromium: rendered text, the stylesheet and the CSS module applied, the
// image loaded, the lazy module after a click, no console error, and every
// request the page makes goes to the dev server on 127.0.0.1.
// Then a workspace app (a package linked into node_modules from the
// workspace's packages/, another hoisted to the workspace's node_modules) that
// imports files in load-query forms (?raw, ?url, ?inline, ?worker): served by
// `vornel dev` and built by `vornel build`, the page shows the same results.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  checks, copyProject, finish, freePort, launchBrowser, linkPackages, pageErrors, parseArgs, quietEnv, reportThrown,
  serveStatic, startVornel, stop, waitForHttp,
} from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks();

const dir = path.join(args.work, "dev-hello");
fs.mkdirSync(args.work, { recursive: true });
copyProject(path.join(args.source, "examples", "hello"), dir);
linkPackages(args.corpus, dir);

// The workspace: packages/greet is linked into the app's node_modules.
const ws = path.join(args.work, "dev-workspace");
fs.rmSync(ws, { recursive: true, force: true });
const app = path.join(ws, "apps", "web");
const files = {
  "package.json": JSON.stringify({ private: true, workspaces: ["packages/*", "apps/*"] }),
  "packages/greet/package.json": JSON.stringify({ name: "greet", type: "module", module: "index.js" }),
  "packages/greet/index.js": "export const greet = (who) => `Hello from the workspace, ${who}`;\n",
  // Hoisted to the workspace's own node_modules.
  "node_modules/shout/package.json": JSON.stringify({ name: "shout", main: "index.js" }),
  "node_modules/shout/index.js": "exports.shout = (s) => s.toUpperCase() + '!';\n",
  "apps/web/package.json": JSON.stringify({ name: "web", private: true, dependencies: { greet: "*" } }),
  "apps/web/vornel.json": JSON.stringify({ entry: ["src/main.ts"], out_dir: "dist", html_entry: "index.html" }),
  "apps/web/index.html":
    '<!DOCTYPE html><html><head><meta charset="UTF-8"><title>queries</title></head>' +
    '<body><div id="app"></div><script type="module" src="/src/main.ts"></script></body></html>',
  "apps/web/src/notes.txt": 'Notes with "quotes"\nand a second line\n',
  "apps/web/src/data.json": '{"answer": 42}',
  "apps/web/src/logo.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5"/></svg>',
  "apps/web/src/card.css": ".card { color: rgb(1, 2, 3); }\n",
  // A module worker does not see the page's import map.
  "apps/web/src/double.ts":
    'import { shout } from "shout";\nself.onmessage = (e: MessageEvent<number>) => postMessage(shout(String(e.data * 2)));\n',
  // Started without options, as a classic worker, yet it imports a module.
  "apps/web/src/plain-worker.ts": 'import { shout } from "shout";\npostMessage(shout("plain"));\n',
  "apps/web/src/main.ts": [
    'import { greet } from "greet";',
    'import { shout } from "shout";',
    'import notes from "./notes.txt?raw";',
    'import logoUrl from "./logo.svg?url";',
    'import dataUrl from "./data.json?url";',
    'import cardCss from "./card.css?inline";',
    'import logoInline from "./logo.svg?inline";',
    'import Double from "./double.ts?worker";',
    "const results: Record<string, unknown> = { greet: greet('dev'), shout: shout('hoisted'), notes, logoInline: logoInline.slice(0, 19) };",
    "const css = cardCss.replace(/\\s+/g, '');",
    "results.cssText = css.startsWith('.card{') && (css.includes('rgb(1,2,3)') || css.includes('#010203'));",
    "const card = document.createElement('p');",
    "card.className = 'card';",
    "document.body.append(card);",
    "results.cssLinked = getComputedStyle(card).color === 'rgb(1, 2, 3)';",
    "const img = new Image();",
    "const loaded = new Promise((ok) => { img.onload = () => ok(img.naturalWidth); img.onerror = () => ok(-1); });",
    "img.src = logoUrl;",
    "const worker = new Double();",
    "const doubled = new Promise((ok) => { worker.onmessage = (e) => ok(e.data); });",
    "worker.postMessage(21);",
    "const plain = new Worker(new URL('./plain-worker.ts', import.meta.url));",
    "const plainSaid = new Promise((ok) => { plain.onmessage = (e) => ok(e.data); plain.onerror = () => ok('failed'); });",
    "Promise.all([loaded, fetch(dataUrl).then((r) => r.json()), doubled, plainSaid]).then(([width, data, twice, plainWorker]) => {",
    "  Object.assign(results, { logoWidth: width, data, twice, plainWorker });",
    "  document.querySelector('#app')!.textContent = JSON.stringify(results);",
    "  document.body.dataset.done = '1';",
    "});",
  ].join("\n"),
};
for (const [name, text] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(ws, name)), { recursive: true });
  fs.writeFileSync(path.join(ws, name), text);
}
fs.mkdirSync(path.join(app, "node_modules"), { recursive: true });
fs.symlinkSync("../../../packages/greet", path.join(app, "node_modules", "greet"), "dir");

const expected = {
  greet: "Hello from the workspace, dev",
  shout: "HOISTED!",
  notes: 'Notes with "quotes"\nand a second line\n',
  logoInline: "data:image/svg+xml;",
  cssText: true,
  cssLinked: false,
  logoWidth: 7,
  data: { answer: 42 },
  twice: "42!",
  plainWorker: "PLAIN!",
};

// Loads the page at `url` and compares what it shows with `expected`.
async function checkQueryPage(url, where) {
  const page = await browser.context.newPage();
  const errors = pageErrors(page);
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  await page.goto(url, { waitUntil: "load" });
  const done = await page.waitForSelector("body[data-done]", { timeout: 20000 }).catch(() => null);
  check(done !== null, `${where}: the query page finishes`);
  if (done) {
    const got = JSON.parse(await page.textContent("#app"));
    for (const [key, value] of Object.entries(expected))
      check(
        JSON.stringify(got[key]) === JSON.stringify(value),
        `${where}: ${key} is ${JSON.stringify(value)} (got ${JSON.stringify(got[key])})`,
      );
  }
  check(errors.length === 0, `${where}: no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
  await page.close();
}

const port = await freePort();
const server = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: dir });

const origin = `http://127.0.0.1:${port}`;
let browser;
try {
  check(await waitForHttp(`${origin}/`, 20000), `vornel dev answers on ${origin}`);
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-dev-" });
  const page = await browser.context.newPage();
  const errors = pageErrors(page);
  const foreign = [];
  // The browser asks for a favicon by itself; the app has none.
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  page.on("request", (req) => {
    const u = new URL(req.url());
    if (u.protocol !== "data:" && u.hostname !== "127.0.0.1") foreign.push(req.url());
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

  // The workspace app in the dev server, then built.
  const wsPort = await freePort();
  const wsServer = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(wsPort)], { cwd: app });
  try {
    const wsOrigin = `http://127.0.0.1:${wsPort}`;
    check(await waitForHttp(`${wsOrigin}/`, 20000), `vornel dev answers for the workspace app on ${wsOrigin}`);
    await checkQueryPage(`${wsOrigin}/`, "dev");
  } finally {
    stop(wsServer);
    server.output += wsServer.output;
  }
  const build = spawnSync(args.vornel, ["build"], { cwd: app, env: quietEnv(), encoding: "utf8" });
  check(build.status === 0, `vornel build of the workspace app succeeds${build.status ? ": " + build.stderr : ""}`);
  if (build.status === 0) {
    const dist = await serveStatic(path.join(app, "dist"));
    try {
      await checkQueryPage(`http://127.0.0.1:${dist.address().port}/`, "build");
    } finally {
      dist.close();
    }
  }
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  stop(server);
}

finish(failures, "all dev server checks passed", () => console.error(`\nserver output:\n${server.output}`));
