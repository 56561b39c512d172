// Shows `value` as a <select>'s choice, now and whenever it changes (`{@attach selectValue(v)}`);
// the options are already in place when an element's attachments run. (Svelte's own select value
// handling costs the page half a kilobyte for three lists.)
export const selectValue = (value: unknown) => (el: HTMLSelectElement) => void (el.value = String(value));
