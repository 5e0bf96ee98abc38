#!/usr/bin/env node
// Local stand-in for the vendor web site. See ../README.md for the flags and the rules.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { AccountStore } from './accounts.js';
import { parseArgs, requireArgs, UsageError } from './args.js';
import { clockFromEnv } from './clock.js';
import { handleGraphql } from './graphql-api.js';
import { handleStatic, requestPath, routeFor, waitForDelay } from './static-files.js';

const USAGE = `usage: node vendor-site/src/server.js --port N --content DIR --data DIR
       [--host 127.0.0.1] [--rate BYTES_PER_SEC] [--log FILE] [--answers FILE] [--transfer-log FILE]`;

const GRAPHQL_PATH = '/api/core/graphql';

// "METHOD URL", and a TAB and the header for each of Cookie, Range and If-Range the request
// carries, so a test can see that no cookie is ever sent and what a resumed download asked for.
function logLine(req) {
  let line = `${req.method} ${req.url}`;
  for (const [name, key] of [['Cookie', 'cookie'], ['Range', 'range'], ['If-Range', 'if-range']]) {
    if (req.headers[key] !== undefined) line += `\t${name}: ${req.headers[key]}`;
  }
  return `${line}\n`;
}

// "STATUS PATH FIRST SENT": a GET body's status, path, the offset of its first byte in the file and
// the bytes written before it ended, whole or cut short.
function transferLine({ path: urlPath, status, first, sent }) {
  return `${status} ${urlPath} ${first} ${sent}\n`;
}

// The account API honours the "delay" and "status" overrides of _routes.json, so a test can make
// it slow or failing like any file.
async function handleAccountApi(req, res, { contentDir, accounts, report }) {
  const route = routeFor(contentDir, GRAPHQL_PATH);
  if (!(await waitForDelay(req, route))) return;
  if (route.status !== undefined) {
    const body = Buffer.from(JSON.stringify({ error: `Status ${route.status} set for this path.` }));
    res.writeHead(route.status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
    res.end(body);
    return;
  }
  await handleGraphql(req, res, { accounts, report });
}

function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2), {
      port: 'number', content: 'string', data: 'string', host: 'string', rate: 'number', log: 'string',
      answers: 'string',
      'transfer-log': 'string',
    });
    requireArgs(args, ['port', 'content', 'data']);
    if (args.port > 65535) throw new UsageError('--port must be at most 65535');
    if (!fs.statSync(args.content, { throwIfNoEntry: false })?.isDirectory()) {
      throw new UsageError(`--content ${args.content} is not a folder`);
    }
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`${error.message}\n${USAGE}\n`);
    process.exit(2);
  }

  const host = args.host ?? '127.0.0.1';
  const contentDir = path.resolve(args.content);
  const dataDir = path.resolve(args.data);
  fs.mkdirSync(dataDir, { recursive: true });
  const logFile = args.log ? path.resolve(args.log) : null;
  const answersFile = args.answers ? path.resolve(args.answers) : null;
  const transferLog = args['transfer-log'] ? path.resolve(args['transfer-log']) : null;
  const transfers = transferLog ? (transfer) => fs.appendFileSync(transferLog, transferLine(transfer)) : undefined;

  // Mail lines can only follow the "listening" line: no request is taken before it.
  const say = (line) => process.stdout.write(`${line}\n`);
  const report = (line) => process.stderr.write(`${line}\n`);

  const accounts = new AccountStore({ dataDir, now: clockFromEnv(), announce: say });

  const server = http.createServer((req, res) => {
    // Written before answering, so the line is there by the time the client has its response.
    if (logFile) fs.appendFileSync(logFile, logLine(req));
    // How the request ended: the status of an answer sent in full, or "unfinished" when it never
    // ended (the client went away, or a route cut the body short).
    if (answersFile) {
      res.on('close', () => {
        fs.appendFileSync(answersFile, `${req.method} ${req.url}\t${res.writableFinished ? res.statusCode : 'unfinished'}\n`);
      });
    }
    const urlPath = requestPath(req.url);
    const handler = urlPath === GRAPHQL_PATH
      ? handleAccountApi(req, res, { contentDir, accounts, report })
      : handleStatic(req, res, { urlPath, contentDir, rate: args.rate, transfers });
    handler.catch((error) => {
      report(`request ${req.method} ${req.url} failed: ${error.stack || error}`);
      if (!res.headersSent) {
        res.writeHead(500, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: 'Internal server error' }));
      } else {
        res.destroy();
      }
    });
  });

  server.on('error', (error) => {
    report(`vendor-site: ${error.message}`);
    process.exit(1);
  });

  server.listen(args.port, host, () => {
    const { port } = server.address();
    const shownHost = host.includes(':') ? `[${host}]` : host;
    process.stdout.write(`vendor-site listening on http://${shownHost}:${port}\n`);
  });

  const stop = () => {
    server.close();
    server.closeAllConnections();
    accounts.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
