// The edit loop of `vornel dev` in headless Chromium, on small projects
// written here: a React app (with react-refresh, and again with the refresh
// runtime of another dev server's React plugin instead), a Vue app of
// single-file components, a Svelte app and a page without a framework. On each: click a counter twice,
// then edit a leaf component, a shared module, a stylesheet, a CSS module and
// index.html, and check after each edit that the page shows it and what it
// kept (the counter, where the framework's hot updates keep state) or that it
// reloaded; then a syntax error and a missing import show the overlay, and
// their fixes bring the page back without a manual reload.
import fs from "node:fs";
import path from "node:path";
import {
  checks, finish, freePort, launchBrowser, linkPackages, pageConsole, parseArgs, save, startVornel, stop, waitForHttp,
} from "./support.mjs";

const args = parseArgs(["vornel", "corpus", "work"]);
const { failures, check } = checks();

function writeProject(name, files, packages = linkPackages) {
  const dir = path.join(args.work, "dev-loop", name);
  fs.rmSync(dir, { recursive: true, force: true });
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
  packages(args.corpus, dir);
  return dir;
}

const page = (title, entry) =>
  `<!DOCTYPE html>\n<html>\n<head><meta charset="UTF-8"><title>${title}</title></head>\n<body>\n` +
  `<div id="app"></div>\n<script type="module" src="${entry}"></script>\n</body>\n</html>\n`;

// ---- the projects ----

const badge = (text) => `export const kind = "badge";\nexport default function Badge() {\n  return <b id="badge">${text}</b>;\n}\n`;
const reactLeaf = (text) => `export default function Leaf() {\n  return <p id="leaf">${text}</p>;\n}\n`;
const react = {
  name: "react",
  files: {
    "package.json": '{ "name": "loop-react", "private": true, "type": "module" }\n',
    "vornel.json": '{ "framework": "react" }\n',
    "index.html": page("react loop", "/src/main.jsx"),
    "src/main.jsx":
      'import { createRoot } from "react-dom/client";\nimport App from "./App";\n' +
      "window.__roots = (window.__roots || 0) + 1;\n" +
      'createRoot(document.getElementById("app")).render(<App />);\n',
    "src/App.jsx":
      'import { useState } from "react";\nimport Leaf from "./Leaf";\nimport Badge from "./Badge";\nimport { greeting } from "./shared";\n' +
      'import "./styles.css";\nimport card from "./card.module.css";\n' +
      "export default function App() {\n  const [count, setCount] = useState(0);\n  return (\n" +
      '    <div className={card.card}>\n      <button id="count" onClick={() => setCount((c) => c + 1)}>{count}</button>\n' +
      '      <span id="greeting">{greeting}</span>\n      <Leaf />\n      <Badge />\n    </div>\n  );\n}\n',
    // A component module that exports a constant as well.
    "src/Badge.jsx": badge("badge one"),
    "src/Leaf.jsx": reactLeaf("leaf one"),
    "src/shared.js": 'export const greeting = "hello one";\n',
    "src/styles.css": "#count { color: rgb(1, 2, 3); }\n",
    "src/card.module.css": ".card { margin-left: 3px; }\n",
  },
  leaf: "src/Leaf.jsx",
  sheetImporter: "src/App.jsx",
  leafEdit: reactLeaf("leaf two"),
  leafBroken: 'export default function Leaf() {\n  return <p id="leaf">broken</p>;;\n  const = 1;\n}\n',
  leafBrokenLine: 3,
  leafMissing: 'import gone from "./gone";\n' + reactLeaf("missing {gone}"),
  leafLater: 'import later from "./later";\n' + reactLeaf("later {later}"),
  later: "src/later.js",
  leafFixed: reactLeaf("leaf fixed"),
  holderBreak: ["= useState(0);", "= = useState(0);"],
  keepsState: true,
};

// The React app as made from another dev server's React template: no
// react-refresh package, the refresh runtime inside that server's React
// plugin (a module of the same runtime, laid out as the plugin ships it).
const reactPlugin = {
  ...react,
  name: "react-plugin",
  files: { ...react.files, "index.html": page("react-plugin loop", "/src/main.jsx") },
  packages(corpus, dir) {
    const modules = path.join(dir, "node_modules");
    fs.mkdirSync(modules);
    for (const entry of fs.readdirSync(path.join(corpus, "node_modules")))
      if (entry !== "react-refresh" && !entry.startsWith("."))
        fs.symlinkSync(path.join(corpus, "node_modules", entry), path.join(modules, entry), "dir");
    const cjs = fs.readFileSync(
      path.join(corpus, "node_modules/react-refresh/cjs/react-refresh-runtime.development.js"), "utf8");
    const runtime =
      "/* global window */\nconst cjsModule = { exports: {} };\n" +
      "(function (module, exports, process) {\n" + cjs + "\n})(cjsModule, cjsModule.exports, { env: { NODE_ENV: 'development' } })\n" +
      "const inner = cjsModule.exports\n" +
      "function performReactRefresh() { return inner.performReactRefresh() }\n" +
      "export function register(type, id) { return inner.register(type, id) }\n" +
      "export function injectIntoGlobalHook(globalObject) { return inner.injectIntoGlobalHook(globalObject) }\n" +
      "export function createSignatureFunctionForTransform() { return inner.createSignatureFunctionForTransform() }\n" +
      "function isLikelyComponentType(type) { return inner.isLikelyComponentType(type) }\n" +
      "export const __hmr_import = (module) => import(module)\n" +
      "export default { injectIntoGlobalHook }\n";
    const file = path.join(modules, "@vitejs/plugin-react/dist/refresh-runtime.js");
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, runtime);
  },
};

const vueLeaf = (text, color = "rgb(7, 8, 9)", { scoped = true, script = "" } = {}) =>
  "<script setup>\nimport { greeting } from './shared.js';\n" + script + "</script>\n\n" +
  `<template>\n  <p id="leaf" class="leaf">${text}</p>\n  <span id="greeting">{{ greeting }}</span>\n</template>\n\n` +
  `<style${scoped ? " scoped" : ""}>\n.leaf { color: ${color}; }\n</style>\n`;
const vue = {
  name: "vue",
  files: {
    "package.json": '{ "name": "loop-vue", "private": true, "type": "module" }\n',
    "vornel.json": '{ "framework": "vue" }\n',
    "index.html": page("vue loop", "/src/main.js"),
    "src/main.js":
      'import { createApp } from "vue";\nimport App from "./App.vue";\n' +
      "window.__roots = (window.__roots || 0) + 1;\n" +
      'createApp(App).mount("#app");\n',
    "src/App.vue":
      "<script setup>\nimport { ref } from 'vue';\nimport Leaf from './Leaf.vue';\nimport './styles.css';\n" +
      "import card from './card.module.css';\nconst count = ref(0);\nfunction inc() { count.value++; }\n</script>\n\n" +
      '<template>\n  <div :class="card.card">\n    <button id="count" @click="inc">{{ count }}</button>\n    <Leaf />\n  </div>\n</template>\n',
    "src/Leaf.vue": vueLeaf("leaf one"),
    "src/shared.js": 'export const greeting = "hello one";\n',
    "src/styles.css": "#count { color: rgb(1, 2, 3); }\n",
    "src/card.module.css": ".card { margin-left: 3px; }\n",
  },
  leaf: "src/Leaf.vue",
  // The counter lives in the script of App.vue: an edit of it starts the
  // component again.
  sheetImporter: "src/App.vue",
  sheetEditResets: true,
  leafEdit: vueLeaf("leaf two"),
  // The script block starts on line 2 of the file: the error is on line 3.
  leafBroken: "<script setup>\nimport { greeting } from './shared.js';\nconst = 1;\n</script>\n\n<template>\n  <p id=\"leaf\">broken</p>\n</template>\n",
  leafBrokenLine: 3,
  leafMissing: "<script setup>\nimport gone from './gone';\n</script>\n\n<template>\n  <p id=\"leaf\">{{ gone }}</p>\n</template>\n",
  leafLater: "<script setup>\nimport later from './later.js';\n</script>\n\n<template>\n  <p id=\"leaf\">later {{ later }}</p>\n</template>\n",
  later: "src/later.js",
  leafFixed: vueLeaf("leaf fixed"),
  styleEdit: vueLeaf("leaf two", "rgb(9, 8, 7)"),
  // A component started again with a global style, whose style then becomes
  // scoped: its elements need the scope the new rules name.
  unscopedEdit: vueLeaf("leaf two", "rgb(6, 6, 6)", { scoped: false, script: "const started = 2;\n" }),
  rescopedEdit: vueLeaf("leaf two", "rgb(3, 3, 3)", { script: "const started = 2;\n" }),
  holderBreak: ["const count = ref(0);", "const count = = ref(0);"],
  keepsState: true,
};

const svelteLeaf = (text) =>
  "<script>\n  import { greeting } from './shared.js';\n</script>\n\n" +
  `<p id="leaf">${text}</p>\n<span id="greeting">{greeting}</span>\n`;
const svelte = {
  name: "svelte",
  files: {
    "package.json": '{ "name": "loop-svelte", "private": true, "type": "module" }\n',
    "index.html": page("svelte loop", "/src/main.js"),
    "src/main.js":
      'import { mount } from "svelte";\nimport App from "./App.svelte";\n' +
      "window.__roots = (window.__roots || 0) + 1;\n" +
      'mount(App, { target: document.getElementById("app") });\n',
    "src/App.svelte":
      "<script>\n  import Leaf from './Leaf.svelte';\n  import './styles.css';\n  import card from './card.module.css';\n" +
      "  let count = $state(0);\n</script>\n\n" +
      '<div class={card.card}>\n  <button id="count" onclick={() => count++}>{count}</button>\n  <Leaf />\n</div>\n',
    "src/Leaf.svelte": svelteLeaf("leaf one"),
    "src/shared.js": 'export const greeting = "hello one";\n',
    "src/styles.css": "#count { color: rgb(1, 2, 3); }\n",
    "src/card.module.css": ".card { margin-left: 3px; }\n",
  },
  // A component's edit draws its instances again in place: the counter of
  // the component around it stays.
  leaf: "src/Leaf.svelte",
  sheetImporter: "src/App.svelte",
  sheetEditResets: true,
  leafEdit: svelteLeaf("leaf two"),
  leafBroken: "<script>\n  import { greeting } from './shared.js';\n  const = 1;\n</script>\n\n<p id=\"leaf\">broken</p>\n",
  leafBrokenLine: 3,
  leafMissing: "<script>\n  import gone from './gone';\n</script>\n\n<p id=\"leaf\">{gone}</p>\n",
  leafLater: "<script>\n  import later from './later.js';\n</script>\n\n<p id=\"leaf\">later {later}</p>\n",
  later: "src/later.js",
  leafFixed: svelteLeaf("leaf fixed"),
  holderBreak: ["let count = $state(0);", "let count = = $state(0);"],
  keepsState: true,
};

const live = (text) =>
  "(window as any).__live = ((window as any).__live || 0) + 1;\n" +
  `export const liveValue = "${text}";\n` +
  "if (import.meta.hot) {\n  import.meta.hot.dispose(() => { (window as any).__live--; });\n" +
  "  import.meta.hot.accept((next: any) => { (window as any).__liveShown = next.liveValue; });\n}\n";
const plainLeaf = (text) => `export function leaf(): string {\n  return "${text}";\n}\n`;
const plain = {
  name: "plain",
  files: {
    "package.json": '{ "name": "loop-plain", "private": true, "type": "module" }\n',
    "index.html": page("plain loop", "/src/main.ts"),
    "src/main.ts":
      'import { leaf } from "./leaf";\nimport { greeting } from "./shared";\nimport { hotValue } from "./hot";\nimport "./live";\n' +
      'import "./styles.css";\nimport card from "./card.module.css";\n' +
      "window.__roots = ((window as any).__roots || 0) + 1;\n" +
      'const app = document.getElementById("app")!;\napp.className = card.card;\n' +
      'app.innerHTML = `<button id="count">0</button><p id="leaf">${leaf()}</p><span id="greeting">${greeting}</span><i id="hot">${hotValue}</i>`;\n' +
      "let count = 0;\n" +
      'document.getElementById("count")!.addEventListener("click", () => {\n  document.getElementById("count")!.textContent = String(++count);\n});\n',
    // A module that takes its own new versions: the page runs the new code
    // without reloading.
    "src/hot.ts":
      'export const hotValue = "hot one";\n' +
      "if (import.meta.hot) {\n  import.meta.hot.accept((next: any) => {\n" +
      '    document.getElementById("hot")!.textContent = next.hotValue;\n  });\n}\n',
    // A module that counts its running instances: each run adds one, its
    // clean-up takes it away again.
    "src/live.ts": live("live one"),
    "src/leaf.ts": plainLeaf("leaf one"),
    "src/shared.ts": 'export const greeting = "hello one";\n',
    "src/styles.css": "#count { color: rgb(1, 2, 3); }\n",
    "src/card.module.css": ".card { margin-left: 3px; }\n",
  },
  leaf: "src/leaf.ts",
  sheetImporter: "src/main.ts",
  leafEdit: plainLeaf("leaf two"),
  leafBroken: 'export function leaf(): string {\n  return "broken";\n  const = 1;\n}\n',
  leafBrokenLine: 3,
  leafMissing: 'import gone from "./gone";\nexport function leaf(): string {\n  return "missing" + gone;\n}\n',
  leafLater: 'import later from "./later";\nexport function leaf(): string {\n  return "later " + later;\n}\n',
  later: "src/later.ts",
  leafFixed: plainLeaf("leaf fixed"),
  keepsState: false,
};

// ---- the loop ----

async function runApp(browser, app) {
  const { check: ok } = checks(`${app.name}: `);
  const mark = (what, good) => {
    ok(good, what);
    if (!good) failures.push(`${app.name}: ${what}`);
  };
  const dir = writeProject(app.name, app.files, app.packages);
  const port = await freePort();
  const server = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: dir });
  const origin = `http://127.0.0.1:${port}`;
  const tab = await browser.context.newPage();
  const consoleLines = pageConsole(tab);
  // The page's state as one value; null while it navigates.
  const state = () =>
    tab
      .evaluate(() => {
        const text = (id) => document.getElementById(id)?.textContent ?? null;
        const count = document.getElementById("count");
        const box = document.querySelector("#app > div") ?? document.getElementById("app");
        const overlay = document.getElementById("__vornel_error_overlay");
        return {
          marker: window.__marker === true,
          roots: window.__roots ?? 0,
          count: text("count"),
          leaf: text("leaf"),
          greeting: text("greeting"),
          hot: text("hot"),
          badge: text("badge"),
          title: document.title,
          color: count ? getComputedStyle(count).color : null,
          leafColor: document.getElementById("leaf") ? getComputedStyle(document.getElementById("leaf")).color : null,
          margin: box ? getComputedStyle(box).marginLeft : null,
          overlay: overlay ? overlay.innerText : null,
        };
      })
      .catch(() => null);
  // Polls until `want` holds for the page's state (a few seconds at most).
  const until = async (want, what) => {
    let last = null;
    for (const end = Date.now() + 8000; Date.now() < end; await new Promise((r) => setTimeout(r, 25))) {
      last = await state();
      if (last && want(last)) return last;
    }
    console.log(`  (${app.name}: timed out waiting for ${what}; last state ${JSON.stringify(last)})`);
    return null;
  };
  const edit = (rel, text) => save(path.join(dir, rel), text);
  const clickTwice = async () => {
    await tab.click("#count");
    await tab.click("#count");
    return until((s) => s.count === "2", "two clicks");
  };
  const setMarker = () => tab.evaluate(() => (window.__marker = true));
  // After an edit: shown without reload, one root, the counter at 2.
  const kept = (s) => s.marker && s.roots === 1 && (app.keepsState ? s.count === "2" : true);
  try {
    mark("vornel dev answers", await waitForHttp(`${origin}/`, 20000));
    await tab.goto(`${origin}/`, { waitUntil: "load" });
    mark("the page renders", !!(await until((s) => s.leaf === "leaf one" && s.greeting === "hello one", "first render")));
    await until(() => true, "socket");
    await tab.waitForFunction(() => window.__vornel_ws && window.__vornel_ws.readyState === 1, null, { timeout: 8000 });
    await setMarker();
    mark("clicks count", !!(await clickTwice()));

    // A leaf component.
    edit(app.leaf, app.leafEdit);
    let s = await until((x) => x.leaf === "leaf two", "leaf edit");
    if (app.keepsState) mark("a leaf edit shows, the counter kept, no reload", !!s && kept(s));
    else mark("a leaf edit shows after a reload", !!s && !s.marker);
    if (!app.keepsState) {
      await setMarker();
      await clickTwice();
    }

    // A module that a component imports.
    edit("src/shared." + (app.name === "plain" ? "ts" : "js"), 'export const greeting = "hello two";\n');
    s = await until((x) => x.greeting === "hello two", "shared edit");
    if (app.keepsState) mark("a shared module edit shows, the counter kept, no reload", !!s && kept(s));
    else mark("a shared module edit shows after a reload", !!s && !s.marker);
    if (!app.keepsState) {
      await setMarker();
      await clickTwice();
    }

    // A component module with another export that keeps its value.
    if (app.files["src/Badge.jsx"]) {
      edit("src/Badge.jsx", badge("badge two"));
      s = await until((x) => x.badge === "badge two", "component module with a constant edit");
      mark("a component edit beside an unchanged constant shows, the counter kept, no reload", !!s && kept(s));
      // The constant changed: the module's importer runs again with it.
      edit("src/Badge.jsx", badge("badge three").replace('"badge"', '"label"'));
      s = await until((x) => x.badge === "badge three", "component module's constant edit");
      mark("a changed constant beside a component shows, the counter kept, no reload", !!s && kept(s));
    }

        // A module that accepts itself: its accept callback gets the new module.
    if (app.name === "plain") {
      edit("src/hot.ts", app.files["src/hot.ts"].replace("hot one", "hot two"));
      s = await until((x) => x.hot === "hot two", "self-accepting module edit");
      mark("a module that accepts itself gets its new version, no reload", !!s && s.marker && s.count === "2");

      // Saved again before the first save's module came: each instance that
      // ran is cleaned up when the next one runs, and one stays.
      let held;
      const firstAsked = new Promise((r) => (held = r));
      let release;
      const released = new Promise((r) => (release = r));
      let asked = 0;
      await tab.route(/\/src\/live\.ts\?t=/, async (route) => {
        if (++asked === 1) {
          held();
          await released;
        } else {
          release();
        }
        await route.continue();
      });
      edit("src/live.ts", live("live two"));
      await firstAsked;
      edit("src/live.ts", live("live three"));
      const liveNow = () => tab.evaluate(() => ({ live: window.__live, shown: window.__liveShown })).catch(() => null);
      let l = null;
      for (const end = Date.now() + 8000; Date.now() < end; await new Promise((r) => setTimeout(r, 25))) {
        l = await liveNow();
        if (l?.shown === "live three") break;
      }
      await tab.unroute(/\/src\/live\.ts\?t=/);
      mark(`two quick saves of a module that accepts itself leave one instance running (${JSON.stringify(l)})`,
        l?.shown === "live three" && l?.live === 1 && (await tab.evaluate(() => window.__marker === true)));

      // Saved while the page loads: the module's old text is on its way
      // (held here until the page has the news of the save), so it runs the
      // old version first; the update then reaches it.
      let fetched;
      const oldOnItsWay = new Promise((r) => (fetched = r));
      let told;
      const newsCame = new Promise((r) => (told = r));
      const listen = (m) => { if (m.text().includes("HMR update: src/hot.ts")) told(); };
      tab.on("console", listen);
      let first = true;
      await tab.route(/\/src\/hot\.ts/, async (route) => {
        if (!first) return route.continue();
        first = false;
        const response = await route.fetch();
        const body = await response.text();
        fetched();
        await newsCame;
        await route.fulfill({ response, body });
      });
      const loading = tab.reload({ waitUntil: "load" });
      await oldOnItsWay;
      edit("src/hot.ts", app.files["src/hot.ts"].replace("hot one", "hot four"));
      await newsCame;
      await loading;
      s = await until((x) => x.hot === "hot four", "module saved while the page loads");
      tab.off("console", listen);
      await tab.unroute(/\/src\/hot\.ts/);
      mark("a module saved while the page loads it runs its new version once the page has loaded", !!s);

      // A new module that an update imports for the first time, saved again
      // while its first answer is on its way (held here until the page has
      // the news of that save): it runs the old text first, then the update
      // of it reaches it.
      const fresh = (text) =>
        `export const freshValue = "${text}";\n` +
        'let el = document.getElementById("fresh");\n' +
        'if (!el) { el = document.createElement("i"); el.id = "fresh"; document.body.appendChild(el); }\n' +
        "el.textContent = freshValue;\n" +
        "if (import.meta.hot) {\n  import.meta.hot.accept((next: any) => {\n" +
        '    document.getElementById("fresh")!.textContent = next.freshValue;\n  });\n}\n';
      let answered;
      const freshOnItsWay = new Promise((r) => (answered = r));
      let heard;
      const freshNews = new Promise((r) => (heard = r));
      const listenFresh = (m) => { if (m.text().includes("HMR update: src/fresh.ts")) heard(); };
      await setMarker();
      let firstFresh = true;
      await tab.route(/\/src\/fresh\.ts/, async (route) => {
        if (!firstFresh) return route.continue();
        firstFresh = false;
        const response = await route.fetch();
        const body = await response.text();
        answered();
        await freshNews;
        await route.fulfill({ response, body });
      });
      edit("src/fresh.ts", fresh("fresh one"));
      edit("src/hot.ts", 'import "./fresh";\n' + app.files["src/hot.ts"].replace("hot one", "hot five"));
      await freshOnItsWay;
      tab.on("console", listenFresh);
      edit("src/fresh.ts", fresh("fresh two"));
      await freshNews;
      let f = null;
      for (const end = Date.now() + 8000; Date.now() < end; await new Promise((r) => setTimeout(r, 25))) {
        f = await tab.evaluate(() => document.getElementById("fresh")?.textContent ?? null).catch(() => null);
        if (f === "fresh two") break;
      }
      tab.off("console", listenFresh);
      await tab.unroute(/\/src\/fresh\.ts/);
      mark(`a new module saved while an update brings its first text gets the save (${f})`,
        f === "fresh two" && (await tab.evaluate(() => window.__marker === true)));
      await setMarker();
      await clickTwice();
    }

    // A Vue component's scoped style alone.
    if (app.styleEdit) {
      edit(app.leaf, app.styleEdit);
      s = await until((x) => x.leafColor === "rgb(9, 8, 7)", "scoped style edit");
      mark("a scoped style edit restyles, the counter kept, no reload", !!s && kept(s) && s.leaf === "leaf two");
      edit(app.leaf, app.unscopedEdit);
      s = await until((x) => x.leafColor === "rgb(6, 6, 6)", "global style with a script edit");
      mark("a script edit with a global style restyles, the counter kept, no reload", !!s && kept(s));
      edit(app.leaf, app.rescopedEdit);
      s = await until((x) => x.leafColor === "rgb(3, 3, 3)", "style made scoped");
      mark("a style made scoped restyles the component, the counter kept, no reload", !!s && kept(s));
    }

    // A stylesheet and a CSS module: the style swaps, nothing runs again.
    edit("src/styles.css", "#count { color: rgb(4, 5, 6); }\n");
    s = await until((x) => x.color === "rgb(4, 5, 6)", "stylesheet edit");
    mark("a stylesheet edit restyles, state kept, no reload", !!s && s.marker && s.roots === 1 && s.count === "2");
    // One that does not parse shows the overlay; its fix restyles as an edit does (the page had
    // reloaded: the failed sheet marked it as not loaded).
    edit("src/styles.css", "#count { color: rgb(4, 5, 7); }\n}\n");
    s = await until((x) => !!x.overlay?.includes("styles.css"), "stylesheet that does not parse");
    mark("a stylesheet that does not parse shows the overlay", !!s);
    edit("src/styles.css", "#count { color: rgb(4, 5, 6); }\n");
    s = await until((x) => x.overlay === null && x.color === "rgb(4, 5, 6)", "stylesheet fixed");
    mark("its fix clears the overlay and restyles, state kept, no reload", !!s && s.marker && s.roots === 1 && s.count === "2");
    edit("src/card.module.css", ".card { margin-left: 9px; }\n");
    s = await until((x) => x.margin === "9px", "CSS module edit");
    mark("a CSS module edit restyles, state kept, no reload", !!s && s.marker && s.roots === 1 && s.count === "2");

    // A stylesheet import taken out: its style goes; put back, it returns.
    const importer = app.files[app.sheetImporter];
    const keptThrough = (x) => !app.keepsState || (x.marker && x.roots === 1 && (app.sheetEditResets || x.count === "2"));
    edit(app.sheetImporter, importer.replace(/import ["']\.\/styles\.css["'];\n/, ""));
    s = await until((x) => x.color !== null && x.color !== "rgb(4, 5, 6)", "stylesheet import removed");
    mark("a stylesheet no longer imported leaves the page", !!s && keptThrough(s));
    edit(app.sheetImporter, importer);
    s = await until((x) => x.color === "rgb(4, 5, 6)", "stylesheet imported again");
    mark("imported again, it restyles the page", !!s && keptThrough(s));
    if (app.sheetEditResets) await clickTwice();

    // The page itself reloads.
    edit("index.html", app.files["index.html"].replace(`${app.name} loop`, `${app.name} loop two`));
    s = await until((x) => x.title === `${app.name} loop two` && x.leaf === "leaf two", "index.html edit");
    mark("an index.html edit reloads the page", !!s && !s.marker && s.roots === 1);
    await setMarker();

    // A syntax error: the overlay names the file, line and column and shows the code.
    edit(app.leaf, app.leafBroken);
    s = await until((x) => x.overlay?.includes("const = 1"), "syntax error overlay");
    const name = path.basename(app.leaf);
    const where = s?.overlay?.match(new RegExp(`${name.replace(".", "\\.")}:(\\d+):(\\d+)`));
    mark(`a syntax error shows the overlay with ${name}:line:column`, !!where);
    mark(`the overlay's line is the file's own (${where?.[1]})`, where?.[1] === String(app.leafBrokenLine));
    mark("the overlay shows the code frame", !!s?.overlay?.includes("const = 1"));
    edit(app.leaf, app.leafFixed);
    s = await until((x) => x.overlay === null && x.leaf === "leaf fixed", "syntax error fixed");
    mark("the fix clears the overlay and shows the page", !!s);

    // The component that holds the counter broken, then mended back to the
    // very text the page runs: the overlay goes and the counter stays.
    if (app.holderBreak) {
      await clickTwice();
      const holder = app.files[app.sheetImporter];
      edit(app.sheetImporter, holder.replace(...app.holderBreak));
      s = await until((x) => !!x.overlay, "the counter's component broken");
      mark("a syntax error in the counter's component shows the overlay", !!s);
      // The overlay goes when the news comes; the count is read once the
      // update has run.
      await tab.evaluate(() => {
        window.__applied = 0;
        window.addEventListener("vornel:hmr-success", () => window.__applied++);
      });
      edit(app.sheetImporter, holder);
      await tab.waitForFunction(() => window.__applied > 0, null, { timeout: 8000 }).catch(() => {});
      s = await until((x) => x.overlay === null, "the counter's component mended back");
      mark(`mended back to the text that runs, it keeps the counter (${s?.count})`, !!s && kept(s));
    }

    // An import of a file that does not exist.
    await setMarker();
    edit(app.leaf, app.leafMissing);
    s = await until((x) => x.overlay?.includes("./gone"), "missing import overlay");
    mark(
      "a missing import shows the overlay naming the specifier and the importer",
      !!s && s.overlay.includes("./gone") && s.overlay.includes(name),
    );
    edit(app.leaf, app.leafEdit);
    s = await until((x) => x.overlay === null && x.leaf === "leaf two", "missing import fixed");
    mark("the fix clears the overlay and shows the page", !!s && s.roots === 1);

    // An import written before its file: writing the file brings the page back.
    edit(app.leaf, app.leafLater);
    s = await until((x) => x.overlay?.includes("./later"), "import of a file not yet written");
    mark("an import of a file not yet written shows the overlay", !!s);
    edit(app.later, 'export default "one";\n');
    s = await until((x) => x.overlay === null && x.leaf === "later one", "the imported file written");
    mark("writing the file clears the overlay and shows it", !!s && s.roots === 1);
    // The file deleted, its importer saved, the file written back as it was.
    fs.rmSync(path.join(dir, app.later));
    edit(app.leaf, app.leafLater + "\n");
    s = await until((x) => x.overlay?.includes("./later"), "imported file deleted");
    mark("an imported file deleted shows the overlay once its importer is saved", !!s);
    edit(app.later, 'export default "one";\n');
    s = await until((x) => x.overlay === null && x.leaf === "later one", "the deleted file written back");
    mark("the file written back as it was clears the overlay", !!s && s.roots === 1);
    edit(app.leaf, app.leafEdit);
    await until((x) => x.leaf === "leaf two", "leaf back");

    // A page loaded while a component does not build (its importer does not
    // link, so no module of the page runs), then the fix.
    edit(app.leaf, app.leafBroken);
    await until((x) => x.overlay?.includes("const = 1"), "broken before the reload");
    await tab.reload({ waitUntil: "load" });
    s = await until((x) => x.overlay?.includes("const = 1"), "broken at load");
    // A file that no module of the page names is saved meanwhile: the error
    // stays on screen (the page loads again and shows it), not a blank page.
    await setMarker();
    edit("src/unrelated.ts", "export const unrelated = 1;\n");
    s = await until((x) => !x.marker && x.overlay?.includes("const = 1"), "broken page after an unrelated save");
    mark("a page that did not load keeps showing its error when an unrelated file is saved", !!s);
    edit(app.leaf, app.leafEdit);
    s = await until((x) => x.overlay === null && x.leaf === "leaf two", "fixed after a broken load");
    mark("a page loaded while a component does not build shows it once fixed", !!s && s.roots === 1);

    // A file saved while the page's socket is still opening: the page is
    // held without its socket until another page has seen the change.
    if (app.name === "plain") {
      let release;
      const held = new Promise((r) => (release = r));
      await tab.routeWebSocket(/__vornel_hmr/, async (ws) => {
        await held;
        ws.connectToServer();
      });
      await tab.reload({ waitUntil: "load" });
      await until((x) => x.leaf === "leaf two", "reload with its socket held");
      await setMarker();
      const other = await browser.context.newPage();
      await other.goto(`${origin}/`, { waitUntil: "load" });
      await other.waitForFunction(() => window.__vornel_ws && window.__vornel_ws.readyState === 1, null, { timeout: 8000 });
      edit(app.leaf, plainLeaf("leaf three"));
      const leafOf = (page) => page.evaluate(() => document.getElementById("leaf")?.textContent).catch(() => null);
      for (const end = Date.now() + 8000; Date.now() < end && (await leafOf(other)) !== "leaf three"; )
        await new Promise((r) => setTimeout(r, 25));
      await other.close();
      release();
      s = await until((x) => x.leaf === "leaf three", "change saved before the socket opened");
      mark("a change saved before the page's socket opened reaches it", !!s && !s.marker);
    }
  } catch (err) {
    failures.push(`${app.name}: ${err && err.stack ? err.stack : err}`);
  } finally {
    const mine = failures.filter((f) => f.startsWith(`${app.name}: `));
    if (mine.length) {
      console.log(`${app.name} page console:\n  ${consoleLines.join("\n  ")}`);
      console.log(`${app.name} server output:\n${server.output}`);
    }
    await tab.close();
    stop(server);
  }
}

let browser;
try {
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-dev-loop-" });
  for (const app of [react, reactPlugin, vue, svelte, plain]) {
    if (process.env.VORNEL_E2E_ONLY && !process.env.VORNEL_E2E_ONLY.split(",").includes(app.name)) continue;
    await runApp(browser, app);
  }
} catch (err) {
  failures.push(String(err && err.stack ? err.stack : err));
} finally {
  if (browser) await browser.close();
}
finish(failures, "all dev loop checks passed");
