// Types of harness.js for TypeScript tests.

export interface MusicServerInfo {
  ready: true;
  host: string;
  address: '127.0.0.1';
  port: number;
  caFile: string;
  /** https://<host>:<port>, the LAN server (resolve the host to 127.0.0.1) */
  lanBase: string;
  lanUrl: string;
  /** https://127.0.0.1:<port>/api, the cloud API */
  cloudBase: string;
  token: string;
  username: string;
  testMode: boolean;
  adminBase: string | null;
  enrolment: string;
}

export interface Reply {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  bytes: Buffer;
  text: string;
  json(): any;
}

export interface RequestOptions {
  body?: unknown;
  raw?: Buffer;
  headers?: Record<string, string>;
  mount?: 'lan' | 'cloud';
  /** null sends no Authorization header; the default is the printed token */
  token?: string | null;
}

export interface EventReader {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  next(): Promise<any>;
  ended(): Promise<void>;
  close(): void;
}

export interface FaultSpec {
  path: string;
  action?: 'status' | 'delay' | 'drop' | 'cut' | 'hang' | 'slow';
  method?: string;
  mount?: 'lan' | 'cloud';
  times?: number;
  delayMs?: number;
  status?: number;
  body?: unknown;
  bytes?: number;
  bytesPerSecond?: number;
}

export interface LoggedRequest {
  at: number;
  mount: 'lan' | 'cloud';
  method: string;
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

export interface MusicServer {
  info: MusicServerInfo;
  request(method: string, path: string, options?: RequestOptions): Promise<Reply>;
  openEvents(options?: { token?: string; mount?: 'lan' | 'cloud' }): Promise<EventReader>;
  admin: {
    fault(spec: FaultSpec | FaultSpec[]): Promise<unknown[]>;
    clearFaults(): Promise<void>;
    emit(event: { type: string; [field: string]: unknown }): Promise<{ delivered: number }>;
    dropEvents(): Promise<{ dropped: number }>;
    eventClients(): Promise<number>;
    requests(path?: string): Promise<LoggedRequest[]>;
    clearRequests(): Promise<void>;
    enrolment(policy: { username?: string; outcome: 'approve' | 'deny' | 'expire' | 'pending' | 'closed'; after?: number }): Promise<void>;
    deviceRequests(): Promise<Array<{ request_id: string; username: string; device_name: string; code: string; state: string; polls: number }>>;
    decide(requestId: string, state: 'approved' | 'denied' | 'expired'): Promise<unknown>;
    issueToken(username?: string): Promise<string>;
    revokeToken(token: string): Promise<void>;
    state(): Promise<any>;
    /** Back to the starting data; `librarySize` makes the library that large from then on. */
    reset(options?: { librarySize?: number }): Promise<void>;
    /** Those tracks leave /library/tracks; playlists and their replacement still take them. */
    unlist(trackIds: number[]): Promise<void>;
    setLyrics(trackId: number, lyrics: { synced?: string | null; plain?: string | null }): Promise<void>;
    addNotification(item: { title: string; kind?: string; body?: string; created_at?: string; read?: boolean }): Promise<any>;
    /** the next station starts with this many rows still being picked (track_id null), and curating */
    radioPending(pending: number): Promise<void>;
    /** gives every pending row a new radio track, clears curating and sends "radio" */
    curateRadio(): Promise<any>;
    /** moves a request on and sends "request"; "done" brings its songs into the library */
    advanceRequest(
      requestId: number,
      change: { state?: string; progress?: number; queue_position?: number; detail?: string; songs?: { name: string; done: boolean }[] },
    ): Promise<any>;
    setBookProgress(bookId: number, change: { progress_chapter?: number; progress_position?: number }): Promise<any>;
  };
  stop(): Promise<{ code: number | null; signal: string | null }>;
}

export function startMusicServer(options?: {
  args?: string[];
  testMode?: boolean;
  startTimeoutMs?: number;
  env?: Record<string, string>;
}): Promise<MusicServer>;
