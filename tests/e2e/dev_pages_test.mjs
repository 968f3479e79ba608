// Edits that reach a page of `vornel dev` in headless Chromium, on a small
// two-page project made here: the second page opened by its file name
// (/about.html) is a dev page with the HMR socket; a stylesheet it links is
// linked again without the removed rule; a sheet only @imported by another
// comes back through it; a ?raw text, an .mjs module and an SVG image
// imported by a module show their edits (the image under a new URL, not the
// one the browser kept); a file added or removed where a glob import or an
// import() of a computed name looks shows on the page; an edit of a package
// that node_modules links to a folder of its own (a workspace's package)
// shows; a .env edit shows its new value.
import fs from "node:fs";
import path from "node:path";
import {
  checks, finish, freePort, launchBrowser, pageConsole, parseArgs, reportThrown, save, startVornel, stop, waitForHttp,
  waitInPage,
} from "./support.mjs";

const args = parseArgs(["vornel", "corpus", "work"]);
const { failures, check } = checks();

// The project is the app of a workspace, whose own package @acme/ui npm
// links into the workspace's node_modules.
const workspace = path.join(args.work, "dev-pages");
const dir = path.join(workspace, "app");
fs.rmSync(workspace, { recursive: true, force: true });
const files = {
  "package.json": '{ "name": "dev-pages", "private": true, "type": "module" }\n',
  ".env": "VORNEL_NAME=env one\n",
  "index.html": '<!DOCTYPE html>\n<html><head><title>home</title></head><body><p>home</p>\n' +
    '<script type="module" src="/src/main.ts"></script></body></html>\n',
  "about.html": '<!DOCTYPE html>\n<html><head><meta charset="UTF-8"><title>about</title>\n' +
    '<link rel="stylesheet" href="/src/linked.css"></head>\n<body><div id="about"></div>\n' +
    '<script type="module" src="/src/about.ts"></script></body></html>\n',
  "src/main.ts": "export {};\n",
  "src/about.ts":
    "import notes from './notes.txt?raw';\nimport { word } from './util.mjs';\nimport logo from './logo.svg';\n" +
    "import './about.css';\nimport { badge } from '@acme/ui';\n" +
    "const cards = import.meta.glob('./cards/*.ts', { eager: true, import: '*' });\n" +
    "const words = Object.keys(cards).sort().map((k) => (cards[k] as any).word).join(',');\n" +
    "for (const lang of ['en', 'fr'])\n" +
    "  import(`./locales/${lang}.ts`).then((m) => (document.getElementById(lang)!.textContent = m.default), () => {});\n" +
    "document.getElementById('about')!.innerHTML = `<h1>About</h1><p id=\"notes\">${notes.trim()}</p>` +\n" +
    "  `<p id=\"word\">${word}</p><p id=\"env\">${import.meta.env.VORNEL_NAME}</p><img id=\"logo\" src=\"${logo}\">` +\n" +
    "  `<p id=\"cards\">${words}</p><p id=\"en\"></p><p id=\"fr\"></p><p id=\"ui\">${badge}</p>`;\n",
  "src/cards/a.ts": "export const word = 'a';\n",
  "src/locales/en.ts": "export default 'hello';\n",
  "src/notes.txt": "notes one\n",
  "src/util.mjs": "export const word = 'word one';\n",
  "src/logo.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40"/></svg>\n',
  "src/about.css": '@import "./base.css";\n#about { padding: 1px; }\n',
  "src/base.css": "h1 { color: rgb(1, 2, 3); }\n",
  "src/linked.css": "body { background-color: rgb(4, 5, 6); }\np { margin-left: 3px; }\n",
};
for (const [rel, text] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
  fs.writeFileSync(path.join(dir, rel), text);
}
fs.writeFileSync(path.join(workspace, "package.json"), '{ "name": "ws", "private": true, "workspaces": ["app", "packages/*"] }\n');
const ui = path.join(workspace, "packages/ui");
fs.mkdirSync(path.join(ui, "src"), { recursive: true });
fs.writeFileSync(path.join(ui, "package.json"), '{ "name": "@acme/ui", "type": "module", "exports": "./src/index.ts" }\n');
fs.writeFileSync(path.join(ui, "src/index.ts"), "export { badge } from './badge';\n");
fs.writeFileSync(path.join(ui, "src/badge.ts"), "export const badge: string = 'badge one';\n");
fs.mkdirSync(path.join(workspace, "node_modules/@acme"), { recursive: true });
fs.symlinkSync("../../packages/ui", path.join(workspace, "node_modules/@acme/ui"), "dir");
const file = (rel) => path.join(dir, rel);

const port = await freePort();
const server = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: dir });
const origin = `http://127.0.0.1:${port}`;
let browser;
try {
  check(await waitForHttp(`${origin}/`, 20000), `vornel dev answers on ${origin}`);
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-pages-" });
  const page = await browser.context.newPage();
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  const consoleLines = pageConsole(page);
  const wait = (fn, arg, what) => waitInPage(page, fn, arg, what);
  const shows = (sel, text) => wait(([s, t]) => document.querySelector(s)?.textContent === t, [sel, text], `${sel} ${text}`);

  await page.goto(`${origin}/about.html`, { waitUntil: "load" });
  check(await shows("#notes", "notes one"), "the page opened by its file name runs its module");
  check(await wait(() => window.__vornel_ws && window.__vornel_ws.readyState === 1, null, "socket"),
    "the page opened by its file name has its HMR socket");

  const bg = () => getComputedStyle(document.body).backgroundColor;
  check((await page.evaluate(bg)) === "rgb(4, 5, 6)", "the linked stylesheet applies");
  await page.evaluate(() => (window.__not_reloaded = true));
  save(file("src/linked.css"), "p { margin-left: 3px; }\n");
  check(await wait(() => getComputedStyle(document.body).backgroundColor === "rgba(0, 0, 0, 0)", null, "linked"),
    "a linked stylesheet loses the rule its edit removed");
  check(await page.evaluate(() => document.querySelectorAll('link[rel="stylesheet"]').length === 1 &&
      document.querySelectorAll("style").length === 1),
    "the page keeps one link and one style element");

  save(file("src/base.css"), "h1 { color: rgb(7, 8, 9); }\n");
  check(await wait(() => getComputedStyle(document.querySelector("h1")).color === "rgb(7, 8, 9)", null, "base"),
    "an edit of a sheet only @imported by another restyles the page");
  check(await page.evaluate(() => !document.getElementById("__vornel_style_src_base_css")),
    "the @imported sheet gets no style element of its own");
  check(await page.evaluate(() => window.__not_reloaded === true), "no reload for the stylesheets");

  save(file("src/notes.txt"), "notes two\n");
  check(await shows("#notes", "notes two"), "a ?raw text import shows its edit");
  save(file("src/util.mjs"), "export const word = 'word two';\n");
  check(await shows("#word", "word two"), "an .mjs module shows its edit");
  const width = () => document.getElementById("logo")?.naturalWidth;
  check(await wait(() => document.getElementById("logo")?.naturalWidth === 40, null, "logo"), "the image shows");
  save(file("src/logo.svg"), '<svg xmlns="http://www.w3.org/2000/svg" width="60" height="60"><rect width="60" height="60"/></svg>\n');
  check(await wait(() => document.getElementById("logo")?.naturalWidth === 60, null, "logo 60"),
    `an edited image shows its new version (width ${await page.evaluate(width)})`);
  // What a glob import or an import() of a computed name finds changes with
  // the files there: the module is sent again, and a reload does not get the
  // answer the browser kept for its old text.
  check(await shows("#cards", "a") && await shows("#en", "hello"), "the glob import and the computed import() load");
  for (const [what, change, sel, text] of [
    ["a file added where a glob import looks", () => save(file("src/cards/b.ts"), "export const word = 'b';\n"), "#cards", "a,b"],
    ["a file removed where a glob import looks", () => fs.rmSync(file("src/cards/a.ts")), "#cards", "b"],
    ["the removed file written back", () => save(file("src/cards/a.ts"), "export const word = 'a';\n"), "#cards", "a,b"],
    ["a file added that an import() of a computed name finds", () => save(file("src/locales/fr.ts"), "export default 'bonjour';\n"), "#fr", "bonjour"],
  ]) {
    change();
    check(await shows(sel, text), `${what} shows on the page`);
  }
  check(await shows("#ui", "badge one"), "the linked package loads");
  save(path.join(ui, "src/badge.ts"), "export const badge: string = 'badge two';\n");
  check(await shows("#ui", "badge two"), "an edit of a linked package shows on the page");

  await page.reload({ waitUntil: "load" });
  check(await shows("#cards", "a,b") && await shows("#fr", "bonjour"), "a reload keeps what the files there are now");

  save(file(".env"), "VORNEL_NAME=env two\n");
  check(await shows("#env", "env two"), "a .env edit shows the new value");
  if (failures.length) console.log(`page console:\n  ${consoleLines.join("\n  ")}`);
  await page.close();
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  stop(server);
}

finish(failures, "all dev page checks passed", () => console.error(`\nserver output:\n${server.output}`));
