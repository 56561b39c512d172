// A CA and a server certificate for the LAN host name, 127.0.0.1 and localhost, made by the
// project's own script: fresh at every start, or, in a folder that is kept, once and then again
// only when the certificate no longer fits (another host name, or less than a day left).
import { execFile } from 'node:child_process';
import { access } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const script = resolve(dirname(fileURLToPath(import.meta.url)), '../../../scripts/make-test-ca.sh');
const run = promisify(execFile);
// Kept certificates last long enough for a demo folder that is used now and then.
const KEPT_DAYS = 365;

export async function makeCertificates(dir, host, { reuse = false } = {}) {
  const files = { ca: join(dir, 'ca.pem'), cert: join(dir, 'server.pem'), key: join(dir, 'server.key') };
  if (reuse && (await stillFits(files, host))) return files;
  try {
    await run(script, [dir, host, '127.0.0.1', 'localhost'], { env: { ...process.env, TEST_CA_DAYS: String(reuse ? KEPT_DAYS : 2) } });
  } catch (error) {
    throw new Error(`could not make the test certificates: ${error.stderr || error.message}`);
  }
  return files;
}

async function stillFits(files, host) {
  try {
    await Promise.all([access(files.ca), access(files.key)]);
    const { stdout } = await run('openssl', ['x509', '-in', files.cert, '-noout', '-checkend', '86400', '-checkhost', host]);
    return !/does NOT match/.test(stdout);
  } catch {
    return false; // missing, unreadable or expiring: make new ones
  }
}
