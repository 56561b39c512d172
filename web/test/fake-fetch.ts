// A recording fetch for unit tests: replies come from a handler, every request is kept.
export interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

export type Reply = { status?: number; body?: unknown; raw?: string } | Error;

export function fakeFetch(handler: (req: Sent) => Reply | Promise<Reply> = () => ({ body: {} })) {
  const sent: Sent[] = [];
  const fn = (async (input: string, init: RequestInit = {}) => {
    const req: Sent = {
      url: String(input),
      method: init.method ?? 'GET',
      headers: { ...(init.headers as Record<string, string>) },
      body: typeof init.body === 'string' ? tryJson(init.body) : init.body,
    };
    sent.push(req);
    const reply = await abortable(handler(req), init.signal ?? undefined);
    if (reply instanceof Error) throw reply;
    const status = reply.status ?? 200;
    const text = reply.raw ?? (reply.body === undefined ? '' : JSON.stringify(reply.body));
    return new Response(status === 204 ? null : text, { status });
  }) as unknown as typeof fetch;
  return { fetch: fn, sent };
}

function tryJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function abortable<T>(value: T | Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return Promise.resolve(value);
  return new Promise<T>((ok, fail) => {
    if (signal.aborted) return fail(signal.reason);
    signal.addEventListener('abort', () => fail(signal.reason), { once: true });
    Promise.resolve(value).then(ok, fail);
  });
}
