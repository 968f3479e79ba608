// Runs `vornel dev` on localhost for a small React + TypeScript app and a Vue
// page, and loads them in headless Chromium: a module imported two ways is
// one instance, an aliased import is served as script, string literals that
// look like imports stay as written, a stack frame of a throw maps back to the
// TypeScript line through the served source map, React loads its development
// files only, Vue sees its compile-time flags, a deep link with a dot gets
// the page, the socket's path without an upgrade gets 426, and the server
// answers on 127.0.0.1 and on ::1.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { checks, finish, freePort, launchBrowser, linkPackages, parseArgs, startVornel, waitForHttp } from "./support.mjs";

const args = parseArgs(["vornel", "corpus", "work"]);
const { failures, check } = checks();
const { SourceMapConsumer } = createRequire(path.join(args.corpus, "package.json"))("source-map-js");

function writeProject(dir, files) {
  fs.rmSync(dir, { recursive: true, force: true });
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  linkPackages(args.corpus, dir);
}

const page = (script) =>
  '<!DOCTYPE html><html><head><meta charset="UTF-8"><title>dev</title></head>' +
  `<body><div id="root"></div><script type="module" src="${script}"></script></body></html>`;

const react = path.join(args.work, "dev-serving-react");
writeProject(react, {
  "index.html": page("/src/main.tsx"),
  "vornel.json": JSON.stringify({
    entry: ["src/main.tsx"],
    framework: "react",
    html_entry: "index.html",
    resolve_alias: [{ from: "@", to: "./src" }],
  }),
  "src/store.ts": "export const store = { count: 0 };\nexport const id = Math.random();\n",
  "src/lib/label.ts": "export const label = (n: number): string => `count ${n}`;\n",
  // The throw is on line 4.
  "src/fail.ts": [
    "interface Reason { text: string }",
    "export function explode(reason: Reason): never {",
    "  const message: string = `boom: ${reason.text}`;",
    "  throw new Error(message);",
    "}",
    "",
  ].join("\n"),
  "src/main.tsx": [
    "import { createRoot } from 'react-dom/client';",
    "import { store, id } from './store';",
    "import { id as again } from './store.ts';",
    "import { label } from '@/lib/label';",
    "import { explode } from './fail';",
    "const b = './b';",
    "const s = \"import './x'\";",
    "let stack = '';",
    "try { explode({ text: 'test' }); } catch (e) { stack = (e as Error).stack ?? ''; }",
    "function App() { return <p id=\"out\">{label(store.count)}</p>; }",
    "(window as any).results = { same: id === again, b, s, stack };",
    "createRoot(document.getElementById('root')!).render(<App />);",
    "",
  ].join("\n"),
});

const vue = path.join(args.work, "dev-serving-vue");
writeProject(vue, {
  "index.html": page("/src/main.ts"),
  "vornel.json": JSON.stringify({ entry: ["src/main.ts"], framework: "vue", html_entry: "index.html" }),
  "src/main.ts": [
    "import { createApp, h, ref } from 'vue';",
    "createApp({ setup() { const n = ref(1); return () => h('p', { id: 'out' }, 'vue ' + n.value); } }).mount('#root');",
    "",
  ].join("\n"),
});

async function devServer(dir) {
  const port = await freePort();
  const child = startVornel(args.vornel, ["dev", "--host", "localhost", "--port", String(port)], { cwd: dir });
  const origin = `http://localhost:${port}`;
  if (!(await waitForHttp(`http://127.0.0.1:${port}/__vornel_error`, 30000))) {
    console.error(child.output);
    throw new Error(`vornel dev did not start in ${dir}`);
  }
  return { port, origin, child };
}

// The path a module is served under, without the versioned URL's prefix
// ("/@v/<run>/src/store.ts" is src/store.ts).
const servedPath = (url) => new URL(url).pathname.replace(/^\/@v\/[^/]+/, "");

// The inline map of a served script.
function inlineMap(text) {
  const m = /\/\/# sourceMappingURL=data:application\/json;base64,([A-Za-z0-9+/=]+)\s*$/.exec(text);
  return m ? JSON.parse(Buffer.from(m[1], "base64").toString("utf8")) : null;
}

const browser = await launchBrowser(args.corpus);
try {
  // ---- React + TypeScript ----
  {
    const { port, origin, child } = await devServer(react);
    const tab = await browser.context.newPage();
    const urls = [];
    const types = new Map();
    const consoleErrors = [];
    tab.on("console", (m) => m.type() === "error" && !m.text().startsWith("Failed to load resource") && consoleErrors.push(m.text()));
    const failed = [];
    tab.on("response", (r) => {
      urls.push(r.url());
      // The browser asks for a favicon by itself; the app has none.
      if (r.status() >= 400 && new URL(r.url()).pathname !== "/favicon.ico") failed.push(`${r.status()} ${r.url()}`);
      types.set(servedPath(r.url()), r.headers()["content-type"] ?? "");
    });
    await tab.goto(origin + "/");
    await tab.waitForSelector("#out", { timeout: 20000 }).catch(() => {});
    const results = await tab.evaluate(() => window.results ?? null);
    check((await tab.textContent("#out").catch(() => null)) === "count 0", "the React app renders");
    check(results?.same === true, "'./store' and './store.ts' are one module instance");
    check(urls.filter((u) => servedPath(u) === "/src/store.ts").length === 1, "the store is fetched once");
    check((types.get("/src/lib/label.ts") ?? "").startsWith("application/javascript"), "the aliased import is served as script");
    check(results?.b === "./b" && results?.s === "import './x'", "string literals are served as written");

    const packages = urls.map(servedPath).filter((p) => p.startsWith("/node_modules/"));
    check(packages.some((p) => /react.*\.development\.js$/.test(p)), "React's development files are loaded");
    check(!packages.some((p) => /\.production(\.min)?\.js$/.test(p)), "no production file of React is loaded");

    // The first frame in src/fail.ts maps to the line of the throw.
    const frame = /\/src\/fail\.ts:(\d+):(\d+)/.exec(results?.stack ?? "");
    let mapped = null;
    if (frame) {
      const served = await (await fetch(`${origin}/src/fail.ts`)).text();
      const map = inlineMap(served);
      if (map) {
        const consumer = new SourceMapConsumer(map);
        mapped = consumer.originalPositionFor({ line: Number(frame[1]), column: Number(frame[2]) - 1 });
      }
    }
    check(mapped?.line === 4 && /fail\.ts$/.test(mapped?.source ?? ""), `the stack frame maps to fail.ts line 4 (${JSON.stringify(mapped)})`);

    // A deep link with a dot is a page; a file request for it is not.
    const deep = await tab.goto(origin + "/users/john.doe");
    await tab.waitForSelector("#out", { timeout: 20000 }).catch(() => {});
    check(deep?.status() === 200 && (await tab.textContent("#out").catch(() => null)) === "count 0",
      "a deep link with a dot gets the page");
    const asFile = await fetch(`${origin.replace("localhost", "127.0.0.1")}/users/john.doe`, { headers: { "sec-fetch-mode": "cors" } });
    check(asFile.status === 404, `a file request for a missing dotted path gets 404 (${asFile.status})`);
    const socketPath = await fetch(`http://127.0.0.1:${port}/__vornel_hmr`);
    check(socketPath.status === 426, `GET /__vornel_hmr without an upgrade gets 426 (${socketPath.status})`);

    for (const host of ["127.0.0.1", "[::1]"]) {
      const r = await fetch(`http://${host}:${port}/`).catch(() => null);
      check(r?.status === 200, `localhost answers on ${host}`);
    }
    // A reload asks the server for the page only: the modules it holds come
    // from the browser's cache. After an edit, the edited module is asked
    // for again.
    await tab.goto(origin + "/");
    await tab.waitForSelector("#out", { timeout: 20000 }).catch(() => {});
    await tab.reload();
    await tab.waitForSelector("#out", { timeout: 20000 }).catch(() => {});
    const fetched = await tab.evaluate(() =>
      performance.getEntriesByType("resource").filter((e) => e.name.includes("/src/")).map((e) => [e.name, e.transferSize]),
    );
    check(fetched.length >= 4 && fetched.every(([, size]) => size === 0),
      `a reload takes the unchanged modules from the browser cache (${JSON.stringify(fetched)})`);
    fs.writeFileSync(path.join(react, "src/lib/label.ts"), "export const label = (n: number): string => `total ${n}`;\n");
    await tab.waitForFunction(() => document.getElementById("out")?.textContent === "total 0", null, { timeout: 10000 })
      .catch(() => {});
    await tab.reload();
    await tab.waitForSelector("#out", { timeout: 20000 }).catch(() => {});
    check((await tab.textContent("#out").catch(() => null)) === "total 0", "after an edit, a reload runs the edited module");

    check(consoleErrors.length === 0, `no console error (${consoleErrors.join(" | ")})`);
    check(failed.length === 0, `every request the page makes succeeds (${failed.join(" | ")})`);
    await tab.close();
    child.kill();
  }

  // ---- Vue ----
  {
    const { origin, child } = await devServer(vue);
    const tab = await browser.context.newPage();
    const messages = [];
    tab.on("console", (m) => messages.push(m.text()));
    await tab.goto(origin + "/");
    await tab.waitForSelector("#out", { timeout: 20000 }).catch(() => {});
    check((await tab.textContent("#out").catch(() => null)) === "vue 1", "the Vue page renders");
    check(!messages.some((m) => /Feature flags?/.test(m)), `Vue's flags are defined (${messages.join(" | ")})`);
    await tab.close();
    child.kill();
  }
} finally {
  await browser.close();
}

finish(failures, "dev serving: every check passed");
