// A remote cache store on 127.0.0.1 for the benchmarks: PUT keeps a body by
// path, GET answers it (404 when there is none). Prints the port it listens
// on, then serves until it is stopped; on SIGTERM it writes to standard error
// how many requests it had and the most it had in flight at once.
// Usage: node store_server.mjs
import http from 'node:http';

const objects = new Map();
let requests = 0;
let inFlight = 0;
let mostInFlight = 0;

const server = http.createServer((req, res) => {
  requests++;
  inFlight++;
  mostInFlight = Math.max(mostInFlight, inFlight);
  const done = () => {
    inFlight--;
  };
  if (req.method === 'PUT') {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => {
      objects.set(req.url, Buffer.concat(parts));
      res.writeHead(201, { 'Content-Length': 0 });
      res.end(done);
    });
    return;
  }
  const body = objects.get(req.url);
  if (body === undefined) {
    res.writeHead(404, { 'Content-Length': 0 });
    res.end(done);
    return;
  }
  res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
  res.end(body, done);
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});

process.on('SIGTERM', () => {
  process.stderr.write(`store: ${requests} requests, ${objects.size} objects, at most ${mostInFlight} at once\n`);
  server.close();
  process.exit(0);
});
