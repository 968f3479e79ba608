// Browser targets and stylesheet maps in a production build: the same small
// project with an old browser list (in .browserslistrc, then in package.json)
// and without one. The old list gives prefixed, de-nested CSS with the same
// bytes from either file; no list keeps the nesting. The first build is served
// on 127.0.0.1 and checked in headless Chromium: the lowered rules apply, and
// the browser reads the stylesheet's source map, which names the original file.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { checks, finish, launchBrowser, parseArgs, quietEnv, reportThrown, serveStatic } from "./support.mjs";

const args = parseArgs(["vornel", "corpus", "work"]);
const { failures, check } = checks("targets: ");

const appCss = `.card {
  padding: 4px;
  user-select: none;
  & .title { color: rgb(200, 0, 0); }
  &:hover .title { color: rgb(0, 0, 200); }
  @media (min-width: 10px) {
    & .note { margin-left: 7px; }
  }
}
`;

function makeProject(name, extra) {
  const dir = path.join(args.work, "targets", name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, "src"), { recursive: true });
  const files = {
    "index.html":
      '<!DOCTYPE html>\n<html><head><meta charset="UTF-8"><title>Targets</title></head><body>\n' +
      '<div class="card"><h1 class="title">Title</h1><p class="note">Note</p></div>\n' +
      '<script type="module" src="/src/main.js"></script>\n</body></html>\n',
    "vornel.json": JSON.stringify({ entry: ["src/main.js"], out_dir: "dist", source_maps: true, html_entry: "index.html" }),
    "src/main.js": 'import "./app.css";\ndocument.body.dataset.ready = "1";\n',
    "src/app.css": appCss,
    ...extra,
  };
  for (const [rel, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, rel), text);
  return dir;
}

function build(dir) {
  const r = spawnSync(args.vornel, ["build"], { cwd: dir, encoding: "utf8", env: quietEnv("error") });
  check(r.status === 0, `vornel build in ${path.basename(dir)} exits 0 (got ${r.status}: ${(r.stderr ?? "").trim()})`);
  const out = path.join(dir, "dist");
  const files = fs.existsSync(out)
    ? fs.readdirSync(out, { recursive: true }).map((f) => path.join(out, f)).filter((f) => fs.statSync(f).isFile())
    : [];
  const sheet = files.find((f) => f.endsWith(".css"));
  return { out, sheet, text: sheet ? fs.readFileSync(sheet, "utf8") : "" };
}

const withoutMapLine = (t) => t.replace(/\n\/\*# sourceMappingURL=[^\n]*\*\/\n$/, "");

const old = build(makeProject("rc", { ".browserslistrc": "# old browsers\nchrome 90\nsafari 13\n" }));
const css = withoutMapLine(old.text);
check(!css.includes("&"), `nesting is lowered for the old list (got ${css})`);
check(css.includes(".card .title{") && css.includes(".card:hover .title{"), "nested rules become plain selectors");
check(/@media \(min-width:10px\)\{\.card \.note\{/.test(css), "a nested @media holds the plain rule");
check(css.includes("-webkit-user-select:none;user-select:none"), "user-select gets its prefix before the standard form");
const mapLine = old.text.match(/\n\/\*# sourceMappingURL=([^ ]+) \*\/\n$/);
check(mapLine !== null, "the stylesheet names its map in its last line");
const mapFile = mapLine ? path.join(path.dirname(old.sheet), mapLine[1]) : "";
const map = mapFile && fs.existsSync(mapFile) ? JSON.parse(fs.readFileSync(mapFile, "utf8")) : null;
check(map !== null, "the named map is written next to the stylesheet");
check(map && map.sources?.[0] === "app.css" && map.sourcesContent?.[0] === appCss, "the map names the original file and holds its text");
check(map && map.mappings.split(",").length >= 8, `the map has a segment per printed item (got ${map?.mappings})`);

const pkg = build(makeProject("package", { "package.json": JSON.stringify({ name: "t", browserslist: ["chrome 90", "safari 13"] }) }));
check(withoutMapLine(pkg.text) === css, "package.json's browserslist gives the same stylesheet as .browserslistrc");

const modern = build(makeProject("none", {}));
const plain = withoutMapLine(modern.text);
check(plain.includes("&") && !plain.includes("-webkit-user-select"), `without a browser list nesting stays and nothing is prefixed (got ${plain})`);

let browser;
let server;
try {
  if (!old.sheet) throw new Error("no stylesheet was built");
  server = await serveStatic(old.out);
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-targets-" });
  const context = browser.context;
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  page.on("response", (res) => res.status() >= 400 && errors.push(`${res.status()} for ${new URL(res.url()).pathname}`));
  const cdp = await context.newCDPSession(page);
  const sheets = [];
  cdp.on("CSS.styleSheetAdded", (e) => sheets.push(e.header));
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]", { timeout: 10000 });
  const style = (sel, prop) => page.$eval(sel, (e, p) => getComputedStyle(e)[p], prop);
  check((await style(".card .title", "color")) === "rgb(200, 0, 0)", "the lowered descendant rule colours the title");
  check((await style(".card .note", "marginLeft")) === "7px", "the lowered rule inside @media applies");
  check((await style(".card", "userSelect")) === "none", "user-select applies");
  await page.hover(".card");
  check((await style(".card .title", "color")) === "rgb(0, 0, 200)", "the lowered :hover rule applies on hover");
  const linked = sheets.find((h) => h.sourceURL.endsWith(path.basename(old.sheet)));
  check(linked !== undefined && linked.sourceMapURL.endsWith(mapLine?.[1] ?? "?"), `Chromium reads the stylesheet's map URL (got ${JSON.stringify(linked?.sourceMapURL)})`);
  check(errors.length === 0, `no page error${errors.length ? ": " + errors.join(" | ") : ""}`);
  await page.close();
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  if (server) server.close();
}

finish(failures, "all target checks passed");
