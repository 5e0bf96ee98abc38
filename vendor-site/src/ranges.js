// Byte ranges of a file answer, as HTTP servers give them: validators (ETag, Last-Modified), the
// Range request header and the If-Range condition (RFC 9110, sections 8.8, 13.1.5 and 14).

// A strong entity tag that changes whenever the file does.
export function entityTagOf(stat, generation = 0) {
  const base = `${stat.size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}`;
  return generation > 0 ? `"${base}-${generation}"` : `"${base}"`;
}

// Last-Modified in IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"), whole seconds.
export function lastModifiedOf(stat) {
  return new Date(Math.floor(stat.mtimeMs / 1000) * 1000).toUTCString();
}

// The single range a "Range" header asks for, resolved against `size`:
//   { first, last }   a satisfiable range
//   'unsatisfiable'   a well-formed range that lies beyond the file
//   null              no header, another unit, several ranges or a malformed one: the whole file
export function requestedRange(header, size) {
  if (header === undefined) return null;
  const match = /^bytes=(\d*)-(\d*)$/i.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return null;
  if (match[1] === '') {
    // The last N bytes.
    const suffix = Number(match[2]);
    if (suffix === 0) return 'unsatisfiable';
    return size === 0 ? 'unsatisfiable' : { first: Math.max(0, size - suffix), last: size - 1 };
  }
  const first = Number(match[1]);
  const last = match[2] === '' ? size - 1 : Number(match[2]);
  if (last < first && match[2] !== '') return null;
  if (first >= size) return 'unsatisfiable';
  return { first, last: Math.min(last, size - 1) };
}

// Whether an If-Range value lets the range through: an entity tag must match the current one
// strongly; a date must equal the Last-Modified date. Without a validator of that kind the file
// is sent whole.
export function ifRangeHolds(value, { etag, lastModified }) {
  if (value === undefined) return true;
  const text = value.trim();
  if (text.startsWith('"') || text.startsWith('W/')) {
    return etag !== undefined && !text.startsWith('W/') && text === etag;
  }
  if (lastModified === undefined) return false;
  const asked = Date.parse(text);
  return !Number.isNaN(asked) && asked === Date.parse(lastModified);
}
