import { describe, expect, it } from 'vitest';
import { applySpectrum, createReader, modeIndex, vizState } from './visualizer';

const flat = (x: number) => new Array(24).fill(x);

describe('the visualiser step', () => {
  it('a band falling from 1.0 to 0 shows 0.82, then 0.6724; its peak falls by 0.008 a read', () => {
    const v = vizState();
    applySpectrum(v, flat(1));
    applySpectrum(v, flat(0));
    expect([v.levels[5], v.peaks[5]]).toEqual([0.82, 0.992]);
    applySpectrum(v, flat(0));
    expect(v.levels[5]).toBeCloseTo(0.6724, 10);
    expect(v.peaks[5]).toBeCloseTo(0.984, 10);
  });

  it('a bass 1.3 times the running mean kicks; then the kick decays by 0.88 a read', () => {
    const v = vizState();
    v.mean = 0.5;
    applySpectrum(v, flat(0.65));
    expect(v.kick).toBe(1);
    expect(v.mean).toBeCloseTo(0.515, 10);
    v.mean = 1;
    applySpectrum(v, flat(0.65));
    expect(v.kick).toBeCloseTo(0.88, 10);
    applySpectrum(v, flat(0.65));
    expect(v.kick).toBeCloseTo(0.88 * 0.88, 10);
  });

  it('no data leaves everything as it is; a missing band counts as 0', () => {
    const v = vizState();
    applySpectrum(v, flat(1));
    applySpectrum(v, []);
    expect([v.levels[0], v.peaks[0]]).toEqual([1, 1]);
    applySpectrum(v, [1]);
    expect(v.levels[1]).toBe(0.82);
  });

  it.each([
    ['0', 0],
    ['3', 3],
    ['2', 2],
    [null, 0],
    ['NaN', 0],
    ['-1', 0],
    ['4', 0],
    ['1.5', 0],
  ])('a stored mode %j reads as %d', (stored, mode) => expect(modeIndex(stored)).toBe(mode));
});

describe('the reads', () => {
  it('one spectrum and one waveform read in flight at most, each no sooner than 33 ms after the last start', async () => {
    const v = vizState();
    const pending: ((x: unknown) => void)[] = [];
    let spectra = 0;
    let waves = 0;
    const r = createReader(v, {
      spectrum: () => (spectra++, new Promise((ok) => pending.push(ok as (x: unknown) => void))),
      waveform: () => (waves++, Promise.resolve([0.5, -0.5])),
    });
    for (let t = 40; t < 400; t += 16) r.tick(t);
    await Promise.resolve();
    expect([spectra, waves]).toEqual([1, 1]);
    pending[0](flat(1));
    await new Promise((ok) => setTimeout(ok, 0));
    r.tick(450);
    expect(spectra).toBe(2);
    expect(v.levels[0]).toBe(1);
    expect(v.waveform).toEqual([0.5, -0.5]);
    r.tick(460);
    expect(spectra).toBe(2);
  });

  it('outside desktop mode no waveform is asked for; a reply after the visualiser went is dropped', async () => {
    const v = vizState();
    let answer: (x: number[]) => void = () => {};
    const r = createReader(v, { spectrum: () => new Promise((ok) => (answer = ok)) });
    r.tick(100);
    r.stop();
    answer(flat(1));
    await new Promise((ok) => setTimeout(ok, 0));
    expect(v.levels[0]).toBe(0);
  });
});
