// Runs `vornel dev` on a copy of examples/hello and loads it in headless
// Chromium: rendered text, the stylesheet and the CSS module applied, the
// image loaded, the lazy module after a click, no console error, and every
// request the page makes goes to the dev server on 127.0.0.1.
import fs from "node:fs";
import path from "node:path";
import {
  checks, copyProject, finish, freePort, launchBrowser, linkPackages, parseArgs, startVornel, stop, waitForHttp,
} from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks();

const dir = path.join(args.work, "dev-hello");
fs.mkdirSync(args.work, { recursive: true });
copyProject(path.join(args.source, "examples", "hello"), dir);
linkPackages(args.corpus, dir);

const port = await freePort();
const server = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: dir });

const origin = `http://127.0.0.1:${port}`;
let browser;
try {
  check(await waitForHttp(`${origin}/`, 20000), `vornel dev answers on ${origin}`);
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-dev-" });
  const page = await browser.context.newPage();
  const errors = [];
  const foreign = [];
  // The browser asks for a favicon by itself; the app has none.
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  page.on("console", (msg) => {
    if (msg.type() === "error") errors.push(msg.text());
  });
  page.on("pageerror", (err) => errors.push(String(err)));
  page.on("request", (req) => {
    const u = new URL(req.url());
    if (u.protocol !== "data:" && u.hostname !== "127.0.0.1") foreign.push(req.url());
  });
  page.on("response", (res) => {
    if (res.status() >= 400) errors.push(`${res.status()} for ${new URL(res.url()).pathname}`);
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
} catch (err) {
  failures.push(String(err && err.stack ? err.stack : err));
  console.error(err);
} finally {
  if (browser) await browser.close();
  stop(server);
}

finish(failures, "all dev server checks passed", () => console.error(`\nserver output:\n${server.output}`));
