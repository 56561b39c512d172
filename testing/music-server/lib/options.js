// Command-line options of the double. Every value has a default that stays on this machine.
import { homedir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { OUTCOMES } from './enrolment.js';

export const USAGE = `usage: node server.js [options]
  --host NAME          LAN host name on the certificate (default music.nuvex.lan)
  --port N             port on 127.0.0.1, 0 for any free one (default 8443)
  --token TEXT         the device token printed when ready (default: a random one)
  --test-mode          serve the test control under /__test/
  --enrolment OUTCOME  what device requests get: approve, deny, expire, pending, closed (default approve)
  --enrol-after N      status polls answered "pending" before the outcome (default 0)
  --fault JSON         a fault to arm at start, as /__test/faults takes it (may be repeated)
  --state-dir DIR      where the CA and certificates go (default: a temporary folder, removed at exit)
  --cache-dir DIR      where the generated media are kept (default $NUVEX_MUSIC_SERVER_CACHE,
                       else $XDG_CACHE_HOME/nuvex-music-server)
  --keep-alive-ms N    interval of the comments on idle event streams (default 15000)
  --public-base URL    base of the picture URLs in replies (cover_url, picture_url), for clients that
                       reach this server through a proxy (default: the LAN base)
  --web-root DIR       also serve this built web application at the LAN root (for plain-browser runs)
  --library-size N     tracks in the library: the demo ones, then generated ones up to N, and a
                       playlist of 2,000 entries (default: the demo library alone)`;

export const MAX_LIBRARY_SIZE = 200_000;

export function parseOptions(argv, env = process.env) {
  const { values } = parseArgs({
    args: argv,
    options: {
      host: { type: 'string', default: 'music.nuvex.lan' },
      port: { type: 'string', default: '8443' },
      token: { type: 'string' },
      'test-mode': { type: 'boolean', default: false },
      enrolment: { type: 'string', default: 'approve' },
      'enrol-after': { type: 'string', default: '0' },
      fault: { type: 'string', multiple: true, default: [] },
      'state-dir': { type: 'string' },
      'cache-dir': { type: 'string' },
      'keep-alive-ms': { type: 'string', default: '15000' },
      'web-root': { type: 'string' },
      'public-base': { type: 'string' },
      'library-size': { type: 'string', default: '0' },
      help: { type: 'boolean', default: false },
    },
    strict: true,
  });
  if (values.help) return { help: true };
  const whole = (name, min, max) => {
    const text = values[name];
    if (!/^\d+$/.test(text) || Number(text) < min || Number(text) > max) throw new Error(`--${name} must be a whole number from ${min} to ${max}`);
    return Number(text);
  };
  const publicBase = values['public-base'];
  if (publicBase !== undefined && !/^https?:\/\/[^/?#\s]+(\/[^?#\s]*)?$/.test(publicBase)) throw new Error('--public-base must be an http or https URL');
  if (!/^[A-Za-z0-9.-]+$/.test(values.host)) throw new Error('--host must be a host name');
  if (!OUTCOMES.includes(values.enrolment)) throw new Error(`--enrolment must be one of ${OUTCOMES.join(', ')}`);
  if (values.token !== undefined && !/^[A-Za-z0-9._~+/=-]+$/.test(values.token)) throw new Error('--token must be printable without spaces');
  const faults = values.fault.map((text) => {
    try {
      return JSON.parse(text);
    } catch {
      throw new Error(`--fault is not JSON: ${text}`);
    }
  });
  const cacheHome = env.XDG_CACHE_HOME || join(homedir(), '.cache');
  return {
    host: values.host,
    port: whole('port', 0, 65535),
    token: values.token,
    testMode: values['test-mode'],
    enrolment: { outcome: values.enrolment, after: whole('enrol-after', 0, 1000) },
    faults,
    stateDir: values['state-dir'],
    cacheDir: values['cache-dir'] ?? env.NUVEX_MUSIC_SERVER_CACHE ?? join(cacheHome, 'nuvex-music-server'),
    keepAliveMs: whole('keep-alive-ms', 100, 3_600_000),
    webRoot: values['web-root'],
    publicBase: publicBase?.replace(/\/+$/, ''),
    librarySize: whole('library-size', 0, MAX_LIBRARY_SIZE),
  };
}
