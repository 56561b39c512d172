// Byte ranges of one file: "bytes=a-b", "bytes=a-" and "bytes=-n". A header naming several ranges,
// or one that is not a byte range at all, is ignored and the whole file is sent, as HTTP allows.

/**
 * @param {string|undefined} header the Range request header
 * @param {number} size the file size in bytes
 * @returns {{kind:'whole'} | {kind:'partial', start:number, end:number} | {kind:'unsatisfiable'}}
 *   end is inclusive
 */
export function parseRange(header, size) {
  if (!header) return { kind: 'whole' };
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return { kind: 'whole' };
  let start;
  let end;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0) return { kind: 'unsatisfiable' };
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
    if (match[2] !== '' && Number(match[2]) < start) return { kind: 'whole' };
  }
  if (start >= size) return { kind: 'unsatisfiable' };
  return { kind: 'partial', start, end };
}
