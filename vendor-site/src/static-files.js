// Static files of the site (catalog, manifests, installers, icons), streamed from the content
// folder, with optional per-path overrides from CONTENT/_routes.json.

import fs from 'node:fs';
import path from 'node:path';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';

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

function sendError(req, res, status, message, extraHeaders = {}) {
  const body = Buffer.from(JSON.stringify({ error: message }));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length, ...extraHeaders });
  res.end(req.method === 'HEAD' ? undefined : body);
}

const ROUTE_OPTIONS = {
  head: 'status',
  status: 'status',
  chunked: 'boolean',
  rate: 'rate',
  contentType: 'string',
};

function checkRoute(urlPath, options) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new Error(`entry for ${urlPath} must be an object`);
  }
  for (const [name, value] of Object.entries(options)) {
    const kind = ROUTE_OPTIONS[name];
    const ok = kind === 'status' ? Number.isInteger(value) && value >= 100 && value <= 599
      : kind === 'rate' ? Number.isInteger(value) && value >= 0
        : kind === 'boolean' ? typeof value === 'boolean'
          : kind === 'string' ? typeof value === 'string'
            : false;
    if (!ok) throw new Error(kind ? `${urlPath}: bad value for "${name}"` : `${urlPath}: unknown option "${name}"`);
  }
}

// Read on every request so a test can change the overrides while the server runs.
function loadRoutes(contentDir) {
  let text;
  try {
    text = fs.readFileSync(path.join(contentDir, ROUTES_FILE), 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return {};
    throw error;
  }
  const routes = JSON.parse(text);
  if (routes === null || typeof routes !== 'object' || Array.isArray(routes)) throw new Error('top level must be an object');
  for (const [urlPath, options] of Object.entries(routes)) checkRoute(urlPath, options);
  return routes;
}

// Decodes the request path; null when it is malformed or climbs out of the content folder.
function safeRelativePath(rawUrl) {
  const rawPath = rawUrl.split('?')[0];
  if (!rawPath.startsWith('/')) return null;
  let decoded;
  try {
    decoded = decodeURIComponent(rawPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const segments = decoded.split('/');
  if (segments.some((segment) => segment === '..' || segment.includes('\\'))) return null;
  return decoded;
}

export async function handleStatic(req, res, { contentDir, rate }) {
  const urlPath = safeRelativePath(req.url);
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
    route = loadRoutes(contentDir)[urlPath] || {};
  } catch (error) {
    sendError(req, res, 500, `${ROUTES_FILE} is not usable: ${error.message}`);
    return;
  }
  if (route.status !== undefined) {
    sendError(req, res, route.status, `Status ${route.status} set for this path.`);
    return;
  }
  if (req.method === 'HEAD' && route.head !== undefined) {
    res.writeHead(route.head);
    res.end();
    return;
  }

  const root = fs.realpathSync(contentDir);
  let handle;
  let size;
  try {
    const filePath = fs.realpathSync(path.join(root, urlPath));
    const relative = path.relative(root, filePath);
    if (relative === '' || relative.startsWith('..') || path.isAbsolute(relative)) throw new Error('outside');
    handle = await fs.promises.open(filePath, 'r');
    const stat = await handle.stat();
    if (!stat.isFile()) throw new Error('not a file');
    size = stat.size;
  } catch {
    await handle?.close();
    sendError(req, res, 404, 'Not found.');
    return;
  }

  const headers = {
    'Content-Type': route.contentType ?? contentTypeFor(urlPath),
    'Cache-Control': 'no-cache',
  };
  if (!route.chunked) headers['Content-Length'] = size;
  res.writeHead(200, headers);
  if (req.method === 'HEAD' || size === 0) {
    await handle.close();
    res.end();
    return;
  }

  const bytesPerSecond = route.rate ?? rate ?? 0;
  // Small reads under a throttle keep the progress smooth; 64 KiB otherwise.
  const chunk = bytesPerSecond > 0 ? Math.max(1024, Math.min(65536, Math.floor(bytesPerSecond / 10))) : 65536;
  const stages = [handle.createReadStream({ start: 0, end: size - 1, highWaterMark: chunk })];
  if (bytesPerSecond > 0) stages.push(new Throttle(bytesPerSecond));
  stages.push(res);
  try {
    await pipeline(stages);
  } catch {
    // The client went away mid-body; pipeline has already torn the streams down.
  }
}
