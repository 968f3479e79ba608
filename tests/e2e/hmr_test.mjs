// Hot updates of `vornel dev` in headless Chromium, on a small project made
// here: a stylesheet edit restyles the page without a reload and leaves one
// style element without the removed rule; an edit of the entry module reloads
// the page to show its new text;
// a syntax error shows the overlay and the fix clears it; a page that loads
// while the stylesheet is saved keeps the new style; after the server
// starts again the page loads again. The socket greets first and refuses a
// foreign Origin.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import {
  checks, finish, freePort, launchBrowser, parseArgs, reportThrown, save, startVornel, stop, waitForHttp, waitInPage,
} from "./support.mjs";

const args = parseArgs(["vornel", "corpus", "work"]);
const { failures, check } = checks();

// The status line of a WebSocket handshake sent with these extra headers.
function handshakeStatus(port, headers) {
  return new Promise((resolve) => {
    const req = http.request({
      host: "127.0.0.1",
      port,
      path: "/__vornel_hmr",
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        ...headers,
      },
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", (e) => resolve(String(e)));
    req.setTimeout(10000, () => req.destroy(new Error("timed out")));
    req.end();
  });
}

const dir = path.join(args.work, "hmr-app");
fs.rmSync(dir, { recursive: true, force: true });
fs.mkdirSync(path.join(dir, "src"), { recursive: true });
fs.writeFileSync(path.join(dir, "package.json"), '{ "name": "hmr-app", "private": true, "type": "module" }\n');
fs.writeFileSync(
  path.join(dir, "index.html"),
  '<!DOCTYPE html>\n<html>\n<head><meta charset="UTF-8"><title>hmr</title></head>\n<body>\n' +
    '<div id="app"></div>\n<script type="module" src="/src/main.ts"></script>\n</body>\n</html>\n',
);
const mainTs = path.join(dir, "src", "main.ts");
const styleCss = path.join(dir, "src", "style.css");
const mainText = (text) => `import "./style.css";\nconst el = document.getElementById("app")!;\nel.textContent = "${text}";\n`;
fs.writeFileSync(mainTs, mainText("first"));
fs.writeFileSync(styleCss, "#app { color: rgb(1, 2, 3); }\n.gone { margin-left: 7px; }\n");

const port = await freePort();
const server = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: dir });

const origin = `http://127.0.0.1:${port}`;
let browser;
let restarted;
try {
  check(await waitForHttp(`${origin}/`, 20000), `vornel dev answers on ${origin}`);

  check((await handshakeStatus(port, { Origin: "http://evil.example" })) === 403, "a foreign Origin is refused (403)");
  check(
    (await handshakeStatus(port, { Origin: `http://localhost:${port + 1}` })) === 403,
    "localhost on another port is refused",
  );
  check((await handshakeStatus(port, { Origin: `http://localhost:${port}` })) === 101, "the page's own Origin connects");
  check((await handshakeStatus(port, {})) === 101, "a socket without Origin connects");
  // A foreign Origin stays refused when the Host asked names another host too.
  check(
    (await handshakeStatus(port, { Origin: "http://evil.example", Host: `devbox.example:${port}` })) === 403,
    "a foreign Origin is refused whatever host is asked",
  );

  browser = await launchBrowser(args.corpus, { profile: "vornel-e2e-hmr-" });
  const page = await browser.context.newPage();
  const errors = [];
  let expectErrors = false;
  await page.route("**/favicon.ico", (route) => route.fulfill({ status: 204, body: "" }));
  const consoleLines = [];
  page.on("console", (msg) => {
    consoleLines.push(`${msg.type()}: ${msg.text()}`);
    if (msg.type() === "error" && !expectErrors) errors.push(msg.text());
  });
  page.on("pageerror", (err) => {
    if (!expectErrors) errors.push(String(err));
  });
  await page.goto(`${origin}/`, { waitUntil: "load" });
  const wait = (fn, arg, what) => waitInPage(page, fn, arg, what);

  check(await wait(() => document.getElementById("app").textContent === "first", null, "first"), "the page renders");
  check(
    await wait(() => window.__vornel_ws && window.__vornel_ws.readyState === 1, null, "socket"),
    "the page's HMR socket is open",
  );
  const greeting = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/__vornel_hmr`);
        ws.onmessage = (e) => {
          resolve(e.data);
          ws.close();
        };
        ws.onerror = () => resolve("error");
      }),
  );
  check(greeting === '{"message":"Vornel HMR connected","type":"connected"}', `the first frame is the greeting (${greeting})`);
  await page.evaluate(() => (window.__not_reloaded = true));

  // Stylesheet: new colour, the removed rule gone, still one style element.
  const color = () => page.$eval("#app", (e) => getComputedStyle(e).color);
  check((await color()) === "rgb(1, 2, 3)", "the stylesheet applies");
  save(styleCss, "#app { color: rgb(4, 5, 6); }\n");
  check(await wait(() => getComputedStyle(document.getElementById("app")).color === "rgb(4, 5, 6)", null, "css"),
    "a stylesheet edit restyles the page");
  const styles = await page.evaluate(() => {
    const els = document.querySelectorAll("style");
    const rules = [];
    for (const sheet of document.styleSheets) for (const r of sheet.cssRules) rules.push(r.selectorText);
    return { count: els.length, gone: rules.includes(".gone") };
  });
  check(styles.count === 1 && !styles.gone, `one style element, removed rule gone (${JSON.stringify(styles)})`);
  check(await page.evaluate(() => window.__not_reloaded === true), "no reload for the stylesheet");

  // The entry module: nothing accepts its new version, so the page reloads
  // and shows it, twice.
  save(mainTs, mainText("second"));
  check(await wait(() => document.getElementById("app").textContent === "second", null, "second"),
    "an edit of the entry shows the new text");
  check(await page.evaluate(() => window.__not_reloaded !== true), "the page reloaded for the entry");
  save(mainTs, mainText("third"));
  check(await wait(() => document.getElementById("app").textContent === "third", null, "third"),
    "a second edit of the entry shows its text");
  check(errors.length === 0, `no console error before the syntax error${errors.length ? ": " + errors.join(" | ") : ""}`);

  // A syntax error shows the overlay; the fix clears it.
  expectErrors = true;
  save(mainTs, 'import "./style.css";\nconst el = document.getElementById("app")!;\nel.textContent = ;\n');
  check(await wait(() => document.getElementById("__vornel_error_overlay") !== null, null, "overlay"),
    "a syntax error shows the overlay");
  // The socket's error message can beat the failed script itself; the fix
  // goes in once that script has run, or its late error would reopen the overlay.
  for (const until = Date.now() + 10000; Date.now() < until; await new Promise((r) => setTimeout(r, 20)))
    if (consoleLines.some((l) => l.includes("[vornel] Transform error in src/main.ts"))) break;
  save(mainTs, mainText("fixed"));
  check(
    await wait(
      () => document.getElementById("__vornel_error_overlay") === null &&
        document.getElementById("app").textContent === "fixed",
      null,
      "fixed",
    ),
    "fixing the error clears the overlay and shows the text",
  );

  // A module the entry accepts breaks and is fixed while the broken
  // version's answer is still on its way (held here until the fix shows):
  // when it runs at last it leaves the working page without an overlay.
  // The entry also calls what libraries call on import.meta.hot besides
  // accept and dispose (event listeners, a clean-up when pruned).
  const leafTs = path.join(dir, "src", "leaf.ts");
  fs.writeFileSync(leafTs, 'export const word: string = "leaf one";\n');
  save(
    mainTs,
    'import "./style.css";\nimport { word } from "./leaf";\n' +
      'if (import.meta.hot) { const h = import.meta.hot as any; const f = () => {}; h.on("vite:beforeUpdate", f); h.off("vite:beforeUpdate", f); h.prune(f); h.send("x", {}); }\n' +
      'const show = (w: string) => { document.getElementById("app")!.textContent = w; };\nshow(word);\n' +
      'if (import.meta.hot) import.meta.hot.accept("./leaf", (m: any) => m && show(m.word));\n',
  );
  check(await wait(() => document.getElementById("app")?.textContent === "leaf one", null, "leaf one"),
    "the entry shows the module it accepts");
  let fetched;
  const brokenFetched = new Promise((r) => (fetched = r));
  let release;
  await page.route(/\/src\/leaf\.ts\?t=/, async (route) => {
    if (release) return route.continue();
    const response = await route.fetch();
    release = () => route.fulfill({ response });
    fetched();
  });
  save(leafTs, "export const word: string = ;\n");
  const held = await Promise.race([brokenFetched.then(() => true), new Promise((r) => setTimeout(() => r(false), 15000))]);
  check(held, "the broken version's answer is held");
  save(leafTs, 'export const word: string = "leaf two";\n');
  check(
    await wait(
      () => document.getElementById("app")?.textContent === "leaf two" &&
        document.getElementById("__vornel_error_overlay") === null,
      null,
      "leaf two",
    ),
    "the fix shows while the broken answer is held",
  );
  const before = consoleLines.length;
  if (release) await release();
  for (const until = Date.now() + 10000; Date.now() < until; await new Promise((r) => setTimeout(r, 20)))
    if (consoleLines.slice(before).some((l) => l.includes("[vornel] Transform error in src/leaf.ts"))) break;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const late = await page.evaluate(() => ({
    overlay: document.getElementById("__vornel_error_overlay") !== null,
    text: document.getElementById("app")?.textContent,
  }));
  check(!late.overlay && late.text === "leaf two", `the late broken version leaves the page as it is (${JSON.stringify(late)})`);
  await page.unroute(/\/src\/leaf\.ts\?t=/);

  // A second page loads while the stylesheet is saved: its update comes
  // before the sheet's first answer (held here), which holds the text
  // before. Run last, that answer leaves the updated style.
  {
    const loading = await browser.context.newPage();
    let heldSheet;
    const sheetFetched = new Promise((r) => (heldSheet = r));
    await loading.route(/\/src\/style\.css$/, async (route) => heldSheet({ route, response: await route.fetch() }));
    const opened = loading.goto(`${origin}/`, { waitUntil: "load" });
    const held = await Promise.race([sheetFetched, new Promise((r) => setTimeout(() => r(null), 15000))]);
    check(held !== null, "the loading page's first answer of the sheet is held");
    save(styleCss, "#app { color: rgb(7, 8, 9); }\n");
    check(
      await waitInPage(
        loading,
        () => [...document.querySelectorAll("style")].some((s) => s.textContent.includes("rgb(7, 8, 9)")),
        null,
        "the loading page takes the update",
      ),
      "the loading page takes the sheet's update",
    );
    if (held) await held.route.fulfill({ response: held.response });
    await opened;
    const loaded = await loading.evaluate(() => ({
      color: getComputedStyle(document.getElementById("app")).color,
      styles: document.querySelectorAll("style").length,
    }));
    check(loaded.color === "rgb(7, 8, 9)" && loaded.styles === 1,
      `the sheet's late first answer leaves the updated style (${JSON.stringify(loaded)})`);
    await loading.close();
  }

  // The server stopped, a file changed meanwhile, the server started again:
  // the page loads again when its socket is back, and shows the change.
  await page.evaluate(() => (window.__not_reloaded = true));
  const exited = new Promise((r) => server.once("exit", r));
  stop(server);
  await exited;
  save(mainTs, mainText("restarted"));
  restarted = startVornel(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], { cwd: dir });
  check(await wait(() => document.getElementById("app")?.textContent === "restarted", null, "restarted"),
    "after the server starts again the page shows what changed meanwhile");
  check(await page.evaluate(() => window.__not_reloaded !== true), "the page loaded again for the new server");
  if (failures.length) console.log(`page console:\n  ${consoleLines.join("\n  ")}`);
  await page.close();
} catch (err) {
  reportThrown(failures, err);
} finally {
  if (browser) await browser.close();
  stop(server);
  if (restarted) stop(restarted);
}

finish(failures, "all HMR checks passed", () => console.error(`\nserver output:\n${server.output}`));
