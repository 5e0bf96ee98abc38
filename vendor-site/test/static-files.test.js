import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { rawGet, request, startSite, tempDir } from '../test-support/site-process.js';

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
      // The README: a malformed path or one that leads out of the content folder is answered 403.
      assert.equal(answer.status, 403, `${method} ${rawPath}`);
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

test('one path has one meaning: "//", "." and their encodings are folded before every check', async (t) => {
  const { content, data, files } = makeContent(t);
  const routes = {
    '/downloads//brevanta/./icon.svg': { status: 503 },
    '/downloads/drennik/notes.txt': { contentType: 'text/plain' },
  };
  const routesText = JSON.stringify(routes);
  fs.writeFileSync(path.join(content, '_routes.json'), routesText);
  fs.symlinkSync('_routes.json', path.join(content, 'routes-link.json'));
  const site = await startSite(t, { content, data });

  const catalog = files['/downloads/quendra-core/catalog.json'];
  for (const [rawPath, status, check] of [
    ['/_routes.json', 404],
    ['/./_routes.json', 404],
    ['//_routes.json', 404],
    ['/downloads/./.././_routes.json', 403],
    ['/%2e/_routes.json', 404],
    ['/%2F_routes.json', 404],
    ['/%2f%2E%2F_routes.json', 404],
    ['/.%2F%2F%5F%72outes.json', 404],
    ['/routes-link.json', 404],
    // The route entry written with "//" and "." matches every spelling of its path.
    ['/downloads/brevanta/icon.svg', 503],
    ['//downloads/brevanta//icon.svg', 503],
    ['/downloads/./brevanta/%2E/icon.svg', 503],
    ['/downloads%2Fbrevanta%2Ficon.svg', 503],
    ['/downloads/drennik//notes.txt', 200, (answer) => assert.equal(answer.headers['content-type'], 'text/plain')],
    ['/./downloads//quendra-core/./catalog.json?x=/..', 200, (answer) => assert.ok(answer.body.equals(catalog))],
    // A trailing "/" is folded too, so it cannot step round a route either.
    ['/downloads/brevanta/icon.svg/', 503],
    ['/downloads/drennik/notes.txt/.', 200, (answer) => assert.equal(answer.headers['content-type'], 'text/plain')],
    ['/downloads/./', 404],
    ['//', 404],
  ]) {
    for (const method of ['GET', 'HEAD']) {
      const answer = await request(site, method, rawPath);
      assert.equal(answer.status, status, `${method} ${rawPath}`);
      assert.ok(!answer.body.toString().includes('contentType'), `${method} ${rawPath} served the routes file`);
      if (method === 'GET') check?.(answer);
    }
  }

  // The account API is one path too; it alone turns GET away with 405.
  for (const rawPath of ['/api/core/graphql', '//api/core/./graphql', '/api%2Fcore%2Fgraphql']) {
    const answer = await request(site, 'GET', rawPath);
    assert.equal(answer.status, 405, rawPath);
    assert.equal(answer.headers.allow, 'POST', rawPath);
  }

  // Two keys for one path cannot both hold.
  fs.writeFileSync(path.join(content, '_routes.json'), JSON.stringify({ '/a/b': {}, '/a//b': { status: 500 } }));
  const clash = await request(site, 'GET', '/downloads/quendra-core/catalog.json');
  assert.equal(clash.status, 500);
  assert.match(JSON.parse(clash.body).error, /_routes\.json.*same path/);
});

test('symbolic links: inside the folder they are followed, out of it they are refused with 403', async (t) => {
  const { root, content, data, files } = makeContent(t);
  const outside = path.join(root, 'outside');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'file.json'), 'do not serve');
  const link = (target, name) => fs.symlinkSync(target, path.join(content, name));
  link(path.join(root, 'secret.txt'), 'to-secret.json');
  link('../secret.txt', 'relative-secret.json');
  link(outside, 'outside-dir');
  link('downloads/quendra-core/catalog.json', 'inside.json');
  link(path.join(root, 'gone.json'), 'dangling.json');
  const site = await startSite(t, { content, data });

  for (const [rawPath, status] of [
    ['/to-secret.json', 403],
    ['/relative-secret.json', 403],
    ['/outside-dir/file.json', 403],
    ['/outside-dir', 403],
    ['/inside.json', 200],
    ['/dangling.json', 404],
    ['/outside-dir/missing.json', 404],
    ['/missing.json', 404],
  ]) {
    for (const method of ['GET', 'HEAD']) {
      const answer = await request(site, method, rawPath);
      assert.equal(answer.status, status, `${method} ${rawPath}`);
      assert.ok(!answer.body.toString().includes('do not serve'), `${method} ${rawPath}`);
    }
  }
  assert.ok((await request(site, 'GET', '/inside.json')).body.equals(files['/downloads/quendra-core/catalog.json']));
});

test('"headers" in _routes.json are added to file answers and to status overrides', async (t) => {
  const { content, data, files } = makeContent(t);
  const site = await startSite(t, { content, data });
  const routesFile = path.join(content, '_routes.json');
  const catalog = '/downloads/quendra-core/catalog.json';
  fs.writeFileSync(routesFile, JSON.stringify({
    [catalog]: { headers: { 'Set-Cookie': 'session=abc; Path=/', 'X-Extra': '' } },
    '/redirect': { status: 302, headers: { Location: 'file:///etc/passwd' } },
    '/downloads/drennik/Drennik-Setup.exe': { head: 200, headers: { 'X-Head': 'only' } },
    '/downloads/drennik/notes.txt': { contentType: 'text/plain', headers: { 'content-type': 'text/html' } },
  }));

  for (const method of ['GET', 'HEAD']) {
    const answer = await request(site, method, catalog);
    assert.equal(answer.status, 200, method);
    assert.deepEqual(answer.headers['set-cookie'], ['session=abc; Path=/'], method);
    assert.equal(answer.headers['x-extra'], '', method);
    assert.equal(answer.headers['content-length'], String(files[catalog].length), method);
    assert.equal(answer.headers['content-type'], 'application/json', method);
    if (method === 'GET') assert.ok(answer.body.equals(files[catalog]));

    const redirect = await request(site, method, '/redirect');
    assert.equal(redirect.status, 302, method);
    assert.equal(redirect.headers.location, 'file:///etc/passwd', method);
  }
  const head = await request(site, 'HEAD', '/downloads/drennik/Drennik-Setup.exe');
  assert.equal(head.headers['x-head'], 'only');
  // A header given in "headers" wins over the one the server would choose.
  assert.equal((await request(site, 'GET', '/downloads/drennik/notes.txt')).headers['content-type'], 'text/html');

  for (const headers of [
    [],
    'Location: x',
    { Location: 302 },
    { 'Bad Name': 'x' },
    { 'X-Line': 'a\r\nX-Injected: 1' },
    { 'Content-Length': '3' },
    { 'transfer-encoding': 'chunked' },
    { 'X-Twice': 'a', 'x-twice': 'b' },
  ]) {
    fs.writeFileSync(routesFile, JSON.stringify({ '/redirect': { status: 302, headers } }));
    for (const rawPath of ['/redirect', catalog]) {
      const answer = await request(site, 'GET', rawPath);
      assert.equal(answer.status, 500, JSON.stringify(headers));
      assert.match(JSON.parse(answer.body).error, /_routes\.json.*"headers"/, JSON.stringify(headers));
      assert.equal(answer.headers['x-injected'], undefined);
    }
  }
});

test('the request log adds the Cookie header of a request that carries one', async (t) => {
  const { content, data } = makeContent(t);
  const log = path.join(data, 'requests.log');
  const site = await startSite(t, { content, data, extraArgs: ['--log', log] });

  const catalog = '/downloads/quendra-core/catalog.json';
  for (const [method, rawPath, headers] of [
    ['GET', catalog, {}],
    ['GET', catalog, { Cookie: 'session=abc; theme=dark' }],
    ['HEAD', '/missing.json?x=1', { Cookie: '' }],
    ['POST', '/api/core/graphql', { Cookie: 'a=1', 'Content-Type': 'application/json' }],
    ['GET', catalog, { 'Set-Cookie': 'not=a-request-cookie' }],
  ]) await request(site, method, rawPath, headers);

  assert.equal(fs.readFileSync(log, 'utf8'), [
    `GET ${catalog}`,
    `GET ${catalog}\tCookie: session=abc; theme=dark`,
    'HEAD /missing.json?x=1\tCookie: ',
    'POST /api/core/graphql\tCookie: a=1',
    `GET ${catalog}`,
    '',
  ].join('\n'));
});

test('"delay", "dropAfter" and "shortBy" make a slow or broken answer', async (t) => {
  const { content, data, files } = makeContent(t);
  const site = await startSite(t, { content, data });
  const installer = '/downloads/drennik/Drennik-Setup.exe';
  const catalog = '/downloads/quendra-core/catalog.json';
  const size = files[installer].length;
  const setRoutes = (routes) => fs.writeFileSync(path.join(content, '_routes.json'), JSON.stringify(routes));

  // The whole file size is announced, then the connection is reset after 100 000 bytes, or
  // closed cleanly 1000 bytes before the end.
  setRoutes({ [installer]: { dropAfter: 100_000 } });
  const dropped = await rawGet(site, installer);
  assert.equal(dropped.status, 200);
  assert.equal(dropped.contentLength, size);
  assert.ok(dropped.body.equals(files[installer].subarray(0, 100_000)), `${dropped.body.length} bytes`);
  assert.equal(dropped.ending, 'reset');

  setRoutes({ [installer]: { shortBy: 1000 } });
  const short = await rawGet(site, installer);
  assert.equal(short.contentLength, size);
  assert.ok(short.body.equals(files[installer].subarray(0, size - 1000)), `${short.body.length} bytes`);
  assert.equal(short.ending, 'closed');

  // Nothing of the body at all; HEAD still answers as usual.
  setRoutes({ [installer]: { dropAfter: 0 } });
  const nothing = await rawGet(site, installer);
  assert.equal(nothing.status, 200);
  assert.equal(nothing.body.length, 0);
  const head = await request(site, 'HEAD', installer);
  assert.equal(head.headers['content-length'], String(size));

  // "delay" holds the answer (a status override too, and the account API) that long.
  setRoutes({ [catalog]: { delay: 600 }, '/nowhere.json': { delay: 300, status: 500 }, '/api/core/graphql': { delay: 300, status: 404 } });
  for (const [method, target, status, atLeastMs] of [['GET', catalog, 200, 600], ['HEAD', catalog, 200, 600],
    ['GET', '/nowhere.json', 500, 300], ['POST', '/api/core/graphql', 404, 300]]) {
    const started = performance.now();
    const answer = await request(site, method, target, method === 'POST' ? { 'Content-Type': 'application/json' } : {});
    const elapsed = performance.now() - started;
    assert.equal(answer.status, status, `${method} ${target}`);
    assert.ok(elapsed >= atLeastMs - 5, `${method} ${target} took only ${elapsed} ms`);
  }
  // Without a route the account API is the real one again.
  setRoutes({});
  const unrouted = await request(site, 'POST', '/api/core/graphql', { 'Content-Type': 'application/json' });
  assert.equal(unrouted.status, 400);

  // Bad values are reported like any other.
  for (const broken of [{ [installer]: { delay: -1 } }, { [installer]: { dropAfter: 1.5 } },
    { [installer]: { dropAfter: 1, shortBy: 1 } }]) {
    setRoutes(broken);
    const answer = await request(site, 'GET', installer);
    assert.equal(answer.status, 500, JSON.stringify(broken));
  }
});

// A HEAD request that the client gives up on before its answer.
function headGivenUp(site, rawPath, afterMs) {
  const { hostname, port } = new URL(site.url);
  return new Promise((resolve) => {
    const req = http.request({ host: hostname, port, method: 'HEAD', path: rawPath });
    req.on('error', () => {});
    req.on('close', resolve);
    req.end();
    setTimeout(() => req.destroy(), afterMs);
  });
}

test('"headDelay" holds only HEAD answers, and --answers tells how each request ended', async (t) => {
  const { content, data, files } = makeContent(t);
  const answers = path.join(data, 'answers.log');
  const site = await startSite(t, { content, data, extraArgs: ['--answers', answers] });
  const installer = '/downloads/drennik/Drennik-Setup.exe';
  const setRoutes = (routes) => fs.writeFileSync(path.join(content, '_routes.json'), JSON.stringify(routes));

  setRoutes({ [installer]: { headDelay: 1500 }, '/downloads/drennik/icon.png': { head: 404 } });
  let started = performance.now();
  const get = await request(site, 'GET', installer);
  const getMs = performance.now() - started;
  assert.equal(get.status, 200);
  assert.ok(get.body.equals(files[installer]));
  assert.ok(getMs < 1500, `GET took ${getMs} ms`);
  started = performance.now();
  const head = await request(site, 'HEAD', installer);
  const headMs = performance.now() - started;
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], String(files[installer].length));
  assert.ok(headMs >= 1495, `HEAD took only ${headMs} ms`);

  // "headDelay" stands in for "delay" for HEAD; GET keeps "delay".
  setRoutes({ [installer]: { delay: 700, headDelay: 0 } });
  started = performance.now();
  await request(site, 'HEAD', installer);
  assert.ok(performance.now() - started < 700, 'HEAD waited for "delay"');
  started = performance.now();
  await request(site, 'GET', installer);
  assert.ok(performance.now() - started >= 695, 'GET did not wait for "delay"');

  // Statuses of answers sent in full; "unfinished" for a HEAD given up on and a body cut short.
  setRoutes({ [installer]: { headDelay: 5000, shortBy: 10 }, '/downloads/drennik/icon.png': { head: 404 } });
  await headGivenUp(site, installer, 300);
  await request(site, 'HEAD', '/downloads/drennik/icon.png');
  await request(site, 'GET', '/nowhere.json');
  await rawGet(site, installer);
  // Lines are written when a request's connection closes, which the server sees a moment later,
  // so the one given up on may come after the requests that followed it.
  const expected = [`GET ${installer}\t200`, `HEAD ${installer}\t200`, `HEAD ${installer}\t200`, `GET ${installer}\t200`,
    `HEAD ${installer}\tunfinished`, 'HEAD /downloads/drennik/icon.png\t404', 'GET /nowhere.json\t404',
    `GET ${installer}\tunfinished`];
  const linesOfAnswers = () => (fs.existsSync(answers) ? fs.readFileSync(answers, 'utf8').split('\n').filter(Boolean) : []);
  for (let i = 0; i < 50 && linesOfAnswers().length < expected.length; ++i) await new Promise((done) => setTimeout(done, 100));
  assert.deepEqual(linesOfAnswers().sort(), expected.sort());
});
