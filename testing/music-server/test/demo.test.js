import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';

const demoScript = resolve(dirname(fileURLToPath(import.meta.url)), '../../../scripts/demo.sh');
const build = mkdtempSync(join(tmpdir(), 'demo-build-'));
after(() => rmSync(build, { recursive: true, force: true }));

// A stand-in for the player: it records its settings and asks the LAN server for /health the way
// the player would (host name pinned to 127.0.0.1, the demo CA), then ends without serving.
const probe = `
const https = require('node:https');
const fs = require('node:fs');
const e = process.env;
https.get({ host: '127.0.0.1', port: Number(e.NUVEX_LAN_PORT), path: '/health', servername: e.NUVEX_LAN_HOST,
  ca: fs.readFileSync(e.NUVEX_LAN_CA_FILE), agent: false }, (res) => {
  fs.writeFileSync(process.argv[2], JSON.stringify({ env: e, health: res.statusCode }));
}).on('error', (err) => fs.writeFileSync(process.argv[2], JSON.stringify({ env: e, health: err.message })));
`;

test('the demo points the player at the double with folders of its own, and says why it cannot play', (t) => {
  writeFileSync(join(build, 'probe.cjs'), probe);
  writeFileSync(join(build, 'nuvex-music'), `#!/bin/sh\nexec node '${join(build, 'probe.cjs')}' '${join(build, 'seen.json')}'\n`);
  chmodSync(join(build, 'nuvex-music'), 0o755);
  if (process.env.NUVEX_MUSIC_SERVER_CACHE) {
    mkdirSync(process.env.NUVEX_MUSIC_SERVER_CACHE, { recursive: true });
    symlinkSync(process.env.NUVEX_MUSIC_SERVER_CACHE, join(build, 'music-server-cache'));
  }
  const home = join(build, 'user-home');
  mkdirSync(home);
  const run = spawnSync('bash', [demoScript], {
    env: { PATH: process.env.PATH, HOME: home, DISPLAY: ':99', BUILD_DIR: build, XDG_RUNTIME_DIR: join(build, 'no-runtime') },
    encoding: 'utf8', timeout: 180_000,
  });
  // Outside CI a player the developer runs may hold the port; in CI nothing else may.
  if (process.env.CI !== 'true' && /already in use/.test(run.stderr)) return t.skip('127.0.0.1:17600 is taken on this machine');
  assert.equal(run.status, 1, run.stderr);
  assert.match(run.stderr, /ended \(status 0\) without opening its loopback server at 127\.0\.0\.1:17600/);
  assert.match(run.stderr, /the demo cannot play/);
  assert.match(run.stdout, /approved automatically/);

  assert.ok(existsSync(join(build, 'seen.json')), run.stderr + run.stdout);
  const seen = JSON.parse(readFileSync(join(build, 'seen.json'), 'utf8'));
  assert.equal(seen.health, 200, 'the double answered through its CA under the LAN host name');
  const env = seen.env;
  const { token } = JSON.parse(readFileSync(join(build, 'demo', 'music-server', 'ready.json'), 'utf8'));
  assert.ok(run.stdout.includes(`\n      ${token}\n`), 'the sign-in token is printed on a line of its own');
  assert.equal(env.NUVEX_LAN_ADDRESSES, '127.0.0.1,127.0.0.2');
  assert.equal(env.NUVEX_CLOUD_API_BASE, `https://127.0.0.1:${env.NUVEX_LAN_PORT}/api`);
  assert.match(env.NUVEX_UPDATE_ENDPOINT, /^https:\/\/127\.0\.0\.1:\d+\//);
  for (const name of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_RUNTIME_DIR', 'TMPDIR']) {
    assert.ok(env[name].startsWith(join(build, 'demo')), `${name}=${env[name]}`);
  }
  assert.deepEqual(spawnSync('ls', [home]).stdout.toString(), '', "nothing lands in the user's home");

  // A second run keeps the CA, the certificate and the token, so a signed-in player stays signed in.
  const ca = readFileSync(seen.env.NUVEX_LAN_CA_FILE, 'utf8');
  const again = spawnSync('bash', [demoScript], {
    env: { PATH: process.env.PATH, HOME: home, DISPLAY: ':99', BUILD_DIR: build, XDG_RUNTIME_DIR: join(build, 'no-runtime') },
    encoding: 'utf8', timeout: 180_000,
  });
  assert.equal(again.status, 1, again.stderr);
  const seenAgain = JSON.parse(readFileSync(join(build, 'seen.json'), 'utf8'));
  assert.equal(seenAgain.health, 200, 'the kept certificate still serves');
  assert.equal(readFileSync(seenAgain.env.NUVEX_LAN_CA_FILE, 'utf8'), ca);
  assert.equal(JSON.parse(readFileSync(join(build, 'demo', 'music-server', 'ready.json'), 'utf8')).token, token);

  return new Promise((done) => {
    const socket = connect(Number(env.NUVEX_LAN_PORT), '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      done(assert.fail('the double is still running after the demo ended'));
    });
    socket.on('error', (error) => done(assert.equal(error.code, 'ECONNREFUSED')));
  });
});

test('without a built player the demo says what to run', () => {
  const empty = join(build, 'empty');
  mkdirSync(empty);
  const run = spawnSync('bash', [demoScript], { env: { PATH: process.env.PATH, BUILD_DIR: empty, DISPLAY: ':99' }, encoding: 'utf8' });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /nuvex-music is not built; run: make demo/);
  assert.ok(!existsSync(join(empty, 'demo')));
});
