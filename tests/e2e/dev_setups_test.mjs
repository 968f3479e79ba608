// Edits that reach a page of `vornel dev` in headless Chromium in project
// set-ups beyond a plain app, on a small project made here: a package linked
// into node_modules from a folder outside the project (a `file:`
// dependency, TypeScript source through "exports"), a workspace package of
// the project whose built dist file is edited, and a module that accepts
// another it names through an alias, which takes the update hot.
import fs from "node:fs";
import path from "node:path";
import {
  checks, finish, freePort, launchBrowser, pageConsole, parseArgs, reportThrown, save, startVornel, stop, waitForHttp,
  waitInPage,
} from "./support.mjs";

const args = parseArgs(["vornel", "corpus", "work"]);
const { failures, check } = checks();

const base = path.join(args.work, "dev-setups");
fs.rmSync(base, { recursive: true, force: true });
const show = (id, expr) => `document.getElementById('${id}')!.textContent = String(${expr});\n`;
const files = {
  "my-ui/package.json": JSON.stringify({ name: "my-ui", type: "module", exports: { ".": "./src/index.ts" } }),
  "my-ui/src/index.ts": "export const label: string = 'ui one';\n",
  "app/package.json": JSON.stringify({
    name: "app", private: true, type: "module", workspaces: ["packages/*"],
    dependencies: { "my-ui": "file:../my-ui", lib: "*" },
  }),
  "app/vornel.json": JSON.stringify({ resolveAlias: [{ from: "@", to: "./src" }] }),
  "app/packages/lib/package.json": JSON.stringify({ name: "lib", type: "module", main: "./dist/index.js" }),
  "app/packages/lib/dist/index.js": "export const version = 'lib one';\n",
  "app/index.html": '<!DOCTYPE html>\n<html><head><meta charset="UTF-8"><title>setups</title></head><body>\n' +
    '<p id="ui"></p><p id="lib"></p><p id="util"></p>\n<script type="module" src="/src/linked.ts"></script>\n' +
    '<script type="module" src="/src/lib.ts"></script>\n<script type="module" src="/src/view.ts"></script></body></html>\n',
  "app/src/linked.ts": "import { label } from 'my-ui';\n" + show("ui", "label"),
  "app/src/lib.ts": "import { version } from 'lib';\n" + show("lib", "version"),
  "app/src/view.ts": "import { word } from '@/util';\n" + show("util", "word") +
    "import.meta.hot?.accept('@/util', (m) => {\n  " + show("util", "m?.word + ' (hot)'") + "});\n",
  "app/src/util.ts": "export const word = 'util one';\n",
};
for (const [rel, text] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(base, rel)), { recursive: true });
  fs.writeFileSync(path.join(base, rel), text);
}
fs.mkdirSync(path.join(base, "app/node_modules"));
fs.symlinkSync("../../my-ui", path.join(base, "app/node_modules/my-ui"), "dir");
fs.symlinkSync("../packages/lib", path.join(base, "app/node_modules/lib"), "dir");
const file = (rel) => path.join(base, rel);

const port = await freePort();
const server = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: file("app") });
const origin = `http://127.0.0.1:${port}`;
let browser;
try {
  check(await waitForHttp(`${origin}/`, 20000), `vornel dev answers on ${origin}`);
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-setups-" });
  const page = await browser.context.newPage();
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  const consoleLines = pageConsole(page);
  page.on("response", (r) => r.status() >= 400 && consoleLines.push(`${r.status()} ${r.url()}`));
  const shows = (sel, text) =>
    waitInPage(page, ([s, t]) => document.querySelector(s)?.textContent === t, [sel, text], `${sel} ${text}`, 15000);
  const mark = () => page.evaluate(() => (window.__not_reloaded = true));
  const kept = () => page.evaluate(() => window.__not_reloaded === true).catch(() => false);

  await page.goto(`${origin}/`, { waitUntil: "load" });
  check(await shows("#ui", "ui one"), "a package linked from outside the project loads");
  check(await shows("#lib", "lib one") && await shows("#util", "util one"), "the workspace package and the aliased module load");
  check(await page.evaluate(() => window.__vornel_ws?.readyState === 1).catch(() => false) ||
    await page.waitForFunction(() => window.__vornel_ws?.readyState === 1, null, { timeout: 10000 }).then(() => true, () => false),
  "the page has its HMR socket");

  save(file("my-ui/src/index.ts"), "export const label: string = 'ui two';\n");
  check(await shows("#ui", "ui two"), "an edit of the linked package's source outside the project shows");
  save(file("app/packages/lib/dist/index.js"), "export const version = 'lib two';\n");
  check(await shows("#lib", "lib two"), "an edit of a workspace package's dist file shows");

  await page.waitForFunction(() => window.__vornel_ws?.readyState === 1, null, { timeout: 10000 }).catch(() => {});
  await mark();
  save(file("app/src/util.ts"), "export const word = 'util two';\n");
  check(await shows("#util", "util two (hot)"), "a module accepted through an alias is taken hot by its importer");
  check(await kept(), "no reload for the module accepted through an alias");
  if (failures.length) console.log(`page console:\n  ${consoleLines.join("\n  ")}`);
  await page.close();
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  stop(server);
}

finish(failures, "all dev set-up checks passed", () => console.error(`\nserver output:\n${server.output}`));
