// A CA and a server certificate made fresh at every start by the project's own script, for the
// LAN host name, 127.0.0.1 and localhost.
import { execFile } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const script = resolve(dirname(fileURLToPath(import.meta.url)), '../../../scripts/make-test-ca.sh');

export async function makeCertificates(dir, host) {
  try {
    await promisify(execFile)(script, [dir, host, '127.0.0.1', 'localhost']);
  } catch (error) {
    throw new Error(`could not make the test certificates: ${error.stderr || error.message}`);
  }
  return { ca: join(dir, 'ca.pem'), cert: join(dir, 'server.pem'), key: join(dir, 'server.key') };
}
