// Write -> hot-update latency for one dev server at a time, measured at a
// plain WebSocket client (no browser): the time from the start of the file
// write to the first update frame naming the file.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { freePort, sleep, waitFor } from "./servers.mjs";

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const edits = Number(args.edits ?? 50);

// A minimal client: the handshake, then unmasked server text frames.
function connect(port, pathname, protocol, onText) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    const key = crypto.randomBytes(16).toString("base64");
    let buf = Buffer.alloc(0);
    let open = false;
    socket.on("error", reject);
    socket.on("connect", () => {
      socket.write(
        `GET ${pathname} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
          `Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${key}\r\n` +
          (protocol ? `Sec-WebSocket-Protocol: ${protocol}\r\n` : "") + "\r\n",
      );
    });
    socket.on("data", (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      if (!open) {
        const end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        const head = buf.subarray(0, end).toString();
        if (!head.startsWith("HTTP/1.1 101")) return reject(new Error(`handshake refused: ${head.split("\r\n")[0]}`));
        open = true;
        buf = buf.subarray(end + 4);
        resolve(socket);
      }
      for (;;) {
        if (buf.length < 2) return;
        let len = buf[1] & 0x7f;
        let at = 2;
        if (len === 126) {
          if (buf.length < 4) return;
          len = buf.readUInt16BE(2);
          at = 4;
        } else if (len === 127) {
          if (buf.length < 10) return;
          len = Number(buf.readBigUInt64BE(2));
          at = 10;
        }
        if (buf.length < at + len) return;
        const opcode = buf[0] & 0x0f;
        if (opcode === 1) onText(buf.subarray(at, at + len).toString(), performance.now());
        buf = buf.subarray(at + len);
      }
    });
  });
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

function makeApp(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, "src"), { recursive: true });
  fs.writeFileSync(path.join(dir, "package.json"), '{ "name": "hmr-bench", "private": true, "type": "module" }\n');
  fs.writeFileSync(
    path.join(dir, "index.html"),
    '<!DOCTYPE html>\n<html><head><meta charset="UTF-8"></head><body><div id="app"></div>\n' +
      '<script type="module" src="/src/main.ts"></script></body></html>\n',
  );
  fs.writeFileSync(path.join(dir, "src", "main.ts"), 'import "./style.css";\nimport { view } from "./view";\nview();\n');
  fs.writeFileSync(path.join(dir, "src", "view.ts"), viewText(0));
  fs.writeFileSync(path.join(dir, "src", "style.css"), cssText(0));
}
const viewText = (i) =>
  `export function view(): void {\n  document.getElementById("app")!.textContent = "edit ${i}";\n}\n` +
  `if (import.meta.hot) import.meta.hot.accept();\n`;
const cssText = (i) => `#app {\n  color: rgb(${i % 256}, 10, 20);\n  padding: 4px;\n}\n`;

async function measure(tool) {
  const dir = path.join(args.work, tool);
  makeApp(dir);
  const port = await freePort();
  const cmd =
    tool === "vornel"
      ? [args.vornel, ["dev", "--host", "127.0.0.1", "--port", String(port)]]
      : [process.execPath, [args.vite, "--host", "127.0.0.1", "--port", String(port), "--strictPort"]];
  const server = spawn(cmd[0], cmd[1], {
    cwd: dir,
    env: { ...process.env, VORNEL_LOG: "warn", NO_COLOR: "1" },
    stdio: ["ignore", "ignore", "inherit"],
  });
  try {
    const origin = `http://127.0.0.1:${port}`;
    await waitFor(`${origin}/`, 30000);
    let socketPath = "/__vornel_hmr";
    let protocol = null;
    if (tool === "vite") {
      // Vite's socket wants the token that its client script carries; the
      // modules must be in its graph, so they are requested once.
      const client = await waitFor(`${origin}/@vite/client`, 10000);
      const token = /wsToken\s*=\s*"([^"]+)"/.exec(client)?.[1] ?? "";
      socketPath = `/?token=${encodeURIComponent(token)}`;
      protocol = "vite-hmr";
    }
    for (const p of ["/src/main.ts", "/src/view.ts", "/src/style.css"]) await waitFor(`${origin}${p}`, 10000);
    let waiting = null;
    const socket = await connect(port, socketPath, protocol, (text, at) => {
      if (!waiting) return;
      let m;
      try {
        m = JSON.parse(text);
      } catch {
        return;
      }
      const hit =
        tool === "vornel"
          ? m.type === "update" && m.path === waiting.rel
          : (m.type === "update" && m.updates?.some((u) => u.path === `/${waiting.rel}`)) || m.type === "full-reload";
      if (hit) {
        const w = waiting;
        waiting = null;
        w.resolve(at);
      }
    });
    await sleep(500);
    const results = {};
    for (const [rel, text] of [["src/style.css", cssText], ["src/view.ts", viewText]]) {
      const file = path.join(dir, rel);
      const times = [];
      for (let i = 1; i <= edits + 3; ++i) {
        const got = new Promise((resolve) => (waiting = { rel, resolve }));
        const start = performance.now();
        fs.writeFileSync(file, text(i));
        const at = await Promise.race([got, sleep(5000).then(() => null)]);
        if (at === null) {
          waiting = null;
          throw new Error(`${tool}: no update for ${rel} within 5 s (edit ${i})`);
        }
        if (i > 3) times.push(at - start);  // three edits to warm up
        await sleep(250);
      }
      results[rel] = times;
    }
    socket.destroy();
    return results;
  } finally {
    server.kill("SIGTERM");
  }
}

const all = {};
for (const tool of ["vornel", "vite"]) all[tool] = await measure(tool);
console.log(`write -> HMR message at a socket client, ${edits} edits each (ms)`);
console.log("file            tool     median     p90     min");
for (const rel of ["src/style.css", "src/view.ts"]) {
  for (const tool of ["vornel", "vite"]) {
    const t = all[tool][rel];
    console.log(
      `${rel.padEnd(15)} ${tool.padEnd(7)} ${median(t).toFixed(2).padStart(7)} ${pct(t, 90).toFixed(2).padStart(7)} ` +
        `${Math.min(...t).toFixed(2).padStart(7)}`,
    );
  }
  console.log(`${"".padEnd(15)} ratio vornel/vite (median): ${(median(all.vornel[rel]) / median(all.vite[rel])).toFixed(3)}`);
}
