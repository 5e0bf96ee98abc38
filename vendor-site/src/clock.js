// The server's notion of "now". QUENDRA_SITE_NOW_OFFSET_MS (whole milliseconds, may be negative)
// shifts it, so a test can start a second server on the same data folder "later" and see
// verification codes expire without waiting.

export function clockFromEnv(env = process.env) {
  const raw = env.QUENDRA_SITE_NOW_OFFSET_MS;
  let offset = 0;
  if (raw !== undefined && raw !== '') {
    if (!/^-?\d+$/.test(raw)) throw new Error(`QUENDRA_SITE_NOW_OFFSET_MS must be whole milliseconds, got "${raw}"`);
    offset = Number(raw);
  }
  return () => Date.now() + offset;
}
