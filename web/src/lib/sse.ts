// Incremental parser for the server-event stream: blocks end at a blank line ("\n\n"),
// each "data: " line in a block is one JSON event (data lines are not joined).
const MAX_PENDING = 1 << 20; // a stream that never sends a blank line must not grow memory forever

export class EventStreamParser {
  private buffer = '';
  private readonly decoder = new TextDecoder();

  /** Feeds raw bytes (or already decoded text) and returns the events completed by them. */
  push(chunk: Uint8Array | string): unknown[] {
    this.buffer += typeof chunk === 'string' ? chunk : this.decoder.decode(chunk, { stream: true });
    const events: unknown[] = [];
    let end: number;
    while ((end = this.buffer.indexOf('\n\n')) >= 0) {
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      for (const line of block.split('\n')) {
        if (!line.startsWith('data: ')) continue;
        try {
          events.push(JSON.parse(line.slice(6)));
        } catch {
          // a line that does not parse is skipped
        }
      }
    }
    if (this.buffer.length > MAX_PENDING) this.buffer = '';
    return events;
  }
}
