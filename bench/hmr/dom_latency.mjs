// Edit-to-DOM latency in headless Chromium, `vornel dev` beside Vite 8 with
// @vitejs/plugin-react on the same React app: the time from the start of a
// file write to the page showing the edit, for a leaf component, for a
// module that a component imports and for a stylesheet. Each edit is checked to keep the app's
// state (a counter clicked before). Medians of --runs edits (default 5).
//
// node dom_latency.mjs --vornel BIN --peers DIR --corpus DIR --work DIR
//   DIR of --peers holds node_modules with vite, @vitejs/plugin-react,
//   react, react-dom and react-refresh; --corpus has playwright-core.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { freePort, sleep, waitFor } from "./servers.mjs";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const k of ["vornel", "peers", "corpus", "work"]) {
  if (!args[k]) {
    console.error(`missing --${k}`);
    process.exit(2);
  }
  args[k] = path.resolve(args[k]);
}
const runs = Number(args.runs ?? 5);

const leaf = (n) => `export default function Leaf() {\n  return <p id="leaf">leaf ${n}</p>;\n}\n`;
const shared = (n) => `export const greeting = "hello ${n}";\n`;
const sheet = (n) => `#leaf { color: rgb(0, 0, ${n}); }\n`;

function writeApp(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  const files = {
    "package.json": '{ "name": "hmr-bench", "private": true, "type": "module" }\n',
    "vornel.json": '{ "framework": "react" }\n',
    "vite.config.js": 'import react from "@vitejs/plugin-react";\nexport default { plugins: [react()] };\n',
    "index.html":
      '<!DOCTYPE html>\n<html>\n<head><meta charset="UTF-8"><title>bench</title></head>\n<body>\n' +
      '<div id="root"></div>\n<script type="module" src="/src/main.jsx"></script>\n</body>\n</html>\n',
    "src/main.jsx":
      'import { createRoot } from "react-dom/client";\nimport App from "./App";\n' +
      'createRoot(document.getElementById("root")).render(<App />);\n',
    "src/App.jsx":
      'import { useState } from "react";\nimport Leaf from "./Leaf";\nimport { greeting } from "./shared";\n' +
      'import "./style.css";\n' +
      "export default function App() {\n  const [count, setCount] = useState(0);\n  return (\n    <div>\n" +
      '      <button id="count" onClick={() => setCount((c) => c + 1)}>{count}</button>\n' +
      '      <span id="greeting">{greeting}</span>\n      <Leaf />\n    </div>\n  );\n}\n',
    "src/Leaf.jsx": leaf(0),
    "src/shared.js": shared(0),
    "src/style.css": sheet(0),
  };
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
}

function save(file, text) {
  const tmp = `${file}.tmp-save`;
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One server: the page opened, the counter clicked, then `runs` edits of each
// file; the page reports when the element's text became the edit.
async function measure(browser, name, command, argv, env) {
  const dir = path.join(args.peers, `bench-app-${name}`);
  writeApp(dir);
  const port = await freePort();
  const child = spawn(command, [...argv, "--port", String(port), "--host", "127.0.0.1"], {
    cwd: dir,
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const result = { leaf: [], shared: [], style: [], kept: true };
  try {
    await waitFor(`http://127.0.0.1:${port}/`, 30000);
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
    await page.waitForFunction(() => document.getElementById("leaf")?.textContent === "leaf 0", null, { timeout: 30000 });
    await sleep(500); // the socket opens
    await page.click("#count");
    await page.click("#count");
    await page.waitForFunction(() => document.getElementById("count").textContent === "2");
    for (const [kind, file, make, id, text, css] of [
      ["leaf", "src/Leaf.jsx", leaf, "leaf", (n) => `leaf ${n}`, false],
      ["shared", "src/shared.js", shared, "greeting", (n) => `hello ${n}`, false],
      ["style", "src/style.css", sheet, "leaf", (n) => `rgb(0, 0, ${n})`, true],
    ]) {
      for (let i = 1; i <= runs; i++) {
        const want = text(i);
        // The page notes the wall-clock time at which the text (or the
        // element's colour) appears.
        await page.evaluate(
          ([id, want, css]) => {
            window.__seen = 0;
            const check = () => {
              const el = document.getElementById(id);
              const now = css ? el && getComputedStyle(el).color : el?.textContent;
              if (!window.__seen && now === want) window.__seen = Date.now();
            };
            // One observer at a time: an earlier one would take its own text for this one's.
            window.__observer?.disconnect();
            window.__observer = new MutationObserver(check);
            window.__observer.observe(document.documentElement, {
              subtree: true, childList: true, characterData: true, attributes: true,
            });
          },
          [id, want, css],
        );
        // Both sides read the one wall clock: the two processes' timeOrigins drift apart.
        const t0 = Date.now();
        save(path.join(dir, file), make(i));
        const seen = await page
          .waitForFunction(() => window.__seen, null, { timeout: 10000, polling: 10 })
          .then((h) => h.jsonValue())
          .catch(() => 0);
        if (!seen) throw new Error(`${name}: ${kind} edit ${i} never showed`);
        result[kind].push(seen - t0);
        const count = await page.evaluate(() => document.getElementById("count").textContent);
        if (count !== "2") result.kept = false;
        await sleep(150); // no two edits in one debounce window
      }
    }
    await page.close();
  } catch (err) {
    console.error(`${name} server output:\n${output}`);
    throw err;
  } finally {
    child.kill("SIGTERM");
  }
  return result;
}

const { chromium } = createRequire(path.join(args.corpus, "package.json"))("playwright-core");
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vornel-bench-hmr-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.VORNEL_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
try {
  const vite = path.join(args.peers, "node_modules", "vite", "bin", "vite.js");
  const v = await measure(context, "vornel", args.vornel, ["dev"], { VORNEL_LOG: "warn", NO_COLOR: "1" });
  const p = await measure(context, "vite", process.execPath, [vite], {});
  const row = (what, a, b) =>
    console.log(
      `${what.padEnd(22)} ${median(a).toFixed(1).padStart(8)} ms ${median(b).toFixed(1).padStart(8)} ms ` +
        `${(median(a) / median(b)).toFixed(2).padStart(6)}x`,
    );
  console.log(`edit-to-DOM latency, median of ${runs} edits       vornel     vite8  ratio`);
  row("React leaf component", v.leaf, p.leaf);
  row("shared module", v.shared, p.shared);
  row("stylesheet", v.style, p.style);
  console.log(`counter kept across edits: vornel ${v.kept ? "yes" : "NO"}, vite ${p.kept ? "yes" : "NO"}`);
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
