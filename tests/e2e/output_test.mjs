// One small project per behaviour of the production output, each built with
// `vornel build --verify`, served on 127.0.0.1 and checked in headless
// Chromium by the text, computed style or request that shows it works; the
// builds that must stop are checked for their message. The edge bundles are
// called in node's fetch runtime.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { checks, finish, launchBrowser, parseArgs, quietEnv, reportThrown } from "./support.mjs";

const args = parseArgs(["vornel", "corpus", "work"]);
const { failures, check } = checks();
fs.mkdirSync(args.work, { recursive: true });

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>';
const page = (body, head = "") =>
  `<!doctype html><html><head><meta charset="utf-8">${head}</head><body>${body}` +
  `<script type="module" src="/src/main.js"></script></body></html>\n`;
const set = 'const set = (id, v) => { document.getElementById(id).textContent = String(v); };\n';

// Writes the project, links the corpus packages when asked, builds it.
function project(name, files, { packages = false, extra = [] } = {}) {
  const dir = path.join(args.work, name);
  fs.rmSync(dir, { recursive: true, force: true });
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), content);
  }
  if (packages) fs.symlinkSync(path.join(args.corpus, "node_modules"), path.join(dir, "node_modules"), "dir");
  const r = spawnSync(args.vornel, ["build", "--verify", "-o", "dist", ...extra], { cwd: dir, encoding: "utf8", env: quietEnv("warn") });
  return { dir, dist: path.join(dir, "dist"), status: r.status, log: `${r.stdout}\n${r.stderr}` };
}

// The output over HTTP; a path without an extension gets the page, as a host
// of a single-page app answers.
function serve(dir) {
  const mime = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
    ".png": "image/png", ".woff2": "font/woff2", ".json": "application/json" };
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (rel.endsWith("/")) rel += "index.html";
    let file = path.join(dir, path.normalize(rel));
    if (!fs.existsSync(file) && !path.extname(rel)) file = path.join(dir, "index.html");
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(rel === "/favicon.ico" ? 204 : 404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": mime[path.extname(file).toLowerCase()] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function built(p, what) {
  check(p.status === 0, `${what}: vornel build --verify exits 0${p.status === 0 ? "" : ` (got ${p.status}: ${p.log.trim()})`}`);
  return p.status === 0;
}

let browser;
// Opens the output's page; `visit` checks it. Console errors, page errors and
// failed requests fail the page.
async function inBrowser(p, what, visit, { url = "/" } = {}) {
  if (!built(p, what)) return;
  const server = await serve(fs.realpathSync(p.dist));
  const tab = await browser.context.newPage();
  const errors = [];
  tab.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  tab.on("pageerror", (e) => errors.push(String(e)));
  tab.on("response", (r) => r.status() >= 400 && errors.push(`${r.status()} for ${new URL(r.url()).pathname}`));
  const origin = `http://127.0.0.1:${server.address().port}`;
  try {
    await tab.goto(origin + url, { waitUntil: "load" });
    const text = (sel) => tab.waitForSelector(sel, { timeout: 8000 }).then((e) => e.textContent()).catch(() => null);
    const style = (sel, prop) => tab.$eval(sel, (e, p) => getComputedStyle(e)[p], prop).catch(() => null);
    const until = (fn, arg) => tab.waitForFunction(fn, arg, { timeout: 8000 }).then(() => true).catch(() => false);
    await visit({ tab, text, style, until, origin });
  } catch (err) {
    errors.push(String(err));
  } finally {
    check(errors.length === 0, `${what}: no error in the page${errors.length ? ": " + errors.join(" | ") : ""}`);
    await tab.close();
    server.close();
  }
}

const failed = (p, what, texts) => {
  const ok = p.status !== 0 && p.status !== null && texts.every((t) => p.log.includes(t));
  check(ok, `${what}: the build stops with ${JSON.stringify(texts)} (got ${p.status}: ${p.log.trim()})`);
  console.log(`     ${p.log.trim().split("\n").filter((l) => texts.some((t) => l.includes(t)))[0] ?? ""}`);
};

try {
  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-output-" });

  // Kinds in any letter case, .mts and .mjs.
  await inBrowser(
    project("kinds", {
      "index.html": page('<img id="img"><img id="logo"><p id="n"></p><p id="clip"></p>'),
      "src/IMG_1.PNG": PNG,
      "src/Logo.SVG": SVG,
      "src/clip.MP3": Buffer.from("ID3\x03\x00\x00\x00\x00\x00\x00fake-audio"),
      "src/util.mts": "export const n: number = 41 + 1;\n",
      "src/extra.mjs": 'export const m = "mjs";\n',
      "src/main.js":
        'import img from "./IMG_1.PNG";\nimport logo from "./Logo.SVG";\nimport clip from "./clip.MP3";\n' +
        'import { n } from "./util.mts";\nimport { m } from "./extra.mjs";\n' + set +
        'document.getElementById("img").src = img;\ndocument.getElementById("logo").src = logo;\n' +
        'set("n", n + m);\nset("clip", clip);\n',
    }),
    "upper-case extensions",
    async ({ tab, text, until, origin }) => {
      check((await text("#n")) === "42mjs", ".mts and .mjs modules run");
      check(await until(() => document.getElementById("img").naturalWidth === 1), "IMG_1.PNG is an image");
      check(await until(() => document.getElementById("logo").naturalWidth === 4), "Logo.SVG is an image");
      const clip = await text("#clip");
      const answer = clip && (await tab.evaluate((u) => fetch(u).then((r) => r.status), new URL(clip, origin).href));
      check(answer === 200, `clip.MP3 is an asset with a URL that answers (got ${clip}: ${answer})`);
    },
  );

  // Files of no kind: a clear stop, or ?raw / ?url.
  for (const [file, texts] of [
    ["theme.scss", ["No loader for 'src/theme.scss' (imported by src/main.js)", "Sass stylesheets are not supported"]],
    ["theme.less", ["No loader for 'src/theme.less' (imported by src/main.js)", "Less stylesheets are not supported"]],
    ["notes.txt", ["No loader for 'src/notes.txt' (imported by src/main.js)", "?raw"]],
  ]) {
    const p = project("noloader", { "index.html": page(""), [`src/${file}`]: "a { b: c }\n", "src/main.js": `import "./${file}";\n` });
    failed(p, `an import of ${file}`, texts);
    check(!fs.existsSync(path.join(p.dist, "index.html")), `an import of ${file}: no output is left as if complete`);
  }
  // Inline module scripts stay as written: imports that only a build makes
  // stop it; public files, full URLs and names of an import map are fine.
  {
    const inline = (code) => `<script type="module">\n${code}\n</script>`;
    for (const [what, code] of [
      ["a project module", 'import { x } from "/src/dep.js";'],
      ["a module next to the page", 'import "./src/dep.js";'],
      ["a package", 'import("lodash-es").then(() => {});'],
    ]) {
      const p = project("inlinescript", {
        "index.html": page('<p id="i1"></p>', inline(code)),
        "src/dep.js": "export const x = 1;\n",
        "src/main.js": "",
      });
      failed(p, `an inline module script that imports ${what}`,
        [`index.html:2: an inline module script imports "${/"([^"]+)"/.exec(code)[1]}"`, "inline scripts are not built"]);
      check(!fs.existsSync(path.join(p.dist, "index.html")), `an inline script importing ${what}: no output is left`);
    }
    await inBrowser(
      project("inlinepublic", {
        "index.html": page('<p id="i1"></p>',
          '<script type="importmap">{"imports":{"tiny":"/tiny.js"}}</script>' +
          inline('import { v } from "/lib.js";\nimport t from "tiny";\n' +
                 'document.getElementById("i1").textContent = v + t;')),
        "public/lib.js": 'export const v = "lib";\n',
        "public/tiny.js": 'export default "+tiny";\n',
        "src/main.js": "",
      }),
      "inline script with public imports",
      async ({ text }) => check((await text("#i1")) === "lib+tiny", "an inline script imports a public file and a mapped name"),
    );
  }

  // Files only the page names (an image, an icon) are in the output where its URLs point.
  await inBrowser(
    project("pagefiles", {
      "index.html": page('<img id="p1" src="/src/img/pic.png"><img id="p2" srcset="./src/img/pic.png 1x">',
        '<link rel="icon" href="/src/img/icon.svg">'),
      "src/img/pic.png": PNG,
      "src/img/icon.svg": SVG,
      "src/main.js": "",
    }),
    "files the page names",
    async ({ tab, origin }) => {
      const widths = await tab.$$eval("img", (es) => es.map((e) => e.naturalWidth));
      check(JSON.stringify(widths) === "[1,1]", `the page's images load (naturalWidth ${JSON.stringify(widths)})`);
      const icon = await tab.evaluate((u) => fetch(u).then((r) => r.status), origin + "/src/img/icon.svg");
      check(icon === 200, `the page's icon is there (status ${icon})`);
    },
  );

  // A site of several pages: each page the project names or links to is
  // built where it stands, loads its own scripts and styles and nobody
  // else's, and finds the files its markup and inline styles name.
  {
    const p = project("pages", {
      "vornel.json": JSON.stringify({ entry: ["src/main.js", "extra.html"] }),
      "index.html": page('<p id="home"></p><div id="dot"></div><a href="/about.html">about</a> <a href="./pages/x/">x</a>',
        '<style>#dot { width: 1px; height: 1px; background: url(/src/img/dot.png) }</style>'),
      "about.html": '<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/src/about.css"></head>' +
        '<body><p id="about"></p><img id="pic" src="./src/img/pic.png"><a href="/">home</a>' +
        '<script type="module" src="/src/about.js"></script></body></html>\n',
      "pages/x/index.html": '<!doctype html><html><head><meta charset="utf-8"></head><body><p id="x"></p>' +
        '<div id="hero" style="width: 1px; height: 1px; background: url(./hero.png)"></div>' +
        '<script type="module" src="./x.js"></script></body></html>\n',
      "pages/x/hero.png": PNG,
      "pages/x/x.js": 'import { shared } from "../../src/shared.js";\nimport "./x.css";\n' +
        'document.getElementById("x").textContent = "x " + shared;\n',
      "pages/x/x.css": "#x { color: rgb(3, 3, 3); }\n",
      "extra.html": '<!doctype html><html><head><meta charset="utf-8"></head><body><p id="extra"></p>' +
        '<script type="module">document.getElementById("extra").textContent = "extra";</script></body></html>\n',
      "src/img/dot.png": PNG,
      "src/img/pic.png": PNG,
      "src/shared.js": 'export const shared = "shared";\n',
      "src/home.css": "#home { color: rgb(1, 1, 1); }\n",
      "src/about.css": "#about { color: rgb(2, 2, 2); }\n",
      "src/main.js": 'import "./home.css";\nimport { shared } from "./shared.js";\n' + set + 'set("home", "home " + shared);\n',
      "src/about.js": 'import { shared } from "./shared.js";\n' + set + 'set("about", "about " + shared);\n',
    });
    const loaded = (tab) => tab.evaluate(() => [...document.querySelectorAll("script[src], link[href]")].map((e) => e.src || e.href).join(" "));
    await inBrowser(p, "the entry page of several", async ({ tab, text, style }) => {
      check((await text("#home")) === "home shared", "index.html runs its own script");
      check((await style("#home", "color")) === "rgb(1, 1, 1)", "index.html is styled by the CSS its script imports");
      const urls = await loaded(tab);
      check(!/about|x\.|pages/.test(urls), `index.html loads nothing of the other pages (${urls})`);
    });
    await inBrowser(p, "a page beside index.html", async ({ tab, text, style, until }) => {
      check((await text("#about")) === "about shared", "about.html runs its script");
      check((await style("#about", "color")) === "rgb(2, 2, 2)", "about.html links its stylesheet");
      check(await until(() => document.getElementById("pic").naturalWidth === 1), "about.html's image loads");
      check(!/main\.|home\./.test(await loaded(tab)), "about.html loads nothing of index.html");
    }, { url: "/about.html" });
    await inBrowser(p, "a page in a folder", async ({ text, style }) => {
      check((await text("#x")) === "x shared", "pages/x/ runs its relative script");
      check((await style("#x", "color")) === "rgb(3, 3, 3)", "pages/x/ is styled by the CSS its script imports");
    }, { url: "/pages/x/" });
    await inBrowser(p, "a page named in entry", async ({ text }) => {
      check((await text("#extra")) === "extra", "extra.html, which no page links to, is built");
    }, { url: "/extra.html" });
  }

  await inBrowser(
    project("rawurl", {
      "index.html": page('<p id="raw"></p><p id="url"></p>'),
      "src/notes.txt": "hello notes\n",
      "src/main.js":
        'import notes from "./notes.txt?raw";\nimport notesUrl from "./notes.txt?url";\n' + set +
        'set("raw", notes.trim());\nfetch(notesUrl).then((r) => r.text()).then((t) => set("url", t.trim()));\n',
    }),
    "?raw and ?url of a text file",
    async ({ text, until }) => {
      check((await text("#raw")) === "hello notes", "?raw gives the text");
      check(await until(() => document.getElementById("url").textContent === "hello notes"), "?url gives a URL of the file");
    },
  );

  // File names that mean something in a URL ("#", "%", "?" and white space)
  // name their files in every import, url() and asset URL of the output.
  await inBrowser(
    project("urlnames", {
      "index.html": page('<p id="n1"></p><p id="n2"></p><p id="n3"></p><p id="n4"></p><img id="i1"><div id="b1">b</div>',
        '<link rel="stylesheet" href="/src/50% off.css">'),
      "src/a#b.js": 'export const a = "hash";\n',
      "src/100%.js": 'export const p = "percent";\n',
      "src/two words.js": 'export const w = "space";\n',
      "src/late #1.js": 'export default "late";\n',
      "src/img/50% off.png": PNG,
      "src/50% off.css": '#b1 { background-image: url("./img/50% off.png"); }\n',
      "vornel.json": JSON.stringify({ build: { assets_inline_limit: 0 } }),
      "src/main.js":
        'import { a } from "./a#b.js";\nimport { p } from "./100%.js";\nimport { w } from "./two words.js";\n' +
        'import pic from "./img/50% off.png";\n' + set +
        'set("n1", a);\nset("n2", p);\nset("n3", w);\ndocument.getElementById("i1").src = pic;\n' +
        'import("./late #1.js").then((m) => set("n4", m.default));\n',
    }),
    "file names with URL characters",
    async ({ tab, text, until }) => {
      const got = [await text("#n1"), await text("#n2"), await text("#n3"), await text("#n4")];
      check(JSON.stringify(got) === '["hash","percent","space","late"]', `the modules load (got ${JSON.stringify(got)})`);
      check(await until(() => document.getElementById("i1").naturalWidth === 1), "an image named with a % loads");
      const bg = await tab.$eval("#b1", (e) => /url\("(.*)"\)/.exec(getComputedStyle(e).backgroundImage)?.[1] ?? "");
      const status = bg && (await tab.evaluate((u) => fetch(u).then((r) => r.status), bg));
      check(status === 200, `a url() value names its file (got ${bg}: ${status})`);
    },
  );

  // A worker started without options is a classic worker: one whose script
  // imports modules runs as a module worker; one without imports stays
  // classic (importScripts works there only).
  await inBrowser(
    project("workers", {
      "index.html": page('<p id="w1"></p><p id="w2"></p><p id="w3"></p><p id="w4"></p>'),
      "public/lib.js": 'self.LIB = "lib";\n',
      "src/math.js": "export const twice = (n) => n * 2;\n",
      "src/imports.js": 'import { twice } from "./math.js";\nself.onmessage = (e) => self.postMessage(twice(e.data));\n',
      "src/classic.js": 'importScripts("/lib.js");\nself.onmessage = (e) => self.postMessage(self.LIB + e.data);\n',
      "src/shared.js":
        'import { twice } from "./math.js";\n' +
        "self.onconnect = (e) => { e.ports[0].onmessage = (m) => e.ports[0].postMessage(twice(m.data)); };\n",
      "src/main.js":
        set +
        'const w1 = new Worker(new URL("./imports.js", import.meta.url));\nw1.onmessage = (e) => set("w1", e.data);\n' +
        'w1.onerror = (e) => set("w1", "error " + e.message);\nw1.postMessage(21);\n' +
        'const w2 = new Worker(new URL("./classic.js", import.meta.url));\nw2.onmessage = (e) => set("w2", e.data);\n' +
        'w2.onerror = (e) => set("w2", "error " + e.message);\nw2.postMessage(1);\n' +
        'const w3 = new SharedWorker(new URL("./shared.js", import.meta.url));\n' +
        'w3.port.onmessage = (e) => set("w3", e.data);\nw3.port.postMessage(4);\n' +
        'import url from "./imports.js?worker&url";\nconst w4 = new Worker(url, { type: "module" });\n' +
        'w4.onmessage = (e) => set("w4", typeof url + e.data);\nw4.onerror = (e) => set("w4", "error " + e.message);\n' +
        'w4.postMessage(2);\n',
    }),
    "workers started without options",
    async ({ until, text }) => {
      const done = await until(() => ["w1", "w2", "w3", "w4"].every((id) => document.getElementById(id).textContent));
      const got = [await text("#w1"), await text("#w2"), await text("#w3"), await text("#w4")];
      check(done && JSON.stringify(got) === '["42","lib1","8","string4"]',
        `a worker that imports modules, a classic one, a shared one and one started from its ?worker&url URL answer (got ${JSON.stringify(got)})`);
    },
  );

  // Replacements in code only.
  await inBrowser(
    project("passes", {
      "index.html": page('<p id="s1"></p><p id="s2"></p><p id="s3"></p><p id="s4"></p><p id="s5"></p><p id="s6"></p>'),
      "vornel.json": JSON.stringify({ define: { API_URL: '"https://api.example"' } }),
      "src/main.js":
        set +
        'set("s1", "Set import.meta.env.MODE first");\nset("s2", "API_URL/v1");\n' +
        "set(\"s3\", `mode ${import.meta.env.MODE} and import.meta.env.MODE`);\n" +
        'set("s4", API_URL + "/v1");\n// process.env.NODE_ENV and API_URL in a comment\n' +
        'set("s5", /import\\.meta\\.env\\.DEV|API_URL/.test("API_URL"));\nset("s6", process.env.NODE_ENV);\n' +
        'if (false) { set("s6", "folded away"); }\n',
    }),
    "text passes",
    async ({ text }) => {
      check((await text("#s1")) === "Set import.meta.env.MODE first", "a string keeps import.meta.env.MODE");
      check((await text("#s2")) === "API_URL/v1", "a string keeps a define key");
      check((await text("#s3")) === "mode production and import.meta.env.MODE", "template text stays, its expression is replaced");
      check((await text("#s4")) === "https://api.example/v1", "the define applies in code");
      check((await text("#s5")) === "true", "a regular expression keeps its text");
      check((await text("#s6")) === "production", "process.env.NODE_ENV in code");
    },
  );

  // import.meta.env as a whole; unselected names.
  {
    const p = project("env", {
      "index.html": page('<p id="e1"></p><p id="e2"></p><p id="e3"></p>'),
      ".env": "VORNEL_TITLE=Shop\nSECRET_TOKEN=hunter2\n",
      "src/main.js":
        set + 'set("e1", JSON.stringify(import.meta.env));\nset("e2", typeof import.meta.env.SECRET_TOKEN);\n' +
        'set("e3", import.meta.env.VORNEL_TITLE);\n',
    });
    await inBrowser(p, "import.meta.env", async ({ text }) => {
      let env = {};
      try {
        env = JSON.parse(await text("#e1"));
      } catch {}
      check(env.MODE === "production" && env.PROD === true && env.DEV === false && env.VORNEL_TITLE === "Shop",
        `the whole object holds the built-in names and the selected variables (got ${JSON.stringify(env)})`);
      check(!("SECRET_TOKEN" in env), "an unselected variable is not in the object");
      check((await text("#e2")) === "undefined", "an unselected name reads as undefined");
      check((await text("#e3")) === "Shop", "a selected name reads its value");
    });
    if (p.status === 0) {
      const written = fs.readdirSync(p.dist, { recursive: true }).filter((f) => /\.(js|html)$/.test(f))
        .some((f) => fs.readFileSync(path.join(p.dist, f), "utf8").includes("hunter2"));
      check(!written, "no unselected value is written into the output");
    }
  }

  // ?url of a stylesheet; inlined data URLs with their MIME type.
  await inBrowser(
    project("url", {
      "index.html": page('<p id="u1">styled</p><p id="font"></p><p id="svg"></p>'),
      "src/theme.css": "#u1 { color: rgb(1, 2, 3); }\n",
      "src/tiny.woff2": Buffer.from("wOF2fake"),
      "src/dot.svg": SVG,
      "src/main.js":
        'import href from "./theme.css?url";\nimport font from "./tiny.woff2";\nimport dot from "./dot.svg";\n' + set +
        'const link = document.createElement("link");\nlink.rel = "stylesheet";\nlink.href = href;\n' +
        'document.head.append(link);\nset("font", font.slice(0, 20));\nset("svg", dot.slice(0, 19));\n',
    }),
    "?url and data URLs",
    async ({ text, until }) => {
      check(await until(() => getComputedStyle(document.getElementById("u1")).color === "rgb(1, 2, 3)"),
        "a stylesheet asked for with ?url loads as a stylesheet");
      check(((await text("#font")) ?? "").startsWith("data:font/woff2;"), "an inlined font carries font/woff2");
      check(((await text("#svg")) ?? "").startsWith("data:image/svg+xml;"), "an inlined SVG carries image/svg+xml");
    },
  );

  // new URL('./file', import.meta.url); a package that names its files
  // plainly (new URL("engine.bin", import.meta.url)), as generated loaders do.
  await inBrowser(
    project("newurl", {
      "index.html": page('<img id="pic"><p id="where"></p><p id="bin"></p><p id="helper"></p>'),
      "src/pic.png": PNG,
      "node_modules/binpkg/package.json": '{ "name": "binpkg", "type": "module", "main": "index.js" }',
      "node_modules/binpkg/index.js":
        'export const binUrl = new URL("engine.bin", import.meta.url).href;\n' +
        'export const start = () => new Worker(new URL("helper.js", import.meta.url), { type: "module" });\n',
      "node_modules/binpkg/engine.bin": "engine bytes\n",
      "node_modules/binpkg/helper.js": 'import { n } from "./n.js";\nself.onmessage = (e) => self.postMessage(e.data + n);\n',
      "node_modules/binpkg/n.js": "export const n = 1;\n",
      "src/main.js":
        'import { binUrl, start } from "binpkg";\n' +
        set + 'const url = new URL("./pic.png", import.meta.url);\ndocument.getElementById("pic").src = url.href;\n' +
        'set("where", url.pathname);\nfetch(binUrl).then((r) => r.text()).then((t) => set("bin", t.trim()));\n' +
        'const w = start();\nw.onmessage = (e) => set("helper", e.data);\nw.postMessage(41);\n',
    }),
    "new URL of a file",
    async ({ text, until }) => {
      check(await until(() => document.getElementById("pic").naturalWidth === 1), "the image the URL names loads");
      check(!(await text("#where")).includes("?"), "the URL names the file, not a module");
      await until(() => document.getElementById("bin").textContent && document.getElementById("helper").textContent);
      check((await text("#bin")) === "engine bytes", "a file a package names by its plain name is there");
      check((await text("#helper")) === "42", "a worker a package names by its plain name runs");
    },
  );

  // import() of a template literal and of a concatenation; a WARN otherwise.
  {
    const main =
      set + 'const lang = "fr";\nimport(`./locales/${lang}.js`).then((m) => set("d1", m.default));\n' +
      'const other = "en";\nimport("./locales/" + other + ".js").then((m) => set("d2", m.default));\n' +
      'const target = window.somewhere;\nif (target) import(target);\n';
    const p = project("dynamic", {
      "index.html": page('<p id="d1"></p><p id="d2"></p>'),
      "src/locales/en.js": 'export default "Hello";\n',
      "src/locales/fr.js": 'export default "Bonjour";\n',
      "src/main.js": main,
    });
    await inBrowser(p, "import() patterns", async ({ text }) => {
      check((await text("#d1")) === "Bonjour", "a template literal import finds its module");
      check((await text("#d2")) === "Hello", "a concatenated import finds its module");
    });
    const line = main.split("\n").findIndex((l) => l.includes("import(target)")) + 1;
    const col = main.split("\n")[line - 1].indexOf("import(target)") + 1;
    const warned = p.log.split("\n").find((l) => l.includes("WARN") && l.includes(`src/main.js:${line}:${col}`));
    check(Boolean(warned), `import(target) gives a WARN with src/main.js:${line}:${col}`);
    console.log(`     ${warned ?? p.log}`);
  }

  // Glob arrays with negations; a pattern that matches nothing.
  {
    const p = project("glob", {
      "index.html": page('<p id="g1"></p>'),
      "src/mods/a.js": 'export default "A";\n',
      "src/mods/b.js": 'export default "B";\n',
      "src/mods/skip.js": 'export default "S";\n',
      "src/main.js":
        set + 'const mods = import.meta.glob(["./mods/*.js", "!./mods/skip.js"], { eager: true });\n' +
        'const none = import.meta.glob("./nothing/*.js");\n' +
        'set("g1", Object.keys(mods).length + ":" + Object.values(mods).sort().join("") + ":" + Object.keys(none).length);\n',
    });
    await inBrowser(p, "glob arrays", async ({ text }) => {
      check((await text("#g1")) === "2:AB:0", "the negated pattern takes its file away");
    });
    check(p.log.includes("WARN") && p.log.includes("./nothing/*.js") && p.log.includes("src/main.js"),
      "a pattern that matches nothing gives a WARN naming the file");
  }

  // CSS @import: next to the stylesheet first, then a package path. What a
  // stylesheet imports comes before it in the cascade, and before the
  // stylesheets imported after it.
  {
    const p = project("cssimport", {
      "index.html": page('<p id="c1">a</p><p id="c2">b</p><button class="btn" id="c3">c</button>',
        '<link rel="stylesheet" href="/src/style.css">'),
      "src/style.css": '@import "base.css";\n@import url(extra.css);\n@import "bootstrap/dist/css/bootstrap.css";\n',
      "src/base.css": "#c1 { color: rgb(10, 20, 30); letter-spacing: 1px; }\n",
      "src/extra.css": "#c2 { color: rgb(40, 50, 60); }\n",
      "src/late.css": "#c1 { letter-spacing: 4px; }\n",
      "src/main.js": 'import "./late.css";\n',
    }, { packages: true });
    await inBrowser(p, "CSS @import", async ({ style, until }) => {
      check(await until(() => getComputedStyle(document.getElementById("c1")).color === "rgb(10, 20, 30)"),
        '@import "base.css" is the file next to the stylesheet');
      check((await style("#c2", "color")) === "rgb(40, 50, 60)", "@import url(extra.css) too");
      check((await style("#c3", "display")) === "inline-block", "a package path reaches bootstrap's stylesheet");
      const spacing = await style("#c1", "letterSpacing");
      check(spacing === "4px", `a script's stylesheet overrides what the page's stylesheet @imports (got ${spacing})`);
    });
    if (p.status === 0) {
      const links = fs.readFileSync(path.join(p.dist, "index.html"), "utf8").match(/<link rel="stylesheet"[^>]*>/g) ?? [];
      check(links.length === 2 && links.every((l) => !/base|extra|bootstrap/.test(l)),
        `the page links its own stylesheet and the script's, not what they @import (${links.join(" ")})`);
    }
  }

  // CSS modules.
  await inBrowser(
    project("cssmodules", {
      "index.html": page('<p id="box">box</p><p id="plain" class="plain">plain</p><p id="loc">loc</p><p id="keys"></p>',
        "<style>.globalname { letter-spacing: 3px; }</style>"),
      "src/a.module.css":
        ":global(.plain) { color: rgb(1, 1, 1); }\n:local(.loc) { color: rgb(2, 2, 2); }\n" +
        ".base { font-weight: 700; }\n.extra { font-style: italic; }\n" +
        '.box { composes: base extra; composes: other from "./b.module.css"; composes: globalname from global; ' +
        "box-shadow: 0 0 4px rgb(0 0 0 / 0.25); }\n",
      "src/b.module.css": ".other { text-decoration: underline; }\n",
      "src/main.js":
        'import s, { box, loc } from "./a.module.css";\n' + set +
        'document.getElementById("box").className = box;\ndocument.getElementById("loc").className = loc;\n' +
        'set("keys", Object.keys(s).sort().join() + (box === s.box ? "" : " box differs"));\n',
    }),
    "CSS modules",
    async ({ text, style, until }) => {
      check(await until(() => getComputedStyle(document.getElementById("box")).fontWeight === "700"), "composes: base adds .base");
      check((await style("#box", "fontStyle")) === "italic", "composes: a b adds both");
      check(((await style("#box", "textDecorationLine")) ?? "").includes("underline"), "composes from another file");
      check((await style("#box", "letterSpacing")) === "3px", "composes from global");
      check(((await style("#box", "boxShadow")) ?? "").includes("0.25"), "a number in a value stays a number");
      check((await style("#plain", "color")) === "rgb(1, 1, 1)", ":global(.plain) stays plain");
      check((await style("#loc", "color")) === "rgb(2, 2, 2)", ":local(.loc) is scoped");
      check((await text("#keys")) === "base,box,extra,loc", `the exported names, each a named export too (got ${await text("#keys")})`);
    },
  );

  // Font subsetting writes every font file it names.
  {
    const p = project("fonts", {
      "index.html": page('<p id="f">text</p>'),
      "vornel.json": JSON.stringify({ build: { font_subsetting: true } }),
      "fonts/Inter.woff2": Buffer.from("wOF2fake-font"),
      "src/main.js": 'document.getElementById("f").textContent = "fonts";\n',
    });
    await inBrowser(p, "font subsetting", async ({ tab, origin }) => {
      const css = fs.readdirSync(p.dist).find((f) => /^fonts\..*\.css$/.test(f));
      const urls = css ? [...fs.readFileSync(path.join(p.dist, css), "utf8").matchAll(/url\('([^']+)'\)/g)].map((m) => m[1]) : [];
      check(urls.length === 2, `the font-face stylesheet names two files (got ${urls.join(", ")})`);
      for (const u of urls) {
        const status = await tab.evaluate((x) => fetch(x).then((r) => r.status), origin + u);
        check(status === 200, `${u} is written (got ${status})`);
      }
    });
  }

  // The route module of an app directory: navigation between two routes.
  await inBrowser(
    project("routes", {
      "index.html": '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div>' +
        '<script type="module" src="/src/main.jsx"></script></body></html>\n',
      "package.json": JSON.stringify({ dependencies: { react: "*", "react-dom": "*" } }),
      "app/page.jsx": 'export default function Home() { return <a id="home" href="/about">Home, go to about</a>; }\n',
      "app/about/page.jsx": 'export default function About() { return <a id="about" href="/">About, go home</a>; }\n',
      "src/main.jsx":
        'import { createRoot } from "react-dom/client";\nimport { render } from "/__vornel_router";\n' +
        'const root = createRoot(document.getElementById("root"));\nconst show = () => root.render(render(location.pathname));\n' +
        'document.addEventListener("click", (e) => {\n  const a = e.target.closest("a");\n' +
        '  if (!a) return;\n  e.preventDefault();\n  history.pushState(null, "", a.pathname);\n  show();\n});\n' +
        'addEventListener("popstate", show);\nshow();\n',
    }, { packages: true }),
    "app-directory routes",
    async ({ tab, text }) => {
      check((await text("#home")) === "Home, go to about", "the home route renders");
      await tab.click("#home");
      check((await text("#about")) === "About, go home", "a click navigates to /about");
      await tab.goBack();
      check((await text("#home")) === "Home, go to about", "back returns to /");
    },
  );

  // Edge bundles serve the built app in node's fetch runtime.
  for (const [target, file] of [["cloudflare", "worker.js"], ["vercel", "edge.js"], ["deno", "mod.ts"]]) {
    const p = project(`edge-${target}`, {
      "index.html": page('<p id="e">edge</p>', '<link rel="stylesheet" href="/src/site.css">'),
      "vornel.json": JSON.stringify({ edge_target: target }),
      "src/site.css": "#e { color: rgb(9, 9, 9); }\n",
      "src/logo.svg": SVG,
      "src/main.js": 'import logo from "./logo.svg";\nconst i = new Image();\ni.src = logo;\ndocument.body.append(i);\n',
    });
    if (!built(p, `edge bundle for ${target}`)) continue;
    const copy = path.join(p.dir, `handler-${target}.mjs`);
    fs.copyFileSync(path.join(p.dist, file), copy);
    const mod = await import(pathToFileURL(copy).href);
    const call = (u) => {
      const request = new Request(new URL(u, "https://edge.example").href);
      return typeof mod.default === "function" ? mod.default(request) : mod.default.fetch(request, {}, {});
    };
    const home = await call("/");
    const html = await home.text();
    check(home.status === 200 && html === fs.readFileSync(path.join(p.dist, "index.html"), "utf8"),
      `${target}: "/" answers the project's page`);
    const refs = [...html.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((m) => m[1]);
    const js = refs.find((r) => r.endsWith(".js"));
    if (js) {
      const code = fs.readFileSync(path.join(p.dist, js), "utf8");
      for (const m of code.matchAll(/"(\/[^"]+\.(?:js|svg|css))"/g)) refs.push(m[1]);
    }
    check(refs.some((r) => r.endsWith(".css")) && refs.some((r) => r.endsWith(".js")), `${target}: the page names its files`);
    const types = { ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
    for (const ref of new Set(refs)) {
      const r = await call(ref);
      const bytes = Buffer.from(await r.arrayBuffer());
      const want = fs.readFileSync(path.join(p.dist, ref));
      const type = r.headers.get("content-type") ?? "";
      check(r.status === 200 && bytes.equals(want) && type.startsWith(types[path.extname(ref)] ?? "?"),
        `${target}: ${ref} answers its bytes as ${type}`);
    }
    check((await (await call("/some/route")).text()) === html, `${target}: an app route answers the page`);
  }

  // Components the compiler cannot build stop the build with the file, line and construct.
  for (const [what, component, texts] of [
    ["{#await} taking its value apart", "<script>let p = $state(fetch('/x'));</script>\n\n{#await p then { a }}<p>{a}</p>{/await}\n", ["src/App.svelte:3:1", "a pattern after {:then} or {:catch} is not supported"]],
    ["<svelte:boundary>", "<p>a</p>\n  <svelte:boundary><p>b</p></svelte:boundary>\n", ["src/App.svelte:2:3", "<svelte:boundary> is not supported"]],
    ["a forwarded event", "<button\n  on:click>{label}</button>\n", ["src/App.svelte:2:3", "on: without a handler"]],
    ["a rune in an object", "<script>\n  const o = { n: $state(0) };\n</script>\n<p>{1}</p>\n", ["src/App.svelte:2:18", "the rune $state()"]],
    ["an unclosed element", "<div>\n  <p>{name}\n", ["src/App.svelte:2:3", "<p> is not closed"]],
    ["a stray end tag", "<div>{name}</span></div>\n", ["src/App.svelte:1:12", "</span> where </div> should be"]],
    ["a block left open", "{#if ok}\n  <p>yes</p>\n", ["src/App.svelte:1:1", "the {#if} block is not closed"]],
    ["an expression that does not parse", "<p>{a +* b}</p>\n", ["src/App.svelte:1:"]],
  ]) {
    const p = project("svelte", {
      "index.html": page(""),
      "src/App.svelte": component,
      "src/main.js": 'import App from "./App.svelte";\nApp.mount(document.body);\n',
    });
    failed(p, `Svelte ${what}`, ["Cannot compile", ...texts]);
  }
  failed(
    project("solid", {
      "index.html": page(""),
      "package.json": JSON.stringify({ dependencies: { "solid-js": "^1.8.0" } }),
      "src/main.js": 'import "./App.jsx";\n',
      "src/App.jsx": "export default function App() { return <p>solid</p>; }\n",
    }),
    "Solid without a JSX import source",
    ["Cannot compile the JSX of src/App.jsx:1:40 for Solid"],
  );

  // Pre-bundling finds packages as the build does (exports maps only); a
  // string inside a template's substitution names no package.
  {
    const p = project("prebundle", {
      "index.html": page('<p id="id"></p><p id="lazy"></p>'),
      "package.json": JSON.stringify({ dependencies: { nanoid: "*", zustand: "*" } }),
      "src/comps/B.js": 'export default "B";\n',
      "src/main.js":
        'import { nanoid } from "nanoid";\nimport { createStore } from "zustand/vanilla";\n' + set +
        'const store = createStore(() => ({ n: 21 }));\nset("id", nanoid(8).length + store.getState().n * 2);\n' +
        'import(`./comps/${"B"}.js`).then((m) => set("lazy", m.default));\n',
    }, { packages: true });
    await inBrowser(p, "pre-bundled packages", async ({ text, until }) => {
      check((await text("#id")) === "50", "the packages run");
      check(await until(() => document.getElementById("lazy").textContent === "B"), "the template import loads");
    });
    check(!p.log.includes("Failed to pre-bundle"), `no "Failed to pre-bundle" for packages the build resolves${p.log.includes("Failed to pre-bundle") ? ": " + p.log : ""}`);
  }
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
}
finish(failures, "output: every one-feature page works");
