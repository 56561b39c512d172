// Starts the double as a child process for tests and talks to it over real HTTPS with its CA.
// Used by the double's own tests and meant for the player's browser and end-to-end tests too.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const serverScript = join(dirname(fileURLToPath(import.meta.url)), 'server.js');

/**
 * @param {{args?: string[], testMode?: boolean, startTimeoutMs?: number, env?: Record<string,string>}} [options]
 */
export async function startMusicServer({ args = [], testMode = true, startTimeoutMs = 120_000, env = {} } = {}) {
  const child = spawn(process.execPath, [serverScript, '--port', '0', ...(testMode ? ['--test-mode'] : []), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const first = new Promise((resolve) => lines.once('line', resolve));
  let timer;
  const outcome = await Promise.race([
    first.then((line) => ({ line })),
    exited.then((how) => ({ how })),
    new Promise((resolve) => (timer = setTimeout(() => resolve({ timeout: true }), startTimeoutMs))),
  ]);
  clearTimeout(timer);
  if (!outcome.line) {
    child.kill('SIGKILL');
    throw new Error(`music server did not start (${outcome.timeout ? 'timed out' : `exit ${outcome.how.code}`}): ${stderr}`);
  }
  const info = JSON.parse(outcome.line);
  const ca = readFileSync(info.caFile);

  /** One request; mount "lan" (the root) or "cloud" (under /api). token: null sends no header. */
  const request = (method, path, { body, headers = {}, mount = 'lan', token = info.token, raw } = {}) => {
    const allHeaders = { ...headers };
    if (token !== null && !('authorization' in allHeaders)) allHeaders.authorization = `Bearer ${token}`;
    let payload = raw;
    if (body !== undefined) {
      payload = Buffer.from(JSON.stringify(body));
      allHeaders['content-type'] ??= 'application/json';
    }
    return send({ method, path: (mount === 'cloud' ? '/api' : '') + path, headers: allHeaders, payload });
  };

  const send = ({ method, path, headers, payload }) => new Promise((resolve, reject) => {
    const req = httpsRequest({ host: '127.0.0.1', port: info.port, method, path, headers, ca, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('aborted', () => reject(Object.assign(new Error('response cut short'), { code: 'ECUT', partial: Buffer.concat(chunks), res })));
      res.on('end', () => {
        if (!res.complete) return;
        const bytes = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, bytes, text: bytes.toString('utf8'), json: () => JSON.parse(bytes.toString('utf8')) });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });

  const admin = async (method, path, body) => {
    const reply = await request(method, `/__test${path}`, { body, token: null });
    if (reply.status >= 300) throw new Error(`${method} /__test${path}: ${reply.status} ${reply.text}`);
    return reply.status === 204 ? undefined : reply.json();
  };

  /** Reads the event stream: next() resolves with the next parsed "data:" event. */
  const openEvents = ({ token = info.token, mount = 'lan' } = {}) => new Promise((resolve, reject) => {
    const queue = [];
    const waiting = [];
    let buffer = '';
    let ended = false;
    const req = httpsRequest({ host: '127.0.0.1', port: info.port, path: (mount === 'cloud' ? '/api' : '') + '/events', ca, agent: false,
      headers: { authorization: `Bearer ${token}` } }, (res) => {
      res.setEncoding('utf8');
      const finish = () => {
        ended = true;
        while (waiting.length) waiting.shift().reject(new Error('event stream ended'));
      };
      res.on('data', (text) => {
        buffer += text;
        let cut;
        while ((cut = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, cut);
          buffer = buffer.slice(cut + 2);
          for (const line of block.split('\n')) {
            if (!line.startsWith('data: ')) continue;
            const event = JSON.parse(line.slice(6));
            if (waiting.length) waiting.shift().resolve(event);
            else queue.push(event);
          }
        }
      });
      res.on('end', finish);
      res.on('aborted', finish);
      res.on('error', finish);
      resolve({
        status: res.statusCode,
        headers: res.headers,
        next: () => (queue.length ? Promise.resolve(queue.shift())
          : ended ? Promise.reject(new Error('event stream ended'))
            : new Promise((ok, fail) => waiting.push({ resolve: ok, reject: fail }))),
        ended: () => new Promise((ok) => (ended ? ok() : res.once('close', ok))),
        close: () => req.destroy(),
      });
    });
    req.on('error', (error) => (ended ? undefined : reject(error)));
    req.end();
  });

  return {
    info,
    request,
    openEvents,
    admin: {
      fault: (spec) => admin('POST', '/faults', spec),
      clearFaults: () => admin('DELETE', '/faults'),
      emit: (event) => admin('POST', '/events', event),
      dropEvents: () => admin('POST', '/events/drop'),
      eventClients: async () => (await admin('GET', '/events/clients')).count,
      requests: (path) => admin('GET', `/requests${path ? `?path=${encodeURIComponent(path)}` : ''}`),
      clearRequests: () => admin('DELETE', '/requests'),
      enrolment: (policy) => admin('PUT', '/enrolment', policy),
      deviceRequests: () => admin('GET', '/device-requests'),
      decide: (requestId, state) => admin('POST', `/device-requests/${requestId}`, { state }),
      issueToken: async (username) => (await admin('POST', '/tokens', username ? { username } : {})).token,
      revokeToken: (token) => admin('DELETE', `/tokens/${encodeURIComponent(token)}`),
      state: () => admin('GET', '/state'),
      /** Back to the starting data; `librarySize` makes the library that large from then on. */
      reset: ({ librarySize } = {}) => admin('POST', '/reset', librarySize === undefined ? undefined : { library_size: librarySize }),
      unlist: (trackIds) => admin('POST', '/unlist', { track_ids: trackIds }),
      setLyrics: (trackId, lyrics) => admin('PUT', `/lyrics/${trackId}`, lyrics),
      addNotification: (item) => admin('POST', '/notifications', item),
      radioPending: (pending) => admin('POST', '/radio', { pending }),
      curateRadio: () => admin('POST', '/radio/curate'),
      advanceRequest: (requestId, change) => admin('POST', `/requests/${requestId}`, change),
      setBookProgress: (bookId, change) => admin('PATCH', `/books/${bookId}`, change),
    },
    /** Stops the server with SIGTERM and resolves with how it exited. */
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}
