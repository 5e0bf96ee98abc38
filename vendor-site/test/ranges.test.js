import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { rawGet, request, startSite, tempDir } from '../test-support/site-process.js';

const installer = '/downloads/drennik/Drennik-Setup.exe';
const SIZE = 300_000;

async function siteWithInstaller(t, extraArgs = []) {
  const root = tempDir(t);
  const content = path.join(root, 'content');
  const data = path.join(root, 'data');
  const bytes = crypto.randomBytes(SIZE);
  fs.mkdirSync(path.join(content, 'downloads/drennik'), { recursive: true });
  fs.writeFileSync(path.join(content, installer), bytes);
  // A file last changed an hour ago, so its date is a validator a client may use.
  const anHourAgo = new Date(Date.now() - 3_600_000);
  fs.utimesSync(path.join(content, installer), anHourAgo, anHourAgo);
  const site = await startSite(t, { content, data, extraArgs });
  const setRoutes = (routes) => fs.writeFileSync(path.join(content, '_routes.json'), JSON.stringify(routes));
  return { site, bytes, content, data, setRoutes, modified: anHourAgo };
}

test('ranges and If-Range are answered as RFC 9110 says', async (t) => {
  const { site, bytes, modified } = await siteWithInstaller(t);
  const head = await request(site, 'HEAD', installer);
  const { etag } = head.headers;
  const lastModified = head.headers['last-modified'];
  assert.match(etag, /^"[0-9a-f]+-[0-9a-f]+"$/);
  assert.equal(Date.parse(lastModified), Math.floor(modified.getTime() / 1000) * 1000);
  assert.equal(head.headers['accept-ranges'], 'bytes');

  const whole = (answer) => answer.status === 200 && answer.body.equals(bytes);
  const from = (first, last = SIZE - 1) => (answer) => answer.status === 206
    && answer.headers['content-range'] === `bytes ${first}-${last}/${SIZE}`
    && answer.headers['content-length'] === String(last - first + 1)
    && answer.body.equals(bytes.subarray(first, last + 1));
  const refused = (answer) => answer.status === 416 && answer.headers['content-range'] === `bytes */${SIZE}`;
  for (const [name, headers, expected] of [
    ['no Range', {}, whole],
    ['open range', { Range: 'bytes=1000-' }, from(1000)],
    ['closed range', { Range: 'bytes=10-19' }, from(10, 19)],
    ['range past the end is cut to it', { Range: `bytes=299990-400000` }, from(299_990)],
    ['last bytes', { Range: 'bytes=-100' }, from(SIZE - 100)],
    ['range unit in capitals', { Range: 'BYTES=5-' }, from(5)],
    ['start at the size', { Range: `bytes=${SIZE}-` }, refused],
    ['several ranges: the whole file', { Range: 'bytes=0-1,5-9' }, whole],
    ['malformed: the whole file', { Range: 'bytes=9-5' }, whole],
    ['other unit: the whole file', { Range: 'items=0-5' }, whole],
    ['If-Range with the current tag', { Range: 'bytes=1000-', 'If-Range': etag }, from(1000)],
    ['If-Range with another tag', { Range: 'bytes=1000-', 'If-Range': '"other"' }, whole],
    ['If-Range with the weak form of the tag', { Range: 'bytes=1000-', 'If-Range': `W/${etag}` }, whole],
    ['If-Range with the Last-Modified date', { Range: 'bytes=1000-', 'If-Range': lastModified }, from(1000)],
    ['If-Range with another date', { Range: 'bytes=1000-', 'If-Range': 'Sun, 06 Nov 1994 08:49:37 GMT' }, whole],
    ['If-Range with a date and a range beyond the file', { Range: `bytes=${SIZE}-`, 'If-Range': '"other"' }, whole],
  ]) {
    const answer = await request(site, 'GET', installer, headers);
    assert.ok(expected(answer), `${name}: ${answer.status} ${answer.headers['content-range']} ${answer.body.length} bytes`);
    assert.equal(answer.headers.etag, etag, name);
  }
});

test('"range", "validators" and "changingEtag" make the servers the hub meets', async (t) => {
  const { site, bytes, setRoutes } = await siteWithInstaller(t);
  const ask = { Range: 'bytes=1000-' };

  setRoutes({ [installer]: { range: 'ignore' } });
  let answer = await request(site, 'GET', installer, ask);
  assert.equal(answer.status, 200);
  assert.ok(answer.body.equals(bytes));
  assert.equal(answer.headers['accept-ranges'], undefined);

  setRoutes({ [installer]: { range: 'refuse' } });
  answer = await request(site, 'GET', installer, ask);
  assert.equal(answer.status, 416);
  assert.equal(answer.headers['content-range'], `bytes */${SIZE}`);
  assert.equal((await request(site, 'GET', installer)).status, 200);

  for (const [validators, hasTag, hasDate] of [['etag', true, false], ['lastModified', false, true], ['none', false, false]]) {
    setRoutes({ [installer]: { validators } });
    const head = await request(site, 'HEAD', installer);
    assert.equal(head.headers.etag !== undefined, hasTag, validators);
    assert.equal(head.headers['last-modified'] !== undefined, hasDate, validators);
  }

  // Every GET answer carries a new tag, so a range asked for under the last one is never given.
  setRoutes({ [installer]: { changingEtag: true } });
  const first = await request(site, 'GET', installer);
  const second = await request(site, 'GET', installer, { ...ask, 'If-Range': first.headers.etag });
  assert.notEqual(second.headers.etag, first.headers.etag);
  assert.equal(second.status, 200);
  assert.ok(second.body.equals(bytes));
});

test('"times" limits a fault to the first GET answers; "stallAfter" holds the body; the transfer log counts bytes', async (t) => {
  const root = tempDir(t);
  const transfers = path.join(root, 'transfers.log');
  const requests = path.join(root, 'requests.log');
  const { site, bytes, setRoutes } = await siteWithInstaller(t, ['--transfer-log', transfers, '--log', requests]);

  setRoutes({ [installer]: { dropAfter: 100_000, times: 1 } });
  assert.equal((await request(site, 'HEAD', installer)).status, 200);
  const dropped = await rawGet(site, installer);
  assert.equal(dropped.ending, 'reset');
  assert.equal(dropped.body.length, 100_000);
  const { etag } = (await request(site, 'HEAD', installer)).headers;
  const resumed = await rawGet(site, installer, { Range: 'bytes=100000-', 'If-Range': etag });
  assert.equal(resumed.status, 206);
  assert.ok(Buffer.concat([dropped.body, resumed.body]).equals(bytes));

  // A status for the first two GETs only; HEAD is answered as usual meanwhile.
  setRoutes({ [installer]: { status: 503, times: 2 } });
  const statuses = [];
  for (const method of ['HEAD', 'GET', 'HEAD', 'GET', 'GET']) statuses.push((await request(site, method, installer)).status);
  assert.deepEqual(statuses, [200, 503, 200, 503, 200]);

  // The count starts again when the routes are written again, even with the same text.
  setRoutes({ [installer]: { status: 503, times: 1 } });
  assert.equal((await request(site, 'GET', installer)).status, 503);
  setRoutes({ [installer]: { status: 503, times: 1 } });
  assert.equal((await request(site, 'GET', installer)).status, 503);
  assert.equal((await request(site, 'GET', installer)).status, 200);

  // The head and 50 000 bytes, then silence until the client leaves.
  setRoutes({ [installer]: { stallAfter: 50_000 } });
  const started = performance.now();
  const stalled = await rawGet(site, installer, {}, 400);
  assert.equal(stalled.ending, 'idle');
  assert.equal(stalled.status, 200);
  assert.equal(stalled.contentLength, SIZE);
  assert.ok(stalled.body.equals(bytes.subarray(0, 50_000)));
  assert.ok(performance.now() - started >= 390);

  // Each GET body: status, path, first byte, bytes written (the 503 answers have no file body).
  const deadline = performance.now() + 5000;
  let lines;
  do {
    lines = fs.readFileSync(transfers, 'utf8').split('\n').filter(Boolean);
    if (lines.length >= 5) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  } while (performance.now() < deadline);
  assert.deepEqual(lines, [
    `200 ${installer} 0 100000`,
    `206 ${installer} 100000 200000`,
    `200 ${installer} 0 ${SIZE}`,
    `200 ${installer} 0 ${SIZE}`,
    `200 ${installer} 0 50000`,
  ]);
  assert.ok(fs.readFileSync(requests, 'utf8').includes(`GET ${installer}\tRange: bytes=100000-\tIf-Range: ${etag}\n`));
});

test('bad range options are reported like any other', async (t) => {
  const { site, setRoutes } = await siteWithInstaller(t);
  for (const broken of [{ range: 'sometimes' }, { validators: 'weak' }, { changingEtag: 1 }, { times: 0 },
    { stallAfter: 1, dropAfter: 1 }, { stallAfter: -1 }]) {
    setRoutes({ [installer]: broken });
    const answer = await request(site, 'GET', installer);
    assert.equal(answer.status, 500, JSON.stringify(broken));
  }
});
