// The visualiser: its data step, the mode, the reads (one of each kind in flight at most), and drawing.

export const BANDS = 24;
export const MODES = ['tunnel', 'scope', 'plasma', 'bars'] as const;
export type Mode = (typeof MODES)[number];
export const READ_EVERY_MS = 33;
export const DEFAULT_COLOUR = '#7C5CFF';

export interface VizState {
  levels: number[];
  peaks: number[];
  waveform: number[];
  lastRead: number;
  hue: number;
  mean: number;
  kick: number;
}

export const vizState = (): VizState => ({
  levels: new Array(BANDS).fill(0),
  peaks: new Array(BANDS).fill(0),
  waveform: new Array(512).fill(0),
  lastRead: 0,
  hue: 0,
  mean: 0,
  kick: 0,
});

/** One spectrum read: levels rise at once and fall by 0.82, peaks fall by 0.008, a bass jump kicks. */
export function applySpectrum(v: VizState, values: readonly number[]): void {
  if (values.length === 0) return; // no data: nothing decays
  for (let k = 0; k < BANDS; k++) {
    const x = Number(values[k]) || 0;
    v.levels[k] = x > v.levels[k] ? x : v.levels[k] * 0.82;
    v.peaks[k] = v.levels[k] > v.peaks[k] ? v.levels[k] : v.peaks[k] - 0.008;
  }
  const bass = [0, 1, 2, 3].reduce((sum, k) => sum + (Number(values[k]) || 0), 0) / 4;
  v.kick = bass > 1.25 * v.mean ? 1 : v.kick * 0.88;
  v.mean = v.mean * 0.9 + bass * 0.1;
}

/** The stored mode; anything but 0 to 3 reads as 0. */
export function modeIndex(stored: string | null): number {
  return stored !== null && /^[0-3]$/.test(stored.trim()) ? Number(stored) : 0;
}

export interface VizReads {
  spectrum(): Promise<number[]>;
  /** Absent where there is no engine to ask (outside desktop mode). */
  waveform?(): Promise<unknown>;
}

/** On each frame: a read of each kind when 33 ms have passed since the last start and the previous one has answered. */
export function createReader(v: VizState, reads: VizReads) {
  let spectrumBusy = false;
  let waveBusy = false;
  let live = true;
  return {
    tick(frameMs: number): void {
      if (frameMs - v.lastRead <= READ_EVERY_MS) return;
      v.lastRead = frameMs;
      if (!spectrumBusy) {
        spectrumBusy = true;
        reads.spectrum().then(
          (values) => live && applySpectrum(v, Array.isArray(values) ? values : []),
          () => {},
        ).finally(() => (spectrumBusy = false));
      }
      if (reads.waveform && !waveBusy) {
        waveBusy = true;
        reads.waveform().then(
          (w) => {
            if (live && Array.isArray(w) && w.length > 0) v.waveform = w.map((x) => Number(x) || 0);
          },
          () => {},
        ).finally(() => (waveBusy = false));
      }
    },
    /** Replies still in flight are dropped. */
    stop(): void {
      live = false;
    },
  };
}

/** One frame on a canvas W × H. */
export function drawFrame(ctx: CanvasRenderingContext2D, v: VizState, mode: number, W: number, H: number, nowMs: number, accent: string): void {
  const cx = W / 2;
  const cy = H / 2;
  const m = Math.min(W, H);
  const kick = v.kick;
  v.hue = (v.hue + 0.4 + kick * 2.5) % 360;
  const name = MODES[mode];
  if (name === 'bars') {
    ctx.clearRect(0, 0, W, H);
    ctx.fillStyle = accent || DEFAULT_COLOUR;
    const w = W / BANDS;
    for (let k = 0; k < BANDS; k++) {
      const h = Math.max(2, v.levels[k] * (H - 6));
      ctx.globalAlpha = 0.85;
      ctx.fillRect(k * w + 1, H - h, w - 2, h);
      ctx.globalAlpha = 1;
      ctx.fillRect(k * w + 1, H - Math.max(2, v.peaks[k] * (H - 6)) - 3, w - 2, 2);
    }
    return;
  }
  const z = name === 'plasma' ? 1.015 + kick * 0.03 : name === 'tunnel' ? 0.982 - kick * 0.02 : 1.006;
  ctx.save();
  ctx.globalAlpha = 0.96 - kick * 0.05;
  ctx.translate(cx, cy);
  ctx.rotate(0.004 + kick * 0.012);
  ctx.scale(z, z);
  ctx.drawImage(ctx.canvas, -cx, -cy, W, H);
  ctx.restore();
  ctx.fillStyle = 'rgba(0,0,0,0.06)';
  ctx.fillRect(0, 0, W, H);
  const colour = `hsl(${v.hue},90%,${55 + kick * 20}%)`;
  ctx.lineWidth = 2 + kick * 3;
  ctx.strokeStyle = colour;
  ctx.shadowColor = colour;
  ctx.shadowBlur = 14 + kick * 20;
  if (name === 'plasma') {
    for (let e = 0; e < 8; e++) {
      const level = v.levels[3 * e] ?? 0;
      const angle = nowMs / 900 + (e / 8) * Math.PI * 2;
      const d = m * (0.12 + level * 0.3);
      const x = cx + Math.cos(angle) * d * 1.4;
      const y = cy + Math.sin(angle * 1.3) * d;
      const r = 8 + level * 46 + kick * 10;
      const g = ctx.createRadialGradient(x, y, 0, x, y, r);
      g.addColorStop(0, `hsla(${(v.hue + e * 40) % 360},95%,62%,0.9)`);
      g.addColorStop(1, 'transparent');
      ctx.fillStyle = g;
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fill();
    }
  } else {
    ctx.beginPath();
    if (name === 'scope') {
      const n = v.waveform.length;
      for (let j = 0; j < n; j++) ctx.lineTo((j / Math.max(1, n - 1)) * W, cy + (v.waveform[j] || 0) * H * 0.42);
    } else {
      for (let j = 0; j <= 96; j++) {
        const a = (j / 96) * Math.PI * 2 + v.hue / 57;
        const r = 0.22 * m + v.levels[j % BANDS] * m * 0.24 + kick * 18;
        ctx.lineTo(cx + Math.cos(a) * r, cy + Math.sin(a) * r);
      }
      ctx.closePath();
    }
    ctx.stroke();
  }
  ctx.shadowBlur = 0;
}
