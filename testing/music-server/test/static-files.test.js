import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startMusicServer } from '../harness.js';

describe('a web application at the LAN root', () => {
  let s;
  let root;
  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'web-root-'));
    mkdirSync(join(root, 'assets'));
    writeFileSync(join(root, 'index.html'), '<!doctype html><div id="app"></div>');
    writeFileSync(join(root, 'assets', 'index-abc.js'), 'export {};');
    writeFileSync(join(tmpdir(), 'outside-web-root.txt'), 'secret');
    s = await startMusicServer({ args: ['--web-root', root] });
  });
  after(async () => {
    await s.stop();
    rmSync(root, { recursive: true, force: true });
  });

  test('pages and files are served; the API keeps its paths', async () => {
    const cases = [
      ['/', 200, 'text/html; charset=utf-8', '<!doctype html>'],
      ['/assets/index-abc.js', 200, 'text/javascript; charset=utf-8', 'export {};'],
      ['/settings', 200, 'text/html; charset=utf-8', '<!doctype html>'],
      ['/assets/missing.js', 404, 'application/json', '{"error":"not found"}'],
      ['/..%2foutside-web-root.txt', 404, 'application/json', '{"error":"not found"}'],
      ['/library/tracks', 401, 'application/json', '{"error":"unauthorized"}'],
      ['/api/', 404, 'application/json', '{"error":"not found"}'],
    ];
    for (const [path, status, type, start] of cases) {
      const reply = await s.request('GET', path, { token: null });
      assert.equal(reply.status, status, path);
      assert.equal(reply.headers['content-type'], type, path);
      assert.ok(reply.text.startsWith(start), `${path}: ${reply.text}`);
    }
  });

  test('a web root that is not a folder stops the start', async () => {
    await assert.rejects(startMusicServer({ args: ['--web-root', join(root, 'index.html')] }), /is not a folder/);
  });
});
