// Shows `value` as a <select>'s choice, now and whenever it changes; the options are already
// in place when an element's actions run. (Svelte's own select value handling costs the page
// half a kilobyte for three lists.)
export function selectValue(el: HTMLSelectElement, value: unknown) {
  el.value = String(value);
  return { update: (next: unknown) => void (el.value = String(next)) };
}
