// Builds the styles fixture (PostCSS configuration with the Tailwind plugin,
// classes found in the page script by the content scan, @apply, right-to-left
// companions on) in production, serves the output on 127.0.0.1 and checks
// computed styles in headless Chromium at two viewport widths, then the
// right-to-left companion under dir="rtl".
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { checks, finish, launchBrowser, pageErrors, parseArgs, quietEnv, reportThrown, serveStatic } from "./support.mjs";

const args = parseArgs(["vornel", "source", "corpus", "work"]);
const { failures, check } = checks("styles: ");

function filesBelow(dir) {
  return fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f)).filter((f) => fs.statSync(f).isFile());
}

const dir = path.join(args.work, "styles");
fs.rmSync(dir, { recursive: true, force: true });
fs.mkdirSync(args.work, { recursive: true });
fs.cpSync(path.join(args.source, "tests", "e2e", "styles"), dir, { recursive: true });
const build = spawnSync(args.vornel, ["build"], { cwd: dir, encoding: "utf8", env: quietEnv("error") });
check(build.status === 0, `vornel build exits 0 (got ${build.status}: ${build.stderr.trim()})`);
const out = path.join(dir, "dist");
const files = fs.existsSync(out) ? filesBelow(out) : [];
const companion = files.find((f) => f.endsWith(".css.rtl"));
check(companion !== undefined, "a right-to-left companion is written next to the stylesheet");
const companionText = companion ? fs.readFileSync(companion, "utf8") : "";
check(/\.side \{\s*margin-inline-start: 12px;/.test(companionText), "the companion holds the flipped rule of the minified stylesheet");
const sheet = files.find((f) => f.endsWith(".css"));
const sheetText = sheet ? fs.readFileSync(sheet, "utf8") : "";
check(!/\.hidden\{/.test(sheetText), "classes no content file uses are left out");

let browser;
let server;
try {
  if (build.status !== 0) throw new Error("build failed");
  server = await serveStatic(out);
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-styles-" });
  const url = `http://127.0.0.1:${server.address().port}/`;
  const page = await browser.context.newPage();
  const errors = pageErrors(page);
  const style = (sel, prop) => page.$eval(sel, (e, p) => getComputedStyle(e)[p], prop);

  for (const [width, containerWidth] of [
    [700, "640px"],
    [1100, "1024px"],
  ]) {
    await page.setViewportSize({ width, height: 800 });
    await page.goto(url, { waitUntil: "load" });
    await page.waitForSelector("#box", { timeout: 10000 });
    check((await style("#wrap", "maxWidth")) === containerWidth, `at ${width}px the container's breakpoint gives max-width ${containerWidth}`);
    check((await style("#wrap", "marginLeft")) === (await style("#wrap", "marginRight")), `at ${width}px mx-auto centres the container`);
  }
  check((await style("#box", "paddingTop")) === "16px", "p-4 gives 16px of padding");
  check((await style("#box", "backgroundColor")) === "rgb(59, 130, 246)", "bg-blue-500 colours the box");
  check((await style("#box", "color")) === "rgb(255, 255, 255)", "text-white colours the text");
  check((await style("#box", "display")) === "flex", "flex makes a flex container");
  check((await style("#box", "alignItems")) === "center", "items-center aligns the items");
  check((await style("#box span", "fontWeight")) === "600", "font-semibold sets the weight");
  check((await style("#action", "paddingLeft")) === "16px", "@apply px-4 pads the button");
  check((await style("#action", "fontWeight")) === "700", "@apply font-bold sets the button's weight");
  check((await style("#action", "borderTopLeftRadius")) === "8px", "@apply rounded-lg rounds the button");

  // Right to left: the companion is not linked; load it as a page would.
  check((await style("#side", "marginLeft")) === "12px", "left to right: margin-left applies");
  check((await style("#side", "marginRight")) === "0px", "left to right: no margin on the right");
  await page.evaluate((text) => {
    document.documentElement.dir = "rtl";
    const el = document.createElement("style");
    el.textContent = text;
    document.head.append(el);
  }, companionText);
  check((await style("#side", "marginRight")) === "12px", 'with dir="rtl" the companion moves the margin to the right');
  // The subset face keeps its unicode-range through the minified stylesheet.
  const ranges = await page.evaluate(() =>
    [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Subset Sans").map((f) => f.unicodeRange),
  );
  check(
    ranges.length === 1 && ranges[0] === "U+0-FF, U+131, U+152-153, U+2000-206F",
    `the subset @font-face keeps its unicode-range (got ${JSON.stringify(ranges)})`,
  );
  check(/unicode-range:U\+0000-00FF,U\+0131,U\+0152-0153,U\+2000-206F[;}]/.test(sheetText), "the minified stylesheet writes the ranges without spaces");
  const latin = await page.evaluate(() => document.fonts.load('16px "Subset Sans"', "A").then((l) => l.length, () => -1));
  const cyrillic = await page.evaluate(() => document.fonts.load('16px "Subset Sans"', "\u0416").then((l) => l.length, () => -1));
  check(latin === 1 && cyrillic === 0, `the face is used for Latin text only (Latin ${latin}, Cyrillic ${cyrillic})`);
  check(errors.length === 0, `no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
  await page.close();
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  if (server) server.close();
}

finish(failures, "all style checks passed");
