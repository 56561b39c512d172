// The program's main window signs in (typed, as a user does), opens the Songs tab and plays its
// first row with repeat-one on, so the playing row stays in view; then the web process's CPU time
// is read from /proc over a span while playing and over the same span paused (the peer).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const { startMusicServer } = await import(resolve(root, 'testing/music-server/harness.js'));
const [build, secondsText] = process.argv.slice(2);
const seconds = Math.max(5, Number(secondsText) || 30);
const LOOPBACK = 'http://127.0.0.1:17600';
const GOAL_PERCENT = 5;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
// Where the Home view's "All Tracks" card lies in the 1280 × 840 main window.
const ALL_TRACKS_CARD = { x: 420, y: 110 };
const LIBRARIES = (process.env.NUVEX_BENCH_LIBRARIES ?? "0,20000").split(",").map(Number);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, test, ms = 30_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test().catch(() => false)) return;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}`);
}
const portOpen = () =>
  new Promise((done) => {
    const s = connect(17600, '127.0.0.1');
    s.once('connect', () => (s.destroy(), done(true)));
    s.once('error', () => done(false));
  });
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const loopback = (path, body) =>
  fetch(LOOPBACK + path, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) }).then((r) => (r.status === 204 ? null : r.json()));

function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** CPU time (ticks) of each web process below `pid`. */
function webProcessTicks(pid) {
  const table = processTable();
  const below = new Set([pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [p, info] of table) if (!below.has(p) && below.has(info.ppid)) (below.add(p), (grew = true));
  }
  const out = new Map();
  for (const p of below) if (table.get(p)?.comm.startsWith('WebKitWebProces')) out.set(p, table.get(p).ticks);
  return out;
}

/** Percent of one core used by each web process over `s` seconds. */
async function cpuPercent(pid, s) {
  const before = webProcessTicks(pid);
  const t0 = performance.now();
  await sleep(s * 1000);
  const after = webProcessTicks(pid);
  const wall = (performance.now() - t0) / 1000;
  const out = new Map();
  for (const [p, ticks] of after) if (before.has(p)) out.set(p, ((ticks - before.get(p)) / TICKS / wall) * 100);
  return out;
}

async function startProgram(server) {
  if (await portOpen()) throw new Error(`${LOOPBACK} is already in use`);
  const home = mkdtempSync(join(tmpdir(), 'nuvex-web-cpu-'));
  const trust = join(home, 'trust.pem');
  writeFileSync(trust, readFileSync(server.info.caFile, 'utf8'));
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'), XDG_STATE_HOME: join(home, 'state'),
    NUVEX_LAN_HOST: server.info.host, NUVEX_LAN_PORT: String(server.info.port), NUVEX_LAN_ADDRESSES: '127.0.0.1,127.0.0.2',
    NUVEX_LAN_CA_FILE: server.info.caFile, NUVEX_CLOUD_API_BASE: server.info.cloudBase,
    NUVEX_UPDATE_ENDPOINT: `${server.info.lanUrl}/desktop/latest.json`, SSL_CERT_FILE: trust,
  };
  const child = spawn(join(build, 'nuvex-music'), [], { env, stdio: 'ignore', detached: true });
  const gone = new Promise((r) => child.once('exit', r));
  const stop = async () => {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already ended
    }
    if ((await Promise.race([gone.then(() => true), sleep(10_000).then(() => false)])) === false) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already ended
      }
      await gone;
    }
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await until('the loopback server', portOpen);
  } catch (error) {
    await stop();
    throw error;
  }
  return { pid: child.pid, stop };
}

async function measure(librarySize) {
  const buildCache = join(build, 'music-server-cache');
  const server = await startMusicServer({ args: librarySize > 0 ? ['--library-size', String(librarySize)] : [], env: existsSync(buildCache) ? { NUVEX_MUSIC_SERVER_CACHE: buildCache } : {} });
  let program = null;
  try {
    const tracks = (await server.request('GET', '/library/tracks')).json();
    const first = tracks.find((t) => !t.origin);
    program = await startProgram(server);
    // A search may meet a window that goes while it looks (X's BadWindow): it is asked again.
    let window = '';
    await until('the main window', async () => (window = xdotool('search', '--onlyvisible', '--name', '^Nuvex Music$').split('\n')[0]) !== '');
    // The sign-in screen is drawn once a picture of the window no longer compresses to a blank one.
    await until('the sign-in screen', async () => execFileSync('import', ['-window', 'root', 'png:-']).length > 15_000, 90_000);
    await sleep(500);
    xdotool('windowactivate', '--sync', window);
    xdotool('key', 'Tab');
    // From stdin: a token that begins with "-" would be read as an option.
    execFileSync('xdotool', ['type', '--delay', '2', '--file', '-'], { input: server.info.token });
    xdotool('key', 'Return');
    await until('the library request', async () => (await server.admin.requests('/library/tracks')).length > 1).catch((error) => {
      if (process.env.NUVEX_BENCH_SCREENSHOT) execFileSync('import', ['-window', 'root', process.env.NUVEX_BENCH_SCREENSHOT]);
      throw error;
    });
    await sleep(2000); // the library shown on Home
    xdotool('mousemove', '--window', window, String(ALL_TRACKS_CARD.x), String(ALL_TRACKS_CARD.y), 'click', '1');
    await sleep(1000);
    await loopback('/control/cmd', { action: 'repeat' });
    await loopback('/control/cmd', { action: 'playTrack', id: first.id });
    await until('the engine playing', async () => (await loopback('/player/status')).playing === true);
    if (process.env.NUVEX_BENCH_SCREENSHOT) execFileSync('import', ['-window', 'root', process.env.NUVEX_BENCH_SCREENSHOT]);
    await sleep(2000);
    const playing = await cpuPercent(program.pid, seconds);
    await loopback('/player/cmd', { action: 'pause' });
    await until('the engine paused', async () => (await loopback('/player/status')).playing === false);
    await sleep(2000);
    const paused = await cpuPercent(program.pid, seconds);
    // The main window's process is the busiest one while playing.
    const main = [...playing.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
    const sum = (m) => [...m.values()].reduce((a, b) => a + b, 0);
    return { tracks: tracks.length, main: playing.get(main) ?? NaN, mainPaused: paused.get(main) ?? NaN, all: sum(playing), allPaused: sum(paused) };
  } finally {
    await program?.stop();
    await server.stop();
  }
}

let met = true;
for (const size of LIBRARIES) {
  const r = await measure(size);
  const ratio = r.main / Math.max(r.mainPaused, 0.1);
  console.log(
    `${r.tracks} tracks, Songs tab\tweb process playing ${r.main.toFixed(1)} % of a core\tpaused (peer) ${r.mainPaused.toFixed(1)} %\tratio ${ratio.toFixed(2)}` +
      `\tall web processes ${r.all.toFixed(1)} % / ${r.allPaused.toFixed(1)} %\t(${seconds} s each)`,
  );
  met &&= r.main < GOAL_PERCENT;
}
console.log(`goal (the web process under ${GOAL_PERCENT} % of one core while playing, both libraries): ${met ? 'goal met' : 'goal not met'}`);
