// Reply helpers. Every reply states its length: the player's proxy relays content-length, and
// nothing here is chunked except the event stream.

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export function json(status, value) {
  return { status, type: 'application/json', body: Buffer.from(JSON.stringify(value)) };
}

export function noContent() {
  return { status: 204 };
}

export function failure(status, message) {
  return json(status, { error: message });
}

export function send(res, reply, { head = false } = {}) {
  const headers = { ...(reply.headers ?? {}) };
  if (reply.type) headers['content-type'] = reply.type;
  if (reply.status !== 204) headers['content-length'] = String(reply.body?.length ?? 0);
  res.writeHead(reply.status, headers);
  if (head || reply.status === 204) return res.end();
  writeInPieces(res, reply.body ?? Buffer.alloc(0));
}

// TLS encrypts a write whole before any of it leaves, so a large body goes out a piece at a time,
// as a server streaming from its own buffers sends it: the first bytes do not wait for the last.
const PIECE = 256 * 1024;

function writeInPieces(res, body) {
  let at = 0;
  const more = () => {
    while (body.length - at > PIECE) {
      const piece = body.subarray(at, (at += PIECE));
      if (!res.write(piece)) return void res.once('drain', more);
    }
    res.end(body.subarray(at));
  };
  more();
}

const BODY_LIMIT = 1 << 20;

/** Reads the request body whole, up to 1 MiB. */
export async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > BODY_LIMIT) throw new HttpError(413, 'body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

/** The body as JSON, or null when there is none; bad JSON is a 400. */
export function parseJson(bytes) {
  const text = bytes.toString('utf8');
  if (text.trim() === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, 'bad json');
  }
}

/** Checks that body is an object and returns it; fields listed in required must be present. */
export function expectObject(body, ...required) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, 'expected a JSON object');
  for (const name of required) {
    if (!(name in body)) throw new HttpError(400, `missing field "${name}"`);
  }
  return body;
}

export function expectId(text, what = 'id') {
  if (!/^\d+$/.test(text)) throw new HttpError(404, `no such ${what}`);
  return Number(text);
}
