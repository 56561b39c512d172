// The double itself: one HTTPS listener on 127.0.0.1 serving the API at "/" (the LAN server) and
// under "/api" (the cloud API), test control under "/__test/" in test mode, and the faults a test armed.
import { randomBytes } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pipeline } from 'node:stream/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import { adminApi } from './admin.js';
import { musicApi } from './api.js';
import { makeCertificates } from './certificates.js';
import { Enrolment } from './enrolment.js';
import { EventHub } from './events.js';
import { Faults, cutAfter } from './faults.js';
import { OWNER } from './fixtures.js';
import { Library } from './library.js';
import { AUDIO_TYPES, ensureMedia } from './media.js';
import { parseRange } from './ranges.js';
import { HttpError, failure, parseJson, readBody, send } from './replies.js';
import { findStatic, sendStatic } from './static-files.js';
import { Tokens, bearerToken } from './tokens.js';

const LOG_LIMIT = 5000;
const LOGGED_BODY_LIMIT = 64 * 1024;

/**
 * @param {{host: string, port: number, stateDir?: string, cacheDir: string, token?: string, testMode: boolean,
 *   enrolment: {outcome: string, after: number}, faults: object[], keepAliveMs: number, webRoot?: string,
 *   publicBase?: string}} options
 */
export async function startDouble(options) {
  if (options.webRoot && !(await stat(options.webRoot).catch(() => null))?.isDirectory()) {
    throw new Error(`--web-root ${options.webRoot} is not a folder`);
  }
  const ownStateDir = !options.stateDir;
  const stateDir = options.stateDir ?? (await mkdtemp(join(tmpdir(), 'nuvex-music-server-')));
  // A state folder of the caller's is kept between runs: its CA, certificate and tokens are made once,
  // so that clients that trust them go on working across restarts.
  const certs = await makeCertificates(stateDir, options.host, { reuse: !ownStateDir });
  const tokenFile = ownStateDir ? null : join(stateDir, 'tokens.json');
  const media = await ensureMedia(options.cacheDir);
  const server = createServer({ key: await readFile(certs.key), cert: await readFile(certs.cert) });
  // Idle keep-alive connections stay open as long as a common web server keeps them (75 s), not
  // Node's 5 s, so that a client's pooled connection is rarely closed under it between requests.
  server.keepAliveTimeout = 75_000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ port: options.port, host: '127.0.0.1' }, resolve);
  });
  const port = server.address().port;
  const lanBase = `https://${options.host}:${port}`;

  const primaryToken = options.token ?? new Tokens(tokenFile).firstOf(OWNER) ?? randomBytes(24).toString('base64url');
  const d = {
    owner: OWNER, artworkKey: randomBytes(16).toString('hex'), hub: new EventHub(options.keepAliveMs),
    faults: new Faults(), log: [],
    librarySize: options.librarySize ?? 0,
    /** @param {number} [librarySize] the library's size, else the one given at start */
    reset(librarySize) {
      d.librarySize = librarySize ?? options.librarySize ?? 0;
      d.tokens = new Tokens(tokenFile);
      if (d.tokens.userOf(primaryToken) !== OWNER) d.tokens.issue(OWNER, primaryToken);
      d.enrolment = new Enrolment(options.enrolment, (user) => d.tokens.issue(user));
      d.library = new Library(media, `${options.publicBase ?? lanBase}/covers`, d.librarySize);
      d.faults.clear();
      for (const spec of options.faults) d.faults.add(spec);
      d.log.length = 0;
    },
  };
  d.reset();
  const api = musicApi(d);
  const admin = options.testMode ? adminApi(d) : null;

  server.on('request', (req, res) => {
    handle(req, res).catch((error) => {
      console.error('music-server:', error);
      if (!res.headersSent) send(res, failure(500, 'internal error'));
      else res.destroy();
    });
  });

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'https://double.invalid');
    let path = url.pathname;
    let mount = 'lan';
    if (path === '/api' || path.startsWith('/api/')) {
      mount = 'cloud';
      path = path.slice(4) || '/';
    }
    let bytes;
    let body;
    try {
      bytes = await readBody(req);
      body = parseJson(bytes);
    } catch (error) {
      // A client that goes away while sending its body needs no reply.
      if (!(error instanceof HttpError)) return res.destroy();
      return send(res, failure(error.status, error.message));
    }
    const isAdmin = admin && mount === 'lan' && path.startsWith('/__test/');
    if (!isAdmin) {
      d.log.push({
        at: Date.now(), mount, method: req.method, path, query: url.search.slice(1), headers: req.headers,
        body: bytes.length > LOGGED_BODY_LIMIT ? `(${bytes.length} bytes)` : body ?? (bytes.length ? bytes.toString('utf8') : null),
      });
      if (d.log.length > LOG_LIMIT) d.log.shift();
    }
    const ctx = { req, res, url, mount, path, query: url.searchParams, body, user: null, bytesPerSecond: 0 };
    if (!isAdmin) {
      const fault = d.faults.take(req.method, mount, path);
      if (fault && (await applyFault(fault, ctx))) return;
    }
    await route(isAdmin ? admin : api, ctx);
  }

  /** Returns true when the fault took the request over; false when the route still answers it. */
  async function applyFault(fault, ctx) {
    if (fault.delayMs > 0) {
      const gone = new Promise((resolve) => ctx.res.once('close', () => resolve(true)));
      if (await Promise.race([sleep(fault.delayMs).then(() => false), gone])) return true;
    }
    switch (fault.action) {
      case 'drop':
        ctx.req.socket.destroy();
        return true;
      case 'hang':
        return true;
      case 'status':
        send(ctx.res, { status: fault.status, type: 'application/json', body: Buffer.from(JSON.stringify(fault.body)) });
        return true;
      case 'cut':
        cutAfter(ctx.res, fault.bytes);
        return false;
      case 'slow':
        ctx.bytesPerSecond = fault.bytesPerSecond;
        return false;
      default:
        return false;
    }
  }

  async function route(router, ctx) {
    const { req, res } = ctx;
    const match = router.match(req.method, ctx.path);
    if (!match && options.webRoot && ctx.mount === 'lan' && (req.method === 'GET' || req.method === 'HEAD')) {
      const file = await findStatic(options.webRoot, ctx.path);
      if (file) return sendStatic(req, res, file);
    }
    if (!match) return send(res, failure(404, 'not found'));
    if (match.allowed) return send(res, { ...failure(405, 'method not allowed'), headers: { allow: match.allowed.join(', ') } });
    ctx.params = match.params;
    if (match.auth !== 'none') {
      const token = match.auth === 'media' ? ctx.query.get('access_token') ?? bearerToken(req.headers.authorization)
        : bearerToken(req.headers.authorization);
      ctx.user = d.tokens.userOf(token);
      if (!ctx.user) return send(res, failure(401, 'unauthorized'));
    }
    let reply;
    try {
      reply = await match.handler(ctx);
    } catch (error) {
      if (!(error instanceof HttpError)) throw error;
      return send(res, failure(error.status, error.message));
    }
    const head = req.method === 'HEAD';
    switch (reply.kind) {
      case 'events':
        if (head) return send(res, { status: 200, type: 'text/event-stream', body: Buffer.alloc(0) }, { head });
        return d.hub.open(res);
      case 'audio':
        return sendFile(ctx, join(media.dir, reply.name), AUDIO_TYPES[reply.format], true);
      case 'file':
        return sendFile(ctx, join(media.dir, reply.name), reply.type, false);
      default:
        return send(res, reply, { head });
    }
  }

  async function sendFile(ctx, file, type, ranges) {
    const { req, res } = ctx;
    const { size } = await stat(file);
    const headers = { 'content-type': type };
    if (ranges) headers['accept-ranges'] = 'bytes';
    const range = ranges ? parseRange(req.headers.range, size) : { kind: 'whole' };
    if (range.kind === 'unsatisfiable') {
      res.writeHead(416, { ...headers, 'content-range': `bytes */${size}`, 'content-length': '0' });
      return res.end();
    }
    const [start, end] = range.kind === 'partial' ? [range.start, range.end] : [0, size - 1];
    if (range.kind === 'partial') headers['content-range'] = `bytes ${start}-${end}/${size}`;
    headers['content-length'] = String(end - start + 1);
    res.writeHead(range.kind === 'partial' ? 206 : 200, headers);
    if (req.method === 'HEAD') return res.end();
    const rate = ctx.bytesPerSecond;
    const source = createReadStream(file, { start, end, highWaterMark: rate ? Math.max(256, Math.floor(rate / 10)) : 65536 });
    const throttle = async function* (chunks) {
      for await (const chunk of chunks) {
        yield chunk;
        await sleep((chunk.length / rate) * 1000);
      }
    };
    // A client that goes away mid-body ends the pipeline early; that is not an error of ours.
    await (rate ? pipeline(source, throttle, res) : pipeline(source, res)).catch(() => {});
  }

  const info = {
    ready: true, host: options.host, address: '127.0.0.1', port, caFile: certs.ca, lanBase,
    lanUrl: `https://127.0.0.1:${port}`, cloudBase: `https://127.0.0.1:${port}/api`, token: primaryToken,
    username: OWNER, testMode: options.testMode, adminBase: options.testMode ? `https://127.0.0.1:${port}/__test` : null,
    enrolment: options.enrolment.outcome,
  };

  return {
    info,
    async close() {
      d.hub.close();
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      if (ownStateDir) await rm(stateDir, { recursive: true, force: true });
    },
  };
}
