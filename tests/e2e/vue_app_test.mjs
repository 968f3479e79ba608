// A Vue app written the way Vue apps are written (script setup in
// TypeScript, vue-router with two routes, a pinia store, a form with
// @submit.prevent and v-model modifiers, v-if chains, nested template v-for,
// a child that emits, named and scoped slots, scoped styles sharing a
// selector), built for production and served by `vornel dev`; in Chromium
// each interaction is followed by checks of text and computed styles. Then a
// React page whose Tailwind classes come from template literals and clsx.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  checks,
  copyProject,
  finish,
  freePort,
  launchBrowser,
  linkPackages,
  pageErrors,
  parseArgs,
  quietEnv,
  reportThrown,
  serveStatic,
  startVornel,
  stop,
  waitForHttp,
} from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks();
const fixtures = path.join(args.source, "tests", "e2e", "fixtures");
fs.mkdirSync(args.work, { recursive: true });

const RED = "rgb(255, 0, 0)";
const BLUE = "rgb(0, 0, 255)";

async function checkVueApp(page, label, origin) {
  // The browser asks for a favicon by itself; the app has none.
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  const errors = pageErrors(page);
  const c = (ok, what) => check(ok, `${label}: ${what}`);
  const text = (sel) => page.waitForSelector(sel, { timeout: 10000 }).then((e) => e.textContent()).catch(() => null);
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
  const style = (sel, prop) => page.$eval(sel, (e, p) => getComputedStyle(e)[p], prop).catch(() => null);
  const waitText = (sel, want) =>
    page
      .waitForFunction(([s, w]) => document.querySelector(s)?.textContent.trim() === w, [sel, want], { timeout: 5000 })
      .then(() => true)
      .catch(() => false);

  await page.goto(`${origin}/`, { waitUntil: "load" });
  c((await text("#home-title")) === "Home", "the home route renders");
  c((await style("#home-title", "color")) === RED, "the home view's scoped .title is red");
  c((await style("#outside", "color")) !== RED, "the scoped .title does not reach the page outside the app");
  c((await text("#total"))?.trim() === "3 todos", "v-show shows the count");
  c(JSON.stringify(await texts("#todos .state")) === '["done","doing","todo"]', "v-if / v-else-if / v-else pick one branch per item");
  c((await text("#many")) === "all there" && !(await page.$("#few")) && !(await page.$("#empty")), "the v-else branch alone shows");
  c((await style("#todos .highlight .text", "fontWeight")) === "700", "the child's scoped style reaches its own elements");
  c(JSON.stringify(await texts("#groups .group")) === '["fruit","veg"]', "the outer template v-for renders each group");
  c(JSON.stringify(await texts("#groups .member")) === '["apple",", pear","leek"]', "the nested template v-for with v-if/v-else renders");
  c((await style("#groups .member", "color")) === "rgb(128, 0, 128)", "elements of nested templates carry the scope");

  // The child emits to its parent, which removes the item.
  await page.click("#todos li:nth-child(2) .remove");
  c(await waitText("#total", "2 todos"), "an emitted event reaches the parent's listener");
  c(JSON.stringify(await texts("#todos .text")) === '["write","ship"]', "the list follows the parent's state");
  c((await text("#few")) === "a few left" && !(await page.$("#many")), "the v-else-if branch replaces the v-else one");

  // The form: no reload, trimmed name, numeric age.
  const loadedAt = await page.evaluate(() => window.__loadedAt);
  await page.fill("#name", "  Ada  ");
  await page.fill("#age", "36");
  await page.click("#submit");
  c(await waitText("#result", "Ada|36|number"), "submit.prevent keeps the page, .trim trims, .number gives a number");
  c((await page.evaluate(() => window.__loadedAt)) === loadedAt, "the page was not reloaded by the submit");

  // Other v-model forms and a key modifier.
  c((await text("#choice-state")) === "b/false//", "radio, checkbox and select models start from their refs");
  await page.click("#choices label:first-child input");
  await page.check("#agree");
  await page.selectOption("#flags", ["x", "y"]);
  await page.fill("#keys", "typed");
  await page.press("#keys", "a");
  c(await waitText("#choice-state", "a/true/x,y/"), "radio, checkbox and multiple select update their refs; a non-enter key does nothing");
  await page.press("#keys", "Enter");
  c(await waitText("#choice-state", "a/true/x,y/typeda"), "@keyup.enter runs on Enter");

  // Slots.
  c((await text("#card-header")) === "Named header", "a named slot replaces the fallback");
  c(JSON.stringify(await texts(".card-item")) === '["0:one","1:two"]', "a scoped slot gets its props");
  c((await text(".card footer")) === "Default footer", "an unfilled slot shows its fallback");
  c((await style(".card header", "color")) === "rgb(0, 128, 0)", "the card's scoped style applies to its header");
  const picked = await style(".card-item .picked", "textDecorationLine");
  c(picked === "underline", `:deep() reaches slot content (got ${picked})`);

  // A component v-model and defineExpose through a template ref.
  c((await text("#model-value")) === "3", "defineModel starts from the parent's value");
  await page.click("#model-inc");
  c(await waitText("#model-value", "4"), "defineModel updates the parent");
  await page.click("#reset");
  c(await waitText("#model-value", "0"), "an exposed method is reachable through a template ref");

  // The store, then the second route.
  await page.click("#store-inc");
  c(await waitText("#nav-count", "store: 2"), "the store's action updates every reader");
  await page.click("#to-about");
  c((await text("#about-title")) === "About", "the router link opens the second route");
  c((await text("#about-count")) === "count 2, doubled 4", "the store keeps its state across routes");
  c((await style("#about-title", "color")) === BLUE, "the about view's scoped .title is blue");
  // v-bind() in a style: a ref, an expression of a prop and a member of a plain constant.
  c((await style("#themed", "color")) === RED, "v-bind(ref) in a style gives the ref's value");
  c((await style("#themed", "paddingLeft")) === "7px", "v-bind('expression') reads the component's props");
  c((await style("#themed", "borderTopColor")) === "rgb(0, 128, 0)", "v-bind('a.b') reads a constant of the setup script");
  const after = await page.$eval("#themed", (e) => getComputedStyle(e, "::after").content).catch(() => null);
  c(after === '"v-bind(size)"', `v-bind( inside a CSS string stays text (got ${after})`);
  await page.click("#themed");
  c(
    await page
      .waitForFunction(() => getComputedStyle(document.querySelector("#themed")).color === "rgb(0, 0, 255)", null, { timeout: 5000 })
      .then(() => true)
      .catch(() => false),
    "a change of the ref restyles the element",
  );
  // A component whose script and style are files of their own.
  c((await text("#sourced")) === "sourced from src", "<script src> gives the component its setup");
  c((await style("#sourced", "color")) === "rgb(128, 0, 128)", "<style src> applies the file's rules");
  c((await text("#sourced-export")) === "from src", "a named export of the src script is a named export of the component");
  // v-once keeps its first render; v-memo renders again only when its values change.
  await page.click("#frozen-inc");
  c(await waitText("#live", "1"), "the state changes");
  c((await text("#once")) === "0" && (await text("#memo")) === "0/1", "v-once and v-memo keep what they rendered");
  c(JSON.stringify(await texts(".memo-row")) === '["1:true:0","2:false:0","3:false:0"]', "v-memo on v-for items keeps every item");
  await page.click("#frozen-pick");
  c(await waitText("#memo", "1/2"), "v-memo renders again when its value changes");
  c(JSON.stringify(await texts(".memo-row")) === '["1:false:1","2:true:1","3:false:0"]', "only the items whose v-memo values changed render again");
  c((await text("#once")) === "0", "v-once still shows its first render");
  // Reordered, an item is kept only where the vnode made last time at its
  // index was its own (2), and the others render again for their keys: the
  // list shows its new order.
  await page.click("#frozen-reverse");
  c(
    await page
      .waitForFunction(() => [...document.querySelectorAll(".memo-row")].map((e) => e.textContent).join() === "3:false:1,2:true:1,1:false:1", null, { timeout: 5000 })
      .then(() => true)
      .catch(() => false),
    `v-memo items follow their keys when the list is reordered (got ${JSON.stringify(await texts(".memo-row"))})`,
  );
  // Two v-if chains side by side: no branch of one takes over a component of the other.
  await page.click("#chains .tally:nth-child(2)");
  await page.click("#chains .tally:nth-child(2)");
  c(await waitText("#chains .tally:nth-child(2)", "b1 2"), "a component in a v-if branch keeps its state");
  await page.click("#swap-chains");
  c(await waitText("#chains", "a1 0b2 0"), "other branches are new components, whatever chain they are in");
  // Props taken apart in the setup script follow the parent.
  c((await text("#destructured")) === "1|none|2|x|0", "destructured props start from their defaults");
  await page.click("#destructured-set");
  c(await waitText("#destructured", "5|none|10|x|1"), "destructured props, a computed and a watch follow the parent's change");
  await page.click("#to-home");
  c((await text("#home-title")) === "Home" && (await style("#home-title", "color")) === RED, "back home the title is red again");
  c((await text("#total"))?.trim() === "2 todos", "KeepAlive kept the home view's state");
  c(errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
}

let browser;
const servers = [];
try {
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-vue-app-" });

  // Production build.
  const app = copyProject(path.join(fixtures, "vue-app"), path.join(args.work, "vue-app"));
  linkPackages(args.corpus, app);
  const build = spawnSync(args.vornel, ["build"], { cwd: app, encoding: "utf8", env: quietEnv() });
  check(build.status === 0, `vue app: vornel build exits 0 (got ${build.status}: ${build.stderr.trim()})`);
  if (build.status === 0) {
    const dist = path.join(app, "dist");
    const read = (files) => files.map((f) => fs.readFileSync(path.join(dist, f), "utf8")).join("\n");
    const shipped = fs.readdirSync(dist, { recursive: true }).filter((f) => f.endsWith(".js"));
    const own = shipped.filter((f) => f.startsWith("src"));
    check(own.length > 0 && !/defineProps|defineEmits|defineModel|defineExpose|withDefaults/.test(read(own)), "vue app: no compiler macro reaches the browser");
    check(!/__VUE_PROD_DEVTOOLS__|__VUE_OPTIONS_API__/.test(read(shipped)), "vue app: the compile-time flags are defined away");
    const server = await serveStatic(dist);
    servers.push(server);
    const page = await browser.context.newPage();
    await checkVueApp(page, "build", `http://127.0.0.1:${server.address().port}`);
    await page.close();
  }

  // The dev server.
  const devApp = copyProject(path.join(fixtures, "vue-app"), path.join(args.work, "vue-app-dev"));
  linkPackages(args.corpus, devApp);
  const port = await freePort();
  const dev = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: devApp });
  const origin = `http://127.0.0.1:${port}`;
  const up = await waitForHttp(`${origin}/`, 20000);
  check(up, `dev: vornel dev answers (${dev.output.trim()})`);
  if (up) {
    const page = await browser.context.newPage();
    await checkVueApp(page, "dev", origin);
    await page.close();
  }
  stop(dev);

  // Tailwind classes in template literals and clsx calls.
  const tw = copyProject(path.join(fixtures, "tailwind-react"), path.join(args.work, "tailwind-react"));
  linkPackages(args.corpus, tw);
  const twBuild = spawnSync(args.vornel, ["build"], { cwd: tw, encoding: "utf8", env: quietEnv() });
  check(twBuild.status === 0, `tailwind: vornel build exits 0 (got ${twBuild.status}: ${twBuild.stderr.trim()})`);
  if (twBuild.status === 0) {
    const server = await serveStatic(path.join(tw, "dist"));
    servers.push(server);
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (err) => errors.push(String(err)));
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "load" });
    const style = (sel, prop) => page.$eval(sel, (e, p) => getComputedStyle(e)[p], prop).catch(() => null);
    await page.waitForSelector("#card", { timeout: 10000 }).catch(() => {});
    check((await style("#card", "borderTopLeftRadius")) === "6px", "tailwind: rounded-md from a template literal");
    check((await style("#card", "paddingTop")) === "16px", "tailwind: p-4 from a template literal");
    check((await style("#card", "display")) === "flex", "tailwind: flex from a clsx argument");
    check((await style("#card", "fontWeight")) === "700", "tailwind: font-bold from a clsx condition");
    check((await style("#tab", "backgroundColor")) === "rgb(59, 130, 246)", "tailwind: bg-blue-500 from a ternary");
    await page.click("#tab");
    await page
      .waitForFunction(() => getComputedStyle(document.querySelector("#tab")).backgroundColor === "rgb(229, 231, 235)", null, { timeout: 5000 })
      .catch(() => {});
    check((await style("#tab", "backgroundColor")) === "rgb(229, 231, 235)", "tailwind: bg-gray-200, the other branch, after a click");
    check(errors.length === 0, `tailwind: no page error${errors.length ? ": " + errors.join(" | ") : ""}`);
    await page.close();
  }
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  for (const s of servers) s.close();
}

finish(failures, "all Vue app and Tailwind checks passed");
