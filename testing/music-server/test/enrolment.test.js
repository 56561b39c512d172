import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';

describe('device enrolment', () => {
  let s;
  before(async () => (s = await startMusicServer()));
  after(() => s.stop());
  beforeEach(() => s.admin.reset());

  const ask = (username, deviceName = 'Desktop · Linux · ab12') =>
    s.request('POST', '/device-requests', { body: { username, device_name: deviceName }, token: null });
  const poll = (id, secret) => s.request('POST', `/device-requests/${id}/status`, { body: { secret }, token: null });

  test('outcomes by policy, after a number of pending polls', async () => {
    const cases = [
      { outcome: 'approve', after: 0, answers: ['approved'] },
      { outcome: 'deny', after: 0, answers: ['denied', 'denied'] },
      { outcome: 'expire', after: 1, answers: ['pending', 'expired'] },
      { outcome: 'approve', after: 2, answers: ['pending', 'pending', 'approved', 'approved'] },
      { outcome: 'pending', after: 0, answers: ['pending', 'pending', 'pending'] },
    ];
    for (const [i, c] of cases.entries()) {
      const username = `user${i}`;
      await s.admin.enrolment({ username, outcome: c.outcome, after: c.after });
      const r = await ask(username);
      assert.equal(r.status, 201);
      const { request_id: id, secret, code } = r.json();
      assert.match(code, /^\d{6}$/);
      const states = [];
      for (const _ of c.answers) {
        const reply = await poll(id, secret);
        assert.equal(reply.status, 200);
        states.push(reply.json().state);
      }
      assert.deepEqual(states, c.answers, `${c.outcome} after ${c.after}`);
    }
  });

  test('an approved device gets a token that signs in as the requesting user', async () => {
    const { request_id: id, secret } = (await ask('ann')).json();
    const reply = (await poll(id, secret)).json();
    assert.equal(reply.state, 'approved');
    const verify = await s.request('POST', '/auth/verify', { token: reply.token });
    assert.equal(verify.status, 200);
    assert.deepEqual(verify.json(), { username: 'ann' });
  });

  test('a pending request is decided by the test as the owner would', async () => {
    await s.admin.enrolment({ outcome: 'pending' });
    const { request_id: id, secret } = (await ask('bob')).json();
    assert.equal((await poll(id, secret)).json().state, 'pending');
    const listed = await s.admin.deviceRequests();
    assert.deepEqual(listed.map((r) => [r.username, r.state]), [['bob', 'pending']]);
    await s.admin.decide(id, 'denied');
    assert.deepEqual((await poll(id, secret)).json(), { state: 'denied' });
  });

  test('refusals', async () => {
    await s.admin.enrolment({ username: 'shut', outcome: 'closed' });
    assert.equal((await ask('shut')).status, 403, 'enrolment closed for that name');
    assert.equal((await ask('  ')).status, 400, 'blank user name');
    const { request_id: id } = (await ask('carl')).json();
    assert.equal((await poll(id, 'not-the-secret')).status, 403);
    assert.equal((await poll('0000', 'x')).status, 404);
    const bad = await s.request('POST', '/device-requests', { raw: Buffer.from('{"username":'), headers: { 'content-type': 'application/json' }, token: null });
    assert.equal(bad.status, 400);
    assert.deepEqual(bad.json(), { error: 'bad json' });
    await assert.rejects(s.admin.enrolment({ outcome: 'maybe' }), /400/);
  });

  test('the default policy from the command line applies to every name', async () => {
    const other = await startMusicServer({ args: ['--enrolment', 'closed'] });
    try {
      assert.equal((await other.request('POST', '/device-requests', { body: { username: 'x', device_name: 'y' }, token: null })).status, 403);
    } finally {
      await other.stop();
    }
  });
});
