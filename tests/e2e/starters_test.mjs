// Builds starter projects the way a new user lays them out (their own
// index.html, a public directory, tsconfig.json settings, packages from npm),
// serves each output directory on 127.0.0.1 and checks the page in headless
// Chromium: rendered text, an interaction, every request answered and no
// development build of React among them.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { finish, launchBrowser, linkPackages, pageErrors, parseArgs, quietEnv, reportThrown, serveStatic } from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const fixtures = path.join(args.source, "tests", "e2e", "starters");
const only = process.env.VORNEL_E2E_ONLY ? process.env.VORNEL_E2E_ONLY.split(",") : null;

const textOf = (page, selector) =>
  page.waitForSelector(selector, { timeout: 10000 }).then((e) => e.textContent()).catch(() => null);
const waitText = (page, selector, want) =>
  page
    .waitForFunction(([s, w]) => document.querySelector(s)?.textContent?.includes(w), [selector, want], { timeout: 10000 })
    .then(() => true)
    .catch(() => false);

const apps = [
  {
    // Verified: the page names files of public/, which are copied in after emission.
    name: "react-ts",
    args: ["--verify"],
    async check(page, ok, requests) {
      ok((await textOf(page, "h1")) === "React starter", "the heading is rendered in #root");
      ok((await page.title()) === "React + TS starter", "the page's own title is kept");
      ok(await page.evaluate(() => window.__inlineRan === true), "the page's inline script ran");
      const color = await page.$eval("h1", (e) => getComputedStyle(e).color).catch(() => null);
      ok(color === "rgb(10, 20, 30)", `the component's stylesheet applies (got ${color})`);
      await page.click("#count");
      await page.click("#count");
      ok(await waitText(page, "#count", "count is 2"), "the counter counts clicks");
      const icon = await page
        .waitForFunction(() => document.querySelector("#icons")?.naturalWidth, null, { timeout: 10000 })
        .then((h) => h.jsonValue())
        .catch(() => 0);
      ok(icon === 24, `/icons.svg from public/ loads (naturalWidth ${icon})`);
      const favicon = await page.evaluate(() => fetch("/favicon.svg").then((r) => r.status));
      ok(favicon === 200, `/favicon.svg from public/ is served (status ${favicon})`);
      const dev = requests.filter((u) => /development/.test(u));
      ok(dev.length === 0, `no development build is loaded${dev.length ? ": " + dev.join(", ") : ""}`);
    },
  },
  {
    name: "vanilla-ts",
    async check(page, ok) {
      ok((await textOf(page, "#app h1")) === "Vanilla TS", "the markup mounts on #app");
      ok((await textOf(page, "#mode")) === "production", "import.meta.env.MODE is production");
      await page.click("#counter");
      ok(await waitText(page, "#counter", "count is 1"), "the counter counts clicks");
      const color = await page.$eval("h1", (e) => getComputedStyle(e).color).catch(() => null);
      ok(color === "rgb(1, 2, 3)", `the imported stylesheet applies (got ${color})`);
    },
  },
  {
    name: "preact-ts",
    async check(page, ok, requests) {
      ok((await textOf(page, "h1")) === "Preact via jsxImportSource", "Preact renders the JSX");
      await page.click("#inc");
      ok(await waitText(page, "#inc", "clicked 1"), "hooks update the view");
      ok(!requests.some((u) => u.includes("/react/")), "React is not loaded");
    },
  },
  {
    // Svelte 5 as its starter writes it: runes, single-brace expressions, blocks,
    // snippets, bindings, shared state in a .svelte.ts module, svelte's own mount.
    name: "svelte-ts",
    async check(page, ok) {
      ok((await textOf(page, "h1")) === "Hello Svelte!", "the expression in the markup is rendered");
      ok(await waitText(page, "#greeting", "greetings arrived"), "{#await} shows the promise's value");
      ok((await textOf(page, "#length")) === "short: SVELTE", "{#if} picks its branch and $derived reads the state");
      await page.fill("#name", "Svelte five");
      ok(await waitText(page, "h1", "Hello Svelte five!"), "bind:value writes the state back");
      ok(await waitText(page, "#length", "long: SVELTE FIVE"), "{:else} gives way to the first branch");
      await page.click("#count");
      ok(await waitText(page, "#count", "Count is 2"), "a prop's value starts the counter and clicks update it");
      await page.click("#add");
      ok(await waitText(page, "#todos", "2: todo 2 todo"), "pushing onto the bound array draws a new {#each} item");
      ok((await textOf(page, "#todos li b")) === "build", "{@const} takes a pattern apart");
      ok(await waitText(page, "#left", "2 of 2 left"), "the child's $derived.by follows the parent's array");
      await page.click("#todos li input");
      ok(await waitText(page, "#left", "1 of 2 left"), "bind:checked on an item reaches the parent's state");
      ok(await page.evaluate(() => document.querySelector("#todos li").classList.contains("done")), "class: follows the item");
      await page.click("#clear");
      ok(await waitText(page, "#none", "nothing left"), "an emptied list shows its {:else} snippet");
      await page.click("#buy");
      ok(await waitText(page, "#cart", "1 in the cart"), "class fields of a .svelte.ts module are signals");
      await page.click("#tick");
      ok(await waitText(page, "#tick", "tick 6"), "$state made inside a function of a .svelte.ts module is a signal");
      ok((await textOf(page, ".row")) === "shut x2", "a snippet takes its argument apart");
      await page.click("#toggle");
      ok(await waitText(page, "#toggle", "open"), "a prop the component sets itself updates what reads it");
      ok(await waitText(page, ".row", "open x2"), "the snippet's parameter follows");
      ok(/^\w+$/.test((await page.getAttribute("#toggle", "data-id")) ?? ""), "$props.id() gives an id");
      await page.click("#show-badge");
      ok(await waitText(page, "#badge", "theme dark"), "a component drawn later reads svelte's context from a plain module");
      const colors = await page.evaluate(() => ["h1", "#outside"].map((s) => getComputedStyle(document.querySelector(s)).color));
      ok(colors[0] === "rgb(10, 20, 30)" && colors[1] !== colors[0], `the style block applies to its component only (${colors})`);
      const dot = await page
        .waitForFunction(() => document.querySelector("#dot")?.naturalWidth, null, { timeout: 10000 })
        .then((h) => h.jsonValue())
        .catch(() => 0);
      ok(dot === 12, `the imported image loads (naturalWidth ${dot})`);

      // One effect that throws stops neither the others nor onMount.
      ok(await waitText(page, "#mounted", "mounted"), "onMount runs beside an effect that threw");
      const width = await page.evaluate(() => window.innerWidth);
      ok(await waitText(page, "#width", `width ${width}`), `bind:innerWidth on <svelte:window> reads the window's width (${width})`);
      await page.setViewportSize({ width: width - 100, height: 600 });
      ok(await waitText(page, "#width", `width ${width - 100}`), "bind:innerWidth follows a resize");
      const attrs = () =>
        page.evaluate(() => {
          const at = (s, a) => document.querySelector(s)?.getAttribute(a);
          const styled = document.querySelector("#styled");
          return {
            seen: at("#attached", "data-seen"),
            spread: [at("#spread", "data-spread"), at("#spread", "data-from-spread"), at("#spread", "data-bare")],
            values: [at("#values", "data-on"), at("#values", "data-off"), at("#values", "hidden"), at("#values", "class")],
            styled: [getComputedStyle(styled).color, getComputedStyle(styled).fontWeight, getComputedStyle(styled).fontStyle],
            icon: document.querySelector("#check svg")?.namespaceURI + " " + document.querySelector("#check svg")?.getBoundingClientRect().width,
          };
        });
      let got = await attrs();
      ok(got.seen === "attach 0", `{@attach} gives the element to its function (got ${got.seen})`);
      ok(JSON.stringify(got.spread) === '["attached","true","true"]', `an attachment and true values in a spread (got ${JSON.stringify(got.spread)})`);
      ok(JSON.stringify(got.values) === '["true","false",null,null]', `true and false as attribute text, an empty class left out (got ${JSON.stringify(got.values)})`);
      ok(got.icon === "http://www.w3.org/2000/svg 20", `a component of SVG markup alone draws SVG (got ${got.icon})`);
      await page.click("#extras-inc");
      ok(await waitText(page, "#extras-inc", "n 1"), "the counter beside the attachments counts");
      got = await attrs();
      ok(got.seen === "attach 0,cleanup,attach 1", `the attachment runs again after its cleanup (got ${got.seen})`);
      ok(JSON.stringify(got.styled) === '["rgb(1, 2, 3)","700","normal"]', `a style: directive holds over a new style attribute (got ${got.styled})`);
      await page.click("#pick");
      await page.click("#pick");
      ok(await waitText(page, "#pick", "picked 2: p0 p1"), "a SvelteSet from svelte/reactivity updates what reads it");
      await page.evaluate(() => window.dispatchEvent(new Event("extras-ping")));
      ok(await waitText(page, "#pinged", "pinged 1"), "createSubscriber's update runs what reads it again");
      const group = () => page.$$eval("#group input", (els) => els.map((e) => (e.checked ? 1 : 0)).join(""));
      ok((await group()) === "0110", `bind:group written before value checks the inputs its state names (got ${await group()})`);
      await page.click("#group input[value=figs]");
      await page.click("#group input[value=s]");
      ok(await waitText(page, "#group", "s nuts figs"), "a click on a grouped input writes the state back");
      await page.click("#group input[value=nuts]");
      ok(await waitText(page, "#group", "s figs"), "unchecking a grouped checkbox takes its value out");
      await page.click("#group input[value=nuts]");
      ok(await waitText(page, "#group", "s nuts figs"), "a checkbox group lists its values in the inputs' order, not the clicks'");
    },
    errors: [/effect failed on purpose/],
  },
  {
    name: "router-app",
    async check(page, ok, requests) {
      ok(await waitText(page, "#home", "Hello Ada, 36"), "react-query resolves the zod-checked data");
      ok((await textOf(page, "#invalid")) === "invalid: 2 issues", "zod reports the invalid object");
      await page.click("#to-about");
      ok((await textOf(page, "#about")) === "About page", "react-router navigates");
      const dev = requests.filter((u) => /react(-dom)?\.development/.test(u));
      ok(dev.length === 0, `no development build of React is loaded${dev.length ? ": " + dev.join(", ") : ""}`);
    },
  },
  {
    name: "three-addons",
    async check(page, ok) {
      const out = await textOf(page, "#out");
      ok(out === "three r182 length 3 vertices 24 children 1 target 0", `three.js and its addons run (got ${out})`);
    },
  },
  {
    name: "packages",
    async check(page, ok) {
      ok((await textOf(page, "#zustand")) === "zustand 2", "zustand/vanilla store updates");
      ok((await textOf(page, "#nanoid")) === "nanoid 21", "nanoid makes an id");
      ok((await textOf(page, "#uuid")) === "uuid true", "uuid makes a valid v4 id");
      ok((await textOf(page, "#axios")) === "axios hello from axios", "axios fetches public/data.json");
    },
  },
  {
    name: "lit-ts",
    async check(page, ok) {
      const text = await page
        .waitForFunction(() => document.querySelector("my-greeting")?.shadowRoot?.querySelector("#text")?.textContent, null, {
          timeout: 10000,
        })
        .then((h) => h.jsonValue())
        .catch(() => null);
      ok(text === "Hello, Lit! clicks 0", `the decorated element renders its attribute (got ${text})`);
      await page.evaluate(() => document.querySelector("my-greeting").shadowRoot.querySelector("#bump").click());
      const after = await page
        .waitForFunction(
          () => document.querySelector("my-greeting").shadowRoot.querySelector("#text").textContent.includes("clicks 1"),
          null,
          { timeout: 5000 },
        )
        .then(() => true)
        .catch(() => false);
      ok(after, "a @state change re-renders");
      ok(await page.evaluate(() => window.__logged === 1), "the method decorator wraps the method");
    },
  },
  {
    // Source maps on, a font and a tiny image named only from a stylesheet.
    name: "maps-assets",
    args: ["--verify"],
    setup(dir) {
      const fonts = path.join(dir, "src", "styles", "fonts");
      const img = path.join(dir, "src", "styles", "img");
      fs.mkdirSync(fonts, { recursive: true });
      fs.mkdirSync(img, { recursive: true });
      // A TrueType font Chromium accepts: the icon font the browser driver ships.
      const driver = path.join(args.corpus, "node_modules", "playwright-core", "lib");
      const font = fs
        .readdirSync(driver, { recursive: true })
        .map(String)
        .find((f) => /codicon[^/]*\.ttf$/.test(f));
      if (!font) throw new Error(`no TrueType font under ${driver}`);
      fs.copyFileSync(path.join(driver, font), path.join(fonts, "pixel.ttf"));
      // 1x1 PNG, far below the inline limit.
      const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+A8AAQUBAScY42YAAAAASUVORK5CYII=";
      fs.writeFileSync(path.join(img, "dot.png"), Buffer.from(png, "base64"));
    },
    async check(page, ok, requests) {
      ok((await textOf(page, "#app h1")) === "Maps and assets", "the page renders");
      const font = await page.evaluate(async () => {
        const faces = await document.fonts.load('16px "Pixel"');
        return faces.length === 1 && document.fonts.check('16px "Pixel"');
      });
      ok(font, "the font the stylesheet names loads");
      const dot = await page
        .waitForFunction(() => performance.getEntriesByType("resource").some((e) => e.name.endsWith("/dot.png")), null, {
          timeout: 10000,
        })
        .then(() => true)
        .catch(() => false);
      ok(dot && requests.some((u) => u.endsWith("/dot.png")), "the stylesheet's image is fetched");

      // The stack of an error thrown in fail.ts, taken back through the map
      // the module names, points at the throw in the TypeScript source.
      const cdp = await page.context().newCDPSession(page);
      const mapped = new Map();
      cdp.on("Debugger.scriptParsed", (e) => mapped.set(new URL(e.url, "http://x").pathname, e.sourceMapURL));
      await cdp.send("Debugger.enable");
      const stack = await page.evaluate(() => {
        try {
          window.__fail({ code: 7 });
        } catch (e) {
          return e.stack;
        }
        return "";
      });
      const frame = /\((http:[^)]*?\/src\/fail\.[0-9a-f]+\.js):(\d+):(\d+)\)/.exec(stack);
      ok(frame, `the stack names the emitted module of fail.ts (${stack.split("\n")[1] ?? stack})`);
      if (!frame) return;
      const [, url, line, column] = frame;
      const script = new URL(url).pathname;
      ok(mapped.get(script) === path.basename(script) + ".map", `Chromium reads the map reference (${mapped.get(script)})`);
      const map = await page.evaluate((u) => fetch(u).then((r) => r.json()), url + ".map");
      const original = originalPosition(map, Number(line) - 1, Number(column) - 1);
      const source = fs.readFileSync(path.join(fixtures, "maps-assets", "src", "fail.ts"), "utf8").split("\n");
      const want = source.findIndex((l) => l.includes("throw new Error"));
      ok(
        original && map.sources[original.source].endsWith("fail.ts") && original.line === want,
        `the frame maps to fail.ts line ${want + 1} (got ${original ? original.line + 1 + ":" + (original.column + 1) : "nothing"})`,
      );
      await cdp.detach();
    },
  },
  {
    name: "lit-standard",
    async check(page, ok) {
      const shadowText = () => document.querySelector("std-counter")?.shadowRoot?.querySelector("#text")?.textContent;
      const text = await page
        .waitForFunction(shadowText, null, { timeout: 10000 })
        .then((h) => h.jsonValue())
        .catch(() => null);
      ok(text === "Taps: 0 (plain)", `@property accessor reads the attribute (got ${text})`);
      await page.evaluate(() => document.querySelector("std-counter").shadowRoot.querySelector("#bump").click());
      const after = await page
        .waitForFunction(() => document.querySelector("std-counter").shadowRoot.querySelector("#text").textContent.includes(": 1"), null, {
          timeout: 5000,
        })
        .then(() => true)
        .catch(() => false);
      ok(after, "a @state accessor change re-renders");
      const seen = await page.evaluate(() => [window.__calls, window.__instances, document.querySelector("std-counter").text?.id]);
      ok(JSON.stringify(seen) === JSON.stringify([1, 1, "text"]), `method decorator, addInitializer and @query work (got ${JSON.stringify(seen)})`);
      const color = await page
        .evaluate(() => getComputedStyle(document.querySelector("std-counter").shadowRoot.querySelector("p")).color)
        .catch(() => null);
      ok(color === "rgb(4, 5, 6)", `static styles apply (got ${color})`);
    },
  },
  {
    // Legacy decorators as component frameworks use them: class, property,
    // method and constructor parameter decorators, with emitDecoratorMetadata set.
    name: "angular-style",
    async check(page, ok) {
      ok(
        await waitText(page, "app-root #text", "Hello, Ng! clicks 0 (service 0)"),
        `the component renders its input and injected values (got ${await textOf(page, "app-root #text")})`,
      );
      await page.click("app-root");
      await page.click("app-root");
      ok(
        await waitText(page, "app-root #text", "clicks 2 (service 2)"),
        `the host listener calls the injected service (got ${await textOf(page, "app-root #text")})`,
      );
    },
  },
];

// The original position of a generated one (0-based) by a version-3 map: the
// last segment of the line at or before the column.
function originalPosition(map, line, column) {
  const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const state = [0, 0, 0, 0, 0];
  const lines = map.mappings.split(";");
  let found = null;
  for (let l = 0; l < lines.length && l <= line; ++l) {
    state[0] = 0;
    for (const seg of lines[l] ? lines[l].split(",") : []) {
      const fields = [];
      let value = 0;
      let shift = 0;
      for (const c of seg) {
        const d = digits.indexOf(c);
        value |= (d & 31) << shift;
        shift += 5;
        if (!(d & 32)) {
          fields.push(value & 1 ? -(value >> 1) : value >> 1);
          value = 0;
          shift = 0;
        }
      }
      for (let i = 0; i < fields.length; ++i) state[i] += fields[i];
      if (l === line && fields.length >= 4 && state[0] <= column)
        found = { source: state[1], line: state[2], column: state[3] };
    }
  }
  return found;
}

const failures = [];
fs.mkdirSync(args.work, { recursive: true });
let browser;
try {
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-starters-" });
  const { context } = browser;
  for (const app of apps) {
    if (only && !only.includes(app.name)) continue;
    const ok = (cond, what) => {
      if (!cond) failures.push(`${app.name}: ${what}`);
      console.log(`${cond ? "ok  " : "FAIL"} ${app.name}: ${what}`);
    };
    const dir = path.join(args.work, app.name);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.cpSync(path.join(fixtures, app.name), dir, { recursive: true });
    linkPackages(args.corpus, dir);
    if (app.setup) app.setup(dir);
    const build = spawnSync(args.vornel, ["build", ...(app.args ?? [])], { cwd: dir, encoding: "utf8", env: quietEnv() });
    ok(build.status === 0, `vornel build exits 0 (got ${build.status}: ${(build.stderr || "").trim().slice(-2000)})`);
    // No configuration file: the default output directory.
    const out = path.join(dir, ".vornel");
    if (build.status !== 0) continue;
    ok(fs.existsSync(path.join(out, "index.html")), "the output has an index.html");
    if (!fs.existsSync(path.join(out, "index.html"))) continue;

    const server = await serveStatic(out);
    const page = await context.newPage();
    const errors = pageErrors(page);
    const requests = [];
    page.on("request", (req) => requests.push(new URL(req.url()).pathname));
    try {
      await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "load" });
      await app.check(page, ok, requests);
      // Errors the app throws on purpose are seen once each; nothing else is logged.
      for (const want of app.errors ?? [])
        ok(errors.filter((e) => want.test(e)).length === 1, `the error ${want} is thrown once (got ${errors.join(" | ")})`);
      const others = errors.filter((e) => !(app.errors ?? []).some((want) => want.test(e)));
      ok(others.length === 0, `no console error or failed request${others.length ? ": " + others.join(" | ") : ""}`);
    } catch (err) {
      ok(false, `the checks ran (${err})`);
    } finally {
      await page.close();
      server.close();
    }
  }
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
}

finish(failures, "all starter checks passed");
