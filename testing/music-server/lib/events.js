// The server-event stream: one open response per client, LF-framed "data: {json}" blocks, and a
// comment now and then so that idle connections stay open through the player's proxy.

export class EventHub {
  #clients = new Set();
  #timer;

  constructor(keepAliveMs) {
    this.#timer = setInterval(() => this.#write(': keep-alive\n\n'), keepAliveMs);
    this.#timer.unref();
  }

  get count() {
    return this.#clients.size;
  }

  open(res) {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.write(': connected\n\n');
    this.#clients.add(res);
    res.on('close', () => this.#clients.delete(res));
  }

  broadcast(event) {
    this.#write(`data: ${JSON.stringify(event)}\n\n`);
  }

  /** Ends every open stream (as a dropped connection would) so that clients reconnect. */
  dropAll() {
    const n = this.#clients.size;
    for (const res of this.#clients) res.destroy();
    this.#clients.clear();
    return n;
  }

  close() {
    clearInterval(this.#timer);
    this.dropAll();
  }

  #write(text) {
    for (const res of this.#clients) res.write(text);
  }
}
