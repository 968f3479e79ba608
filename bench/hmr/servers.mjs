// What both latency scripts need to start a dev server and wait for it.
import { delay as sleep, freePort } from "../../tests/e2e/support.mjs";

export { freePort, sleep };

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
