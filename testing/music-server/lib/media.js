// Real audio and cover files for the library, made once with the ffmpeg CLI and kept in a cache
// folder keyed by a hash of what they should contain, so a changed fixture never reuses stale files.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BOOKS, COVER_COLOURS, TRACKS } from './fixtures.js';

const run = promisify(execFile);
const LAYOUT_VERSION = 1;

const ENCODERS = {
  flac: ['-c:a', 'flac', '-f', 'flac'],
  mp3: ['-c:a', 'libmp3lame', '-b:a', '128k', '-f', 'mp3'],
};
export const AUDIO_TYPES = { flac: 'audio/flac', mp3: 'audio/mpeg' };

/** Every file to make: name, and the ffmpeg arguments that write it (output path last). */
function plan() {
  const jobs = [];
  for (const t of TRACKS) {
    jobs.push({ name: `track-${t.id}.${t.format}`, kind: 'audio', args: tone(t.hz, t.seconds, t.format, t) });
  }
  for (const b of BOOKS) {
    const singleFile = b.chapters.some((c) => c.start_sec > 0);
    if (singleFile) {
      const total = b.chapters.reduce((sum, c) => sum + c.seconds, 0);
      jobs.push({ name: `book-${b.id}.${b.format}`, kind: 'audio', args: tone(b.hz, total, b.format, b) });
    } else {
      for (const c of b.chapters) {
        jobs.push({ name: `book-${b.id}-${c.idx}.${b.format}`, kind: 'audio', args: tone(b.hz + 20 * c.idx, c.seconds, b.format, b) });
      }
    }
  }
  COVER_COLOURS.forEach((colour, i) => {
    jobs.push({ name: `cover-${i}.jpg`, kind: 'image',
      args: ['-f', 'lavfi', '-i', `color=c=${colour}:s=256x256`, '-frames:v', '1', '-c:v', 'mjpeg', '-f', 'image2'] });
  });
  return jobs;
}

function tone(hz, seconds, format, tags) {
  return [
    '-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${seconds}:sample_rate=44100`, '-ac', '2',
    '-metadata', `title=${tags.title}`, '-metadata', `artist=${tags.artist ?? tags.authors}`,
    ...(tags.album ? ['-metadata', `album=${tags.album}`] : []),
    ...ENCODERS[format],
  ];
}

async function probeDuration(file) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]);
  const seconds = Number.parseFloat(stdout.trim());
  if (!Number.isFinite(seconds)) throw new Error(`ffprobe gave no duration for ${file}`);
  return Math.round(seconds * 1000) / 1000;
}

/**
 * Makes (or finds) the media files. Returns the folder and the measured duration of each audio file.
 * @returns {Promise<{dir: string, durations: Record<string, number>}>}
 */
export async function ensureMedia(cacheRoot) {
  const jobs = plan();
  const key = createHash('sha256').update(JSON.stringify({ LAYOUT_VERSION, jobs })).digest('hex').slice(0, 16);
  const dir = join(cacheRoot, `media-${key}`);
  const metaFile = join(dir, 'meta.json');
  try {
    return { dir, durations: JSON.parse(await readFile(metaFile, 'utf8')).durations };
  } catch {
    // Not made yet (or cut short): make it all again.
  }
  await mkdir(dir, { recursive: true });
  const durations = {};
  await inBatches(jobs, 4, async (job) => {
    const target = join(dir, job.name);
    const partial = `${target}.${process.pid}.part`;
    try {
      await run('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...job.args, partial]);
    } catch (error) {
      throw new Error(`ffmpeg could not make ${job.name}: ${error.stderr || error.message}`);
    }
    await rename(partial, target);
    if (job.kind === 'audio') durations[job.name] = await probeDuration(target);
  });
  const metaPartial = `${metaFile}.${process.pid}.part`;
  await writeFile(metaPartial, JSON.stringify({ durations }));
  await rename(metaPartial, metaFile);
  return { dir, durations };
}

async function inBatches(items, width, work) {
  let next = 0;
  const lanes = Array.from({ length: Math.min(width, items.length) }, async () => {
    while (next < items.length) await work(items[next++]);
  });
  await Promise.all(lanes);
}
