// What both latency scripts need to start a dev server and wait for it.
import net from "node:net";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A port free on 127.0.0.1 at the time of asking.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The text of `url` once it answers with a 2xx status, polling for at most `ms` milliseconds.
export async function waitFor(url, ms) {
  for (const until = Date.now() + ms; Date.now() < until; await sleep(50)) {
    try {
      const r = await fetch(url);
      if (r.ok) return await r.text();
    } catch {}
  }
  throw new Error(`no answer from ${url}`);
}
