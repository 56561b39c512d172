// The playing row's three bars, stepped by a timer of the page's own: the web view paints without
// compositing, and a CSS animation of their height cost it more than changing them at their five
// steps a second. A step sets the bars' background sizes, not their heights: a height lays the bars
// out, and where that layout met another in the same frame (the seek row's second, a track change)
// the web view repainted the whole scrolling page column; a background repaints the bars alone.

export const BAR_STEP_MS = 200;
const LOW_PX = 3;
const HIGH_PX = 14;
/** Steps of one swing up; the bars go up and back down, each one step behind the one before it. */
const LEVELS = 4;

/** The bars' heights in px at a step: each rises in four steps, falls back the same way, and waits at full height for its turn. */
export function barHeights(step: number): number[] {
  return [0, 1, 2].map((delay) => {
    if (step < delay) return HIGH_PX;
    const phase = (step - delay) % (2 * LEVELS);
    const level = phase < LEVELS ? phase : 2 * LEVELS - 1 - phase;
    return LOW_PX + ((HIGH_PX - LOW_PX) * level) / (LEVELS - 1);
  });
}

interface BarsHost {
  querySelectorAll(selector: 'i'): ArrayLike<{ style: { backgroundSize: string } }>;
}

/** Swings the bars inside `host` until the returned function is called. */
export function swingBars(host: BarsHost, every = BAR_STEP_MS): () => void {
  const bars = host.querySelectorAll('i');
  let step = 0;
  const show = () => barHeights(step).forEach((px, i) => bars[i] && (bars[i].style.backgroundSize = `100% ${px}px`));
  show();
  const timer = setInterval(() => {
    step++;
    show();
  }, every);
  return () => clearInterval(timer);
}
