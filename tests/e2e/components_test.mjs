// Builds the component fixture (a Vue component on the vue package's
// runtime, a Svelte component, an MDX page and an Astro page, all imported
// from one entry), serves the output on 127.0.0.1 and checks in headless
// Chromium that each renders, that the Vue click handler updates the page,
// that scoped styles reach their component only, and that nothing was
// logged as an error.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { checks, finish, launchBrowser, linkPackages, pageErrors, parseArgs, quietEnv, reportThrown, serveStatic } from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks();

const app = path.join(args.work, "components");
fs.rmSync(app, { recursive: true, force: true });
fs.mkdirSync(args.work, { recursive: true });
fs.cpSync(path.join(args.source, "tests", "e2e", "fixtures", "components"), app, { recursive: true });
linkPackages(args.corpus, app);

const build = spawnSync(args.vornel, ["build"], { cwd: app, encoding: "utf8", env: quietEnv() });
check(build.status === 0, `vornel build exits 0 (got ${build.status}: ${build.stderr.trim()} ${build.stdout.trim()})`);

let browser;
let server;
try {
  if (build.status === 0) {
    browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-components-" });
    server = await serveStatic(path.join(app, "dist"));
    const page = await browser.context.newPage();
    const errors = pageErrors(page);
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "load" });
    const text = (sel) =>
      page.waitForSelector(sel, { timeout: 10000 }).then((e) => e.textContent()).catch(() => null);
    const style = (sel, prop) => page.$eval(sel, (e, p) => getComputedStyle(e)[p], prop).catch(() => null);

    const label = await text("#vue-label");
    check(/^Count:\s*0$/.test(label ?? ""), `the Vue component renders (got ${label})`);
    await page.click("#vue-inc").catch((e) => errors.push(String(e)));
    const after = await page
      .waitForFunction(() => /1$/.test(document.querySelector("#vue-label")?.textContent ?? ""), null, { timeout: 5000 })
      .then(() => true)
      .catch(() => false);
    check(after, "the Vue click handler updates the page");
    const greeting = await text("#vue-greeting");
    check(greeting === "Hi from a template-only component", `a child used only by the template renders (got ${greeting})`);
    check((await style("#vue-label", "color")) === "rgb(200, 0, 0)", "the Vue scoped style applies inside the component");
    const outside = await style("#outside", "color");
    check(outside !== "rgb(200, 0, 0)", `the Vue scoped style stays out of the page (got ${outside})`);

    const svelte = await text("#svelte-text");
    check(svelte === "Hello from svelte", `the Svelte component renders (got ${svelte})`);
    check((await style("#svelte-text", "fontWeight")) === "700", "the Svelte scoped style applies");

    const heading = await text("#mdx h1");
    check(heading === "MDX heading", `the MDX page renders its heading (got ${heading})`);
    const bold = await text("#mdx strong");
    check(bold === "bold", `the MDX page renders inline Markdown (got ${bold})`);
    check((await text("#mdx-title")) === "MDX page", "the MDX frontmatter export is read");

    const astro = await text("#astro-page h2");
    check(astro === "Astro page", `the Astro page renders (got ${astro})`);
    const price = await text("#astro-page p");
    check(price === "Price: ${5} and `ticks`", `the Astro template text is kept as written (got ${price})`);
    check((await style("#astro-page h2", "color")) === "rgb(0, 0, 200)", "the Astro page style applies");

    check(errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
  }
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  if (server) server.close();
}

finish(failures, "all component checks passed");
