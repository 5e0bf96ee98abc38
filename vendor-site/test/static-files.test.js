import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { startSite, tempDir } from '../test-support/site-process.js';

// A raw request: fetch would normalise "..", which is exactly what these tests must send.
function request(site, method, rawPath) {
  const { hostname, port } = new URL(site.url);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: hostname, port, method, path: rawPath }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

function makeContent(t) {
  const root = tempDir(t);
  const content = path.join(root, 'content');
  const data = path.join(root, 'data');
  const files = {
    '/downloads/quendra-core/catalog.json': Buffer.from('{"version":1,"apps":[]}\n'),
    '/downloads/brevanta/icon.svg': Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'),
    '/downloads/drennik/icon.png': crypto.randomBytes(700),
    '/downloads/drennik/Drennik-Setup.exe': crypto.randomBytes(300_000),
    '/downloads/drennik/Drennik.MSI': crypto.randomBytes(10),
    '/downloads/drennik/bundle.zip': crypto.randomBytes(10),
    '/downloads/drennik/notes.txt': Buffer.from('plain'),
    '/downloads/drennik/empty.json': Buffer.alloc(0),
    '/downloads/with space/a b.json': Buffer.from('{}'),
  };
  for (const [urlPath, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(content, urlPath)), { recursive: true });
    fs.writeFileSync(path.join(content, urlPath), bytes);
  }
  // Beside the content folder: must never be reachable.
  fs.writeFileSync(path.join(root, 'secret.txt'), 'do not serve');
  return { root, content, data, files };
}

test('HEAD and GET give the file size, type and bytes', async (t) => {
  const { content, data, files } = makeContent(t);
  const log = path.join(data, 'requests.log');
  const site = await startSite(t, { content, data, extraArgs: ['--log', log] });

  const types = {
    '.json': 'application/json',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.exe': 'application/octet-stream',
    '.MSI': 'application/octet-stream',
    '.zip': 'application/octet-stream',
    '.txt': 'application/octet-stream',
  };
  const expectedLog = [];
  for (const [urlPath, bytes] of Object.entries(files)) {
    const wirePath = encodeURI(urlPath);
    const head = await request(site, 'HEAD', wirePath);
    const get = await request(site, 'GET', wirePath);
    expectedLog.push(`HEAD ${wirePath}`, `GET ${wirePath}`);
    for (const answer of [head, get]) {
      assert.equal(answer.status, 200, urlPath);
      assert.equal(answer.headers['content-length'], String(bytes.length), urlPath);
      assert.equal(answer.headers['content-type'], types[path.extname(urlPath)], urlPath);
    }
    assert.equal(head.body.length, 0, urlPath);
    assert.ok(get.body.equals(bytes), urlPath);
  }

  // A query string does not change which file is served.
  const withQuery = await request(site, 'GET', '/downloads/quendra-core/catalog.json?x=1');
  assert.equal(withQuery.status, 200);
  expectedLog.push('GET /downloads/quendra-core/catalog.json?x=1');

  for (const [method, urlPath, status] of [
    ['GET', '/downloads/quendra-core/missing.json', 404],
    ['HEAD', '/downloads/quendra-core/missing.json', 404],
    ['GET', '/downloads/drennik', 404],
    ['GET', '/', 404],
    ['POST', '/downloads/quendra-core/catalog.json', 405],
    ['PUT', '/downloads/drennik/Drennik-Setup.exe', 405],
    ['DELETE', '/nothing/here', 405],
  ]) {
    const answer = await request(site, method, urlPath);
    assert.equal(answer.status, status, `${method} ${urlPath}`);
    if (method !== 'HEAD') assert.equal(typeof JSON.parse(answer.body).error, 'string');
    expectedLog.push(`${method} ${urlPath}`);
  }

  assert.deepEqual(fs.readFileSync(log, 'utf8').split('\n').filter(Boolean), expectedLog);
});

test('paths that climb out of the content folder are refused', async (t) => {
  const { content, data } = makeContent(t);
  fs.symlinkSync(path.join(content, '..', 'secret.txt'), path.join(content, 'downloads', 'link.txt'));
  const site = await startSite(t, { content, data });

  for (const rawPath of [
    '/../secret.txt',
    '/downloads/../../secret.txt',
    '/%2e%2e/secret.txt',
    '/downloads/%2E%2E/%2e%2e/secret.txt',
    '/downloads%2f..%2f..%2fsecret.txt',
    '/downloads/..%5c..%5csecret.txt',
    '/downloads/%00.json',
    '/downloads/%E0%A4%A.json',
    '/downloads/link.txt',
  ]) {
    for (const method of ['GET', 'HEAD']) {
      const answer = await request(site, method, rawPath);
      assert.ok(answer.status === 403 || answer.status === 404, `${method} ${rawPath}: ${answer.status}`);
      assert.ok(!answer.body.toString().includes('do not serve'), rawPath);
    }
  }
});

test('_routes.json overrides single paths and is read on every request', async (t) => {
  const { content, data, files } = makeContent(t);
  const site = await startSite(t, { content, data });
  const installer = '/downloads/drennik/Drennik-Setup.exe';
  const catalog = '/downloads/quendra-core/catalog.json';
  const routesFile = path.join(content, '_routes.json');
  const setRoutes = (routes) => fs.writeFileSync(routesFile, JSON.stringify(routes));

  setRoutes({
    [installer]: { head: 405, chunked: true },
    [catalog]: { contentType: 'text/plain; charset=iso-8859-1' },
    '/downloads/drennik/icon.png': { status: 404 },
    '/downloads/brevanta/icon.svg': { status: 503 },
  });

  const head = await request(site, 'HEAD', installer);
  assert.equal(head.status, 405);
  assert.equal(head.headers['content-length'], undefined);

  const get = await request(site, 'GET', installer);
  assert.equal(get.status, 200);
  assert.equal(get.headers['content-length'], undefined);
  assert.equal(get.headers['transfer-encoding'], 'chunked');
  assert.ok(get.body.equals(files[installer]));

  const typed = await request(site, 'GET', catalog);
  assert.equal(typed.headers['content-type'], 'text/plain; charset=iso-8859-1');
  assert.ok(typed.body.equals(files[catalog]));

  for (const method of ['GET', 'HEAD']) {
    assert.equal((await request(site, method, '/downloads/drennik/icon.png')).status, 404);
    assert.equal((await request(site, method, '/downloads/brevanta/icon.svg')).status, 503);
  }
  // A status override works for a path that has no file at all.
  setRoutes({ '/nowhere.json': { status: 500 } });
  assert.equal((await request(site, 'GET', '/nowhere.json')).status, 500);

  // Changed routes apply at once; the routes file itself is not served.
  assert.equal((await request(site, 'HEAD', installer)).headers['content-length'], String(files[installer].length));
  assert.equal((await request(site, 'GET', '/downloads/drennik/icon.png')).status, 200);
  assert.equal((await request(site, 'GET', '/_routes.json')).status, 404);

  // A broken routes file is reported, not ignored.
  for (const broken of ['{not json', '{"/a": {"chunky": true}}', '{"/a": {"head": "405"}}', '[]']) {
    fs.writeFileSync(routesFile, broken);
    const answer = await request(site, 'GET', catalog);
    assert.equal(answer.status, 500, broken);
    assert.match(JSON.parse(answer.body).error, /_routes\.json/);
  }
  fs.rmSync(routesFile);
  assert.equal((await request(site, 'GET', catalog)).status, 200);
});

test('--rate and a per-path rate hold the body back', async (t) => {
  const { content, data, files } = makeContent(t);
  const installer = '/downloads/drennik/Drennik-Setup.exe';
  const site = await startSite(t, { content, data, extraArgs: ['--rate', '200000'] });

  // 300 000 bytes at 200 000 bytes/s cannot arrive in under a second; a per-path rate of
  // 100 000 bytes/s makes it at least two.
  for (const [routes, atLeastMs] of [[null, 1000], [{ [installer]: { rate: 100_000 } }, 2000]]) {
    if (routes) fs.writeFileSync(path.join(content, '_routes.json'), JSON.stringify(routes));
    const started = performance.now();
    const answer = await request(site, 'GET', installer);
    const elapsed = performance.now() - started;
    assert.ok(answer.body.equals(files[installer]));
    assert.ok(elapsed >= atLeastMs, `took only ${elapsed} ms`);
  }
  // HEAD carries the size and no body, throttle or not.
  const head = await request(site, 'HEAD', installer);
  assert.equal(head.headers['content-length'], String(files[installer].length));
});
