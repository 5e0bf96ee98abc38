import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { publishScript, startSite, tempDir } from '../test-support/site-process.js';

const CATALOG = 'downloads/quendra-core/catalog.json';

function runPublish(args) {
  const result = spawnSync(process.execPath, [publishScript, ...args], { encoding: 'utf8' });
  return { code: result.status, stdout: result.stdout, stderr: result.stderr };
}

function publishOk(args) {
  const result = runPublish(args);
  assert.equal(result.code, 0, result.stderr);
  return result;
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Resolves a manifest path the way the hub does: against the catalog's base, which is the site.
function resolve(siteUrl, value) {
  if (value.startsWith('http://') || value.startsWith('https://')) return value;
  return value.startsWith('/') ? `${siteUrl}${value}` : `${siteUrl}/${value}`;
}

function setUp(t) {
  const root = tempDir(t);
  const content = path.join(root, 'content');
  const data = path.join(root, 'data');
  fs.mkdirSync(content);
  const installer = path.join(root, 'Brevanta-Setup-2.1.0.exe');
  fs.writeFileSync(installer, crypto.randomBytes(150_000));
  const icon = path.join(root, 'brevanta.svg');
  fs.writeFileSync(icon, '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>');
  return { root, content, data, installer, icon };
}

for (const [form, style] of [['flat', 'rooted'], ['per-platform', 'bare'], ['per-platform', 'absolute']]) {
  test(`publish writes a ${form} manifest (${style} download URL) whose digest matches the served installer`, async (t) => {
    const { content, data, installer, icon } = setUp(t);
    const site = await startSite(t, { content, data });

    const args = ['--content', content, '--app', 'brevanta', '--version', '2.1.0', '--installer', installer,
      '--form', form, '--download-url-style', style, '--name', 'Brevanta', '--tagline', 'Plans that keep up',
      '--icon', icon, '--registry-guid', '{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1',
      '--executable', 'brevanta.exe', '--search-folder', 'Brevanta', '--search-folder', 'Quendra Labs\\Brevanta'];
    if (style === 'absolute') args.push('--site-url', `${site.url}/`);
    publishOk(args);

    const manifest = readJson(path.join(content, 'downloads/brevanta/latest.json'));
    assert.equal(manifest.version, '2.1.0');
    assert.equal(typeof manifest.published, 'string');
    const release = form === 'flat' ? manifest : manifest.windows;
    if (form === 'per-platform') assert.equal(manifest.downloadUrl, undefined);
    assert.equal(release.filename, 'Brevanta-Setup-2.1.0.exe');
    assert.equal(release.downloadUrl, {
      rooted: '/downloads/brevanta/Brevanta-Setup-2.1.0.exe',
      bare: 'downloads/brevanta/Brevanta-Setup-2.1.0.exe',
      absolute: `${site.url}/downloads/brevanta/Brevanta-Setup-2.1.0.exe`,
    }[style]);
    assert.equal(release.sha256, sha256(fs.readFileSync(installer)));

    // Through the site: the manifest, then the installer it names, as the hub would fetch them.
    const served = await (await fetch(`${site.url}/downloads/brevanta/latest.json`)).json();
    assert.deepEqual(served, manifest);
    const download = await fetch(resolve(site.url, release.downloadUrl));
    assert.equal(download.status, 200);
    assert.equal(sha256(Buffer.from(await download.arrayBuffer())), release.sha256);

    const catalog = readJson(path.join(content, CATALOG));
    assert.equal(catalog.version, 1);
    assert.equal('baseUrl' in catalog, false);
    assert.deepEqual(catalog.apps, [{
      id: 'brevanta',
      name: 'Brevanta',
      tagline: 'Plans that keep up',
      iconPath: '/downloads/brevanta/icon.svg',
      latestManifest: '/downloads/brevanta/latest.json',
      windows: {
        registryGuid: '{5C1F0A2E-77B4-4B1C-9D0E-3A0B6E1C2D44}_is1',
        executable: 'brevanta.exe',
        searchFolders: ['Brevanta', 'Quendra Labs\\Brevanta'],
      },
    }]);
    const iconAnswer = await fetch(resolve(site.url, catalog.apps[0].iconPath));
    assert.equal(iconAnswer.status, 200);
    assert.equal(iconAnswer.headers.get('content-type'), 'image/svg+xml');
  });
}

test('publishing again replaces the manifest and keeps one catalog entry per app', (t) => {
  const { root, content, installer } = setUp(t);
  publishOk(['--content', content, '--app', 'brevanta', '--version', '2.0.0', '--installer', installer, '--name', 'Brevanta']);
  const newer = path.join(root, 'Brevanta-Setup-2.1.0-rc.1.exe');
  fs.writeFileSync(newer, 'other bytes');
  publishOk(['--content', content, '--app', 'brevanta', '--version', '2.1.0-rc.1', '--installer', newer, '--name', 'Renamed']);
  publishOk(['--content', content, '--app', 'drennik', '--version', '1.0.0', '--installer', installer]);

  const manifest = readJson(path.join(content, 'downloads/brevanta/latest.json'));
  assert.equal(manifest.version, '2.1.0-rc.1');
  assert.equal(manifest.sha256, sha256(Buffer.from('other bytes')));
  const apps = readJson(path.join(content, CATALOG)).apps;
  assert.deepEqual(apps.map((entry) => [entry.id, entry.name]), [['brevanta', 'Brevanta'], ['drennik', 'drennik']]);
});

test('hub manifest, coming-soon and catalog-only entries', async (t) => {
  const { root, content, data, installer } = setUp(t);
  const site = await startSite(t, { content, data });

  // The hub's own release: a manifest beside the catalog, and no entry in it.
  const hubInstaller = path.join(root, 'QuendraCore-Setup-9.9.0.exe');
  fs.writeFileSync(hubInstaller, 'hub');
  publishOk(['--content', content, '--app', 'quendra-core', '--version', '9.9.0', '--installer', hubInstaller, '--no-catalog']);
  assert.equal(fs.existsSync(path.join(content, CATALOG)), false);
  const hub = await (await fetch(`${site.url}/downloads/quendra-core/latest.json`)).json();
  assert.equal(hub.version, '9.9.0');
  assert.equal(hub.sha256, sha256(Buffer.from('hub')));

  publishOk(['--content', content, '--app', 'ostrel', '--name', 'Ostrel', '--coming-soon', '--icon-url', '/downloads/ostrel/none.svg']);
  publishOk(['--content', content, '--app', 'kalmora', '--name', 'Kalmora', '--catalog-only']);
  publishOk(['--content', content, '--app', 'later', '--coming-soon', '--version', '0.9.0', '--installer', installer]);

  const apps = readJson(path.join(content, CATALOG)).apps;
  assert.deepEqual(apps, [
    { id: 'ostrel', name: 'Ostrel', iconPath: '/downloads/ostrel/none.svg', comingSoon: true },
    { id: 'kalmora', name: 'Kalmora', latestManifest: '/downloads/kalmora/latest.json' },
    { id: 'later', name: 'later', latestManifest: '/downloads/later/latest.json', comingSoon: true },
  ]);
  assert.equal((await fetch(`${site.url}/downloads/kalmora/latest.json`)).status, 404);
  assert.equal((await fetch(`${site.url}/downloads/ostrel/latest.json`)).status, 404);
  assert.equal((await fetch(`${site.url}/downloads/later/latest.json`)).status, 200);
});

test('publish refuses incomplete or unsafe requests', (t) => {
  const { root, content, installer } = setUp(t);
  for (const [args, code] of [
    [['--content', content, '--app', 'x', '--version', '1.0.0'], 2],
    [['--content', content, '--app', 'x', '--installer', installer], 2],
    [['--content', content, '--app', '../x', '--version', '1.0.0', '--installer', installer], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', installer, '--form', 'mac'], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', installer, '--download-url-style', 'absolute'], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', installer, '--bogus'], 2],
    [['--content', content, '--app', 'x', '--coming-soon', '--no-catalog'], 2],
    [['--content', content, '--app', 'x', '--version', '1.0.0', '--installer', path.join(root, 'missing.exe')], 1],
  ]) {
    const result = runPublish(args);
    assert.equal(result.code, code, `${args.join(' ')}: ${result.stderr}`);
    assert.ok(result.stderr.length > 0);
  }
  assert.equal(fs.existsSync(path.join(root, 'x')), false);
  assert.equal(fs.existsSync(path.join(content, 'downloads', 'x')), false);
  assert.equal(fs.existsSync(path.join(content, CATALOG)), false);
});
