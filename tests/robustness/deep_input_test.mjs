// Generated input nested or chained 10^3 to 10^6 levels deep, through `vornel build` and a dev
// server request: each one builds or stops with its nesting error; none ends the program with a
// signal or takes the dev server down.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const work = args.work;
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

// --sizes: the depths to try, comma-separated (the suite's registration keeps them small enough for
// the sanitizer build; bench/robustness/run.sh times the deepest ones).
const sizes = (args.sizes ?? "1e3,1e4,1e5,1e6").split(",").map(Number);
const constructs = [
  { name: "exponents", ext: "js", make: (n) => "export default " + "1**".repeat(n) + "1;\n" },
  { name: "new", ext: "js", make: (n) => "class X {}\nexport default " + "new ".repeat(n) + "X;\n" },
  { name: "class-heritage", ext: "js", make: (n) => "export default " + "class extends ".repeat(n) + "Object" + "{}".repeat(n) + ";\n" },
  { name: "parentheses", ext: "js", make: (n) => "export default " + "(".repeat(n) + "1" + ")".repeat(n) + ";\n" },
  { name: "arrays", ext: "js", make: (n) => "export default " + "[".repeat(n) + "]".repeat(n) + ";\n" },
  { name: "nested-rules", ext: "css", make: (n) => ".a{".repeat(n) + "color:red" + "}".repeat(n) + "\n" },
];
// What a refusal may say: the JavaScript toolchain's nesting error, the style sheet parser's.
const refusal = /Nesting is too deep to compile|nested more than \d+ levels deep/;
// A signal, or the exit status of a caught crash.
const crashed = (r) => r.signal !== null || r.status === 101 || r.status === 134 || r.status === 139;

let failures = 0;
const fail = (what) => {
  failures++;
  console.error("FAIL " + what);
};

function project(dir, files) {
  fs.mkdirSync(path.join(dir, "src"), { recursive: true });
  const entry = "src/main.js";
  let main = "";
  for (const [file, text] of Object.entries(files)) {
    fs.writeFileSync(path.join(dir, file), text);
    main += file.endsWith(".css") ? `import "./${path.basename(file)}";\n` : `export * as m${Object.keys(files).indexOf(file)} from "./${path.basename(file)}";\n`;
  }
  fs.writeFileSync(path.join(dir, entry), main);
  fs.writeFileSync(path.join(dir, "vornel.json"), JSON.stringify({ entry: [entry], out_dir: "dist" }));
  fs.writeFileSync(path.join(dir, "index.html"), '<!doctype html><script type="module" src="/src/main.js"></script>\n');
}

// Builds: one project per construct and size.
for (const c of constructs) {
  for (const n of sizes) {
    const dir = path.join(work, `build-${c.name}-${n}`);
    const file = `src/deep.${c.ext}`;
    project(dir, { [file]: c.make(n) });
    const started = Date.now();
    const r = spawnSync(args.vornel, ["build"], {
      cwd: dir,
      encoding: "utf8",
      timeout: 240000,
      env: { ...process.env, NO_COLOR: "1", VORNEL_LOG: "warn" },
    });
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    const said = (r.stdout || "") + (r.stderr || "");
    const label = `build ${c.name} ${n} (exit ${r.status}, signal ${r.signal}, ${seconds}s)`;
    if (r.error) fail(`${label}: ${r.error.message}`);
    else if (crashed(r)) fail(`${label}: crashed\n${said.slice(-2000)}`);
    else if (r.status !== 0 && !refusal.test(said)) fail(`${label}: failed without the nesting error\n${said.slice(-2000)}`);
    else console.log(`ok ${label}${r.status ? " (refused)" : ""}`);
  }
}

// The dev server: every file of every size requested from one server, which must keep answering.
async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const devDir = path.join(work, "dev");
const files = {};
for (const c of constructs) for (const n of sizes) files[`src/${c.name}-${n}.${c.ext}`] = c.make(n);
project(devDir, files);
const port = await freePort();
const server = spawn(args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)], {
  cwd: devDir,
  env: { ...process.env, NO_COLOR: "1" },
  stdio: ["ignore", "pipe", "pipe"],
});
let log = "";
server.stdout.on("data", (d) => (log += d));
server.stderr.on("data", (d) => (log += d));
let exited = null;
server.on("exit", (code, signal) => (exited = { code, signal }));

async function get(target, ms = 240000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  try {
    const res = await fetch(`http://127.0.0.1:${port}${target}`, { signal: controller.signal });
    return { status: res.status, body: await res.text() };
  } catch (e) {
    return { error: String(e) };
  } finally {
    clearTimeout(timer);
  }
}

let up = false;
for (let i = 0; i < 300 && !up && !exited; i++) {
  up = !(await get("/", 1000)).error;
  if (!up) await new Promise((r) => setTimeout(r, 100));
}
if (!up) fail(`dev server did not start\n${log}`);
else {
  for (const file of Object.keys(files)) {
    const r = await get("/" + file);
    if (r.error || exited) {
      fail(`dev ${file}: ${r.error || "server ended"} ${JSON.stringify(exited)}\n${log.slice(-2000)}`);
      break;
    }
    const page = await get("/");
    if (page.status !== 200) fail(`dev ${file}: the page answers ${page.status || page.error} afterwards`);
    else console.log(`ok dev ${file} (${r.status})`);
  }
}
server.kill("SIGTERM");
if (failures) {
  console.error(`${failures} failures`);
  process.exit(1);
}
