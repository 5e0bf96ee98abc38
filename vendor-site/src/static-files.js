// Static files of the site (catalog, manifests, installers, icons), streamed from the content
// folder, with optional per-path overrides from CONTENT/_routes.json.

import fs from 'node:fs';
import path from 'node:path';
import { Transform } from 'node:stream';
import { once } from 'node:events';
import { pipeline } from 'node:stream/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import { entityTagOf, ifRangeHolds, lastModifiedOf, requestedRange } from './ranges.js';

export const ROUTES_FILE = '_routes.json';

const CONTENT_TYPES = {
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.exe': 'application/octet-stream',
  '.msi': 'application/octet-stream',
  '.zip': 'application/octet-stream',
};

export function contentTypeFor(filePath) {
  return CONTENT_TYPES[path.extname(filePath).toLowerCase()] || 'application/octet-stream';
}

// Holds a body to `rate` bytes per second on average.
class Throttle extends Transform {
  constructor(rate) {
    super();
    this.rate = rate;
    this.started = null;
    this.sent = 0;
    this.timer = null;
  }

  _transform(chunk, _encoding, done) {
    this.started ??= performance.now();
    this.sent += chunk.length;
    this.push(chunk);
    const wait = this.started + (this.sent * 1000) / this.rate - performance.now();
    if (wait > 0) this.timer = setTimeout(done, wait);
    else done();
  }

  _destroy(error, done) {
    clearTimeout(this.timer);
    done(error);
  }
}

// The server's headers with `extra` laid over them, names compared without regard to case (Node
// would otherwise send both).
function withHeaders(base, extra) {
  const overridden = new Set(Object.keys(extra).map((name) => name.toLowerCase()));
  const kept = Object.entries(base).filter(([name]) => !overridden.has(name.toLowerCase()));
  return { ...Object.fromEntries(kept), ...extra };
}

function sendError(req, res, status, message, extraHeaders = {}) {
  const body = Buffer.from(JSON.stringify({ error: message }));
  res.writeHead(status, withHeaders({ 'Content-Type': 'application/json', 'Content-Length': body.length }, extraHeaders));
  res.end(req.method === 'HEAD' ? undefined : body);
}

const ROUTE_OPTIONS = {
  head: 'status',
  status: 'status',
  chunked: 'boolean',
  rate: 'count',
  contentType: 'string',
  headers: 'headers',
  delay: 'count',
  headDelay: 'count',
  dropAfter: 'count',
  shortBy: 'count',
  stallAfter: 'count',
  times: 'count',
  range: ['ignore', 'refuse'],
  validators: ['both', 'etag', 'lastModified', 'none'],
  changingEtag: 'boolean',
};

// The options that break an answer; with "times" they break only that many GET answers.
const FAULTS = ['status', 'dropAfter', 'shortBy', 'stallAfter'];

const HEADER_NAME = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
// Framing is the server's business: a route can ask for chunked bodies, not forge their length.
const FRAMING_HEADERS = new Set(['content-length', 'transfer-encoding', 'connection']);

function headersProblem(headers) {
  if (headers === null || typeof headers !== 'object' || Array.isArray(headers)) return 'must be an object';
  const seen = new Set();
  for (const [name, value] of Object.entries(headers)) {
    const lower = name.toLowerCase();
    if (!HEADER_NAME.test(name)) return `"${name}" is not a header name`;
    if (FRAMING_HEADERS.has(lower)) return `"${name}" is set by the server`;
    if (seen.has(lower)) return `"${name}" is given twice`;
    seen.add(lower);
    if (typeof value !== 'string' || /[\0\r\n]/.test(value)) return `value of "${name}" must be a text on one line`;
  }
  return null;
}

function checkRoute(urlPath, options) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new Error(`entry for ${urlPath} must be an object`);
  }
  for (const [name, value] of Object.entries(options)) {
    const kind = ROUTE_OPTIONS[name];
    if (kind === 'headers') {
      const problem = headersProblem(value);
      if (problem) throw new Error(`${urlPath}: bad value for "headers": ${problem}`);
      continue;
    }
    const ok = kind === 'status' ? Number.isInteger(value) && value >= 100 && value <= 599
      : kind === 'count' ? Number.isInteger(value) && value >= 0
        : kind === 'boolean' ? typeof value === 'boolean'
          : kind === 'string' ? typeof value === 'string'
            : Array.isArray(kind) ? kind.includes(value)
              : false;
    if (!ok) throw new Error(kind ? `${urlPath}: bad value for "${name}"` : `${urlPath}: unknown option "${name}"`);
  }
}

// GET answers given so far per path, for "times" and "changingEtag"; counted afresh whenever the
// routes file is written again.
const answered = new Map();
let routesVersion = null;

function countsFor(contentDir) {
  const stat = fs.statSync(path.join(contentDir, ROUTES_FILE), { bigint: true, throwIfNoEntry: false });
  const version = stat ? `${stat.mtimeNs}:${stat.ino}:${stat.size}` : 'none';
  if (version !== routesVersion) {
    routesVersion = version;
    answered.clear();
  }
  return answered;
}

// Read on every request so a test can change the overrides while the server runs. Keys are
// normalised like request paths, so "/a//b" and "/a/b" name the same entry.
function loadRoutes(contentDir) {
  let text;
  try {
    text = fs.readFileSync(path.join(contentDir, ROUTES_FILE), 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return new Map();
    throw error;
  }
  const routes = JSON.parse(text);
  if (routes === null || typeof routes !== 'object' || Array.isArray(routes)) throw new Error('top level must be an object');
  const byPath = new Map();
  for (const [key, options] of Object.entries(routes)) {
    const urlPath = key.startsWith('/') ? normalisePath(key) : null;
    if (urlPath === null) throw new Error(`${JSON.stringify(key)} is not a usable path`);
    if (byPath.has(urlPath)) throw new Error(`${JSON.stringify(key)} names the same path as another entry`);
    checkRoute(key, options);
    const cuts = ['dropAfter', 'shortBy', 'stallAfter'].filter((name) => options[name] !== undefined);
    if (cuts.length > 1) throw new Error(`${key}: "${cuts[0]}" and "${cuts[1]}" cannot both be given`);
    if (options.times === 0) throw new Error(`${key}: "times" must be at least 1`);
    byPath.set(urlPath, options);
  }
  return byPath;
}

// The overrides for one request path (an empty object when there are none); throws when the
// routes file is not usable.
export function routeFor(contentDir, urlPath) {
  return loadRoutes(contentDir).get(urlPath) || {};
}

// Waits out a route's "delay" (for a HEAD request its "headDelay" when it has one) before
// anything is answered; false when the client went away meanwhile.
export async function waitForDelay(req, route) {
  const delay = req.method === 'HEAD' && route.headDelay !== undefined ? route.headDelay : route.delay;
  if (!delay) return true;
  await sleep(delay);
  return !req.socket.destroyed;
}

// Drops empty and "." segments of a decoded path that starts with "/" (a trailing "/" too, so
// "/a/" is "/a"); null when it has a ".." segment, a backslash or a NUL.
function normalisePath(decoded) {
  if (decoded.includes('\0')) return null;
  const segments = decoded.split('/');
  if (segments.some((segment) => segment === '..' || segment.includes('\\'))) return null;
  return `/${segments.filter((segment) => segment !== '' && segment !== '.').join('/')}`;
}

// The decoded, normalised path of a request URL (query dropped); null when it is malformed or
// climbs out of the content folder. Every decision about a request is taken on this form, so
// one path has one meaning however it is spelt.
export function requestPath(rawUrl) {
  const rawPath = rawUrl.split('?')[0];
  if (!rawPath.startsWith('/')) return null;
  let decoded;
  try {
    decoded = decodeURIComponent(rawPath);
  } catch {
    return null;
  }
  return normalisePath(decoded);
}

function sameFile(a, b) {
  return b !== undefined && a.dev === b.dev && a.ino === b.ino;
}

// The route with its faults left out once "times" GET answers of the path have had them; counts
// this GET answer.
function routeForThisAnswer(req, contentDir, urlPath, route) {
  if (req.method !== 'GET') return route.times === undefined ? route : withoutFaults(route);
  const counts = countsFor(contentDir);
  const seen = counts.get(urlPath) ?? 0;
  counts.set(urlPath, seen + 1);
  const effective = route.times !== undefined && seen >= route.times ? withoutFaults(route) : route;
  return { ...effective, generation: seen + 1 };
}

function withoutFaults(route) {
  return Object.fromEntries(Object.entries(route).filter(([name]) => !FAULTS.includes(name)));
}

// `urlPath` is the request's path as requestPath() gives it (null: refused). `transfers`, when
// given, is told of every GET body sent: the path, status, first byte and bytes written.
export async function handleStatic(req, res, { urlPath, contentDir, rate, transfers }) {
  if (urlPath === null) {
    sendError(req, res, 403, 'Path not allowed.');
    return;
  }
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    sendError(req, res, 405, `Method ${req.method} is not allowed here.`, { Allow: 'GET, HEAD' });
    return;
  }
  if (urlPath === `/${ROUTES_FILE}`) {
    sendError(req, res, 404, 'Not found.');
    return;
  }

  let route;
  try {
    route = routeForThisAnswer(req, contentDir, urlPath, routeFor(contentDir, urlPath));
  } catch (error) {
    sendError(req, res, 500, `${ROUTES_FILE} is not usable: ${error.message}`);
    return;
  }
  if (!(await waitForDelay(req, route))) return;
  const extraHeaders = route.headers ?? {};
  if (route.status !== undefined) {
    sendError(req, res, route.status, `Status ${route.status} set for this path.`, extraHeaders);
    return;
  }
  if (req.method === 'HEAD' && route.head !== undefined) {
    res.writeHead(route.head, extraHeaders);
    res.end();
    return;
  }

  const root = fs.realpathSync(contentDir);
  let filePath;
  try {
    filePath = fs.realpathSync(path.join(root, urlPath));
  } catch {
    sendError(req, res, 404, 'Not found.', extraHeaders);
    return;
  }
  const relative = path.relative(root, filePath);
  if (relative === '..' || relative.startsWith(`..${path.sep}`) || path.isAbsolute(relative)) {
    sendError(req, res, 403, 'Path not allowed.');
    return;
  }
  let handle;
  let stat;
  try {
    handle = await fs.promises.open(filePath, 'r');
    stat = await handle.stat();
    // The routes file stays private under any other name that leads to it (a link to it).
    const routesStat = fs.statSync(path.join(root, ROUTES_FILE), { throwIfNoEntry: false });
    if (!stat.isFile() || sameFile(stat, routesStat)) throw new Error('not a file to serve');
  } catch {
    await handle?.close();
    sendError(req, res, 404, 'Not found.', extraHeaders);
    return;
  }
  const { size } = stat;

  const validators = route.validators ?? 'both';
  const etag = validators === 'both' || validators === 'etag'
    ? entityTagOf(stat, route.changingEtag ? route.generation ?? 1 : 0) : undefined;
  const lastModified = validators === 'both' || validators === 'lastModified' ? lastModifiedOf(stat) : undefined;
  const headers = {
    'Content-Type': route.contentType ?? contentTypeFor(urlPath),
    'Cache-Control': 'no-cache',
  };
  if (route.range !== 'ignore') headers['Accept-Ranges'] = 'bytes';
  if (etag !== undefined) headers.ETag = etag;
  if (lastModified !== undefined) headers['Last-Modified'] = lastModified;

  let first = 0;
  let last = size - 1;
  let status = 200;
  const asked = route.range === 'ignore' || req.method !== 'GET' ? null : requestedRange(req.headers.range, size);
  if (asked !== null && ifRangeHolds(req.headers['if-range'], { etag, lastModified })) {
    if (asked === 'unsatisfiable' || route.range === 'refuse') {
      await handle.close();
      const validatorHeaders = Object.fromEntries(Object.entries(headers).filter(([name]) => name === 'ETag' || name === 'Last-Modified'));
      sendError(req, res, 416, 'Range Not Satisfiable.',
        withHeaders({ ...validatorHeaders, 'Content-Range': `bytes */${size}` }, extraHeaders));
      return;
    }
    ({ first, last } = asked);
    status = 206;
    headers['Content-Range'] = `bytes ${first}-${last}/${size}`;
  }
  const length = last - first + 1;
  if (!route.chunked) headers['Content-Length'] = length;
  res.writeHead(status, withHeaders(headers, extraHeaders));
  if (req.method === 'HEAD' || length === 0) {
    await handle.close();
    res.end();
    return;
  }
  let sent = 0;
  const counted = new Transform({
    transform(chunk, _encoding, done) {
      sent += chunk.length;
      done(null, chunk);
    },
  });
  const told = () => transfers?.({ path: urlPath, status, first, sent });
  if (route.dropAfter !== undefined || route.shortBy !== undefined || route.stallAfter !== undefined) {
    sent = await sendCutShort(res, handle, first, length, route);
    told();
    return;
  }
  const bytesPerSecond = route.rate ?? rate ?? 0;
  // Small reads under a throttle keep the progress smooth; 64 KiB otherwise.
  const chunk = bytesPerSecond > 0 ? Math.max(1024, Math.min(65536, Math.floor(bytesPerSecond / 10))) : 65536;
  const stages = [handle.createReadStream({ start: first, end: last, highWaterMark: chunk }), counted];
  if (bytesPerSecond > 0) stages.push(new Throttle(bytesPerSecond));
  stages.push(res);
  try {
    await pipeline(stages);
  } catch {
    // The client went away mid-body; pipeline has already torn the streams down.
  }
  told();
}

// The body as a broken server or network delivers it, after a head that announces the whole
// answer: "dropAfter" sends that many bytes and then resets the connection; "shortBy" leaves that
// many bytes off the end and then closes the connection cleanly, as if the body were complete;
// "stallAfter" sends that many bytes and then nothing more, holding the connection open until the
// client gives up. Gives the bytes written.
async function sendCutShort(res, handle, first, size, route) {
  const length = route.dropAfter !== undefined ? Math.min(route.dropAfter, size)
    : route.stallAfter !== undefined ? Math.min(route.stallAfter, size)
      : Math.max(0, size - route.shortBy);
  const { socket } = res;
  let sent = 0;
  try {
    if (length > 0) {
      for await (const chunk of handle.createReadStream({ start: first, end: first + length - 1, highWaterMark: 65536 })) {
        sent += chunk.length;
        if (!res.write(chunk)) await once(res, 'drain');
      }
    } else {
      res.flushHeaders();
    }
  } catch {
    // The client went away first.
  } finally {
    await handle.close();
  }
  if (socket.destroyed) return sent;
  if (route.dropAfter !== undefined) {
    // A reset throws away what the network still carries: the sent bytes get a moment to arrive.
    if (socket.writableLength > 0) await once(socket, 'drain');
    await sleep(50);
    if (!socket.destroyed) socket.resetAndDestroy();
  } else if (route.stallAfter !== undefined) {
    if (length < size) await once(socket, 'close');
    else res.end();
  } else {
    socket.end();
  }
  return sent;
}
