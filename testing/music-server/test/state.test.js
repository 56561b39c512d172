import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { startMusicServer } from '../harness.js';

const stateDir = mkdtempSync(join(tmpdir(), 'double-state-'));
after(() => rmSync(stateDir, { recursive: true, force: true }));

test('a state folder keeps the CA, the certificate and every token issued across a restart', async () => {
  const first = await startMusicServer({ args: ['--state-dir', stateDir] });
  const issued = await first.admin.issueToken('ann');
  const ca = readFileSync(first.info.caFile, 'utf8');
  await first.stop();
  assert.equal(statSync(join(stateDir, 'tokens.json')).mode & 0o777, 0o600);

  const second = await startMusicServer({ args: ['--state-dir', stateDir] });
  try {
    assert.equal(second.info.token, first.info.token);
    assert.equal(readFileSync(second.info.caFile, 'utf8'), ca);
    assert.deepEqual((await second.request('POST', '/auth/verify', { token: issued })).json(), { username: 'ann' });
    assert.deepEqual((await second.request('POST', '/auth/verify')).json(), { username: 'demo' });
  } finally {
    await second.stop();
  }
});
