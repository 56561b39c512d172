import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { MusicServer } from './music-server';

export const LOOPBACK = 'http://127.0.0.1:17600';
export const programPath = resolve(process.env.NUVEX_BUILD_DIR ?? resolve(import.meta.dirname, '../../../build'), 'nuvex-music');

function desktopMissing(): string | undefined {
  if (!process.env.DISPLAY) return 'DISPLAY is not set';
  if (!existsSync(programPath)) return `${programPath} is not built`;
  return undefined;
}
const missing = desktopMissing();

/**
 * The desktop end-to-end tests run where the program is built and a display is there
 * (NUVEX_DESKTOP_E2E=0 skips them). Under CI=true they always run, so a missing program or display
 * fails them instead of passing unseen.
 */
export const desktopProgramReady = process.env.NUVEX_DESKTOP_E2E !== '0' && (process.env.CI === 'true' || !missing);

function portOpen(port: number): Promise<boolean> {
  return new Promise((done) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => (s.destroy(), done(true)));
    s.once('error', () => done(false));
  });
}

export interface DesktopProgram {
  stop(): Promise<void>;
}

/**
 * Starts the program against the double as its LAN server, with folders of its own, and waits for
 * its loopback port. `pageOrigin` is allowed to call the loopback API.
 */
export async function startDesktopProgram(server: MusicServer, pageOrigin: string): Promise<DesktopProgram> {
  if (missing) throw new Error(`the desktop program cannot start: ${missing}`);
  // Another instance would take the launch over and the tests would talk to it.
  if (await portOpen(17600)) throw new Error(`${LOOPBACK} is already in use: quit the program that holds it`);
  const home = mkdtempSync(join(tmpdir(), 'nuvex-e2e-'));
  const trust = join(home, 'trust.pem');
  const system = '/etc/ssl/certs/ca-certificates.crt';
  writeFileSync(trust, (existsSync(system) ? readFileSync(system, 'utf8') : '') + readFileSync(server.info.caFile, 'utf8'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_STATE_HOME: join(home, 'state'),
    NUVEX_LAN_HOST: server.info.host,
    NUVEX_LAN_PORT: String(server.info.port),
    NUVEX_LAN_ADDRESSES: '127.0.0.1,127.0.0.2',
    NUVEX_LAN_CA_FILE: server.info.caFile,
    NUVEX_CLOUD_API_BASE: server.info.cloudBase,
    NUVEX_UPDATE_ENDPOINT: `${server.info.lanUrl}/desktop/latest.json`,
    NUVEX_ALLOWED_ORIGINS: pageOrigin,
    SSL_CERT_FILE: trust,
  };
  const child: ChildProcess = spawn(programPath, [], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  let exited = false;
  child.once('exit', () => (exited = true));
  for (let i = 0; i < 300 && !exited; i++) {
    if (await portOpen(17600)) {
      return {
        async stop() {
          if (!exited) {
            const gone = new Promise((r) => child.once('exit', r));
            child.kill('SIGTERM');
            await Promise.race([gone, new Promise((r) => setTimeout(r, 10_000))]);
            if (!exited) child.kill('SIGKILL');
          }
          rmSync(home, { recursive: true, force: true });
        },
      };
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
  throw new Error(`${programPath} did not open ${LOOPBACK} within 30 s`);
}

export async function loopbackJson(path: string, init?: RequestInit): Promise<any> {
  const res = await fetch(LOOPBACK + path, init);
  return res.status === 204 ? undefined : res.json();
}
