// The account API: POST /api/core/graphql, executed by graphql-js against the schema below.

import { buildSchema, graphql, GraphQLError } from 'graphql';
import { AccountError } from './accounts.js';

export const schema = buildSchema(`
  type Query {
    ping: Boolean!
  }

  type Mutation {
    login(email: String!, password: String!): AuthPayload
    register(email: String!, password: String!): RegisterPayload!
    verifyAccount(code: String!): AuthPayload
  }

  type AuthPayload {
    accessToken: String!
    refreshToken: String!
    user: User!
  }

  type User {
    email: String!
  }

  type RegisterPayload {
    success: Boolean!
    needsVerification: Boolean!
    message: String
  }
`);

const MAX_BODY_BYTES = 1024 * 1024;

function rootFor(accounts, client) {
  return {
    ping: () => true,
    login: ({ email, password }) => accounts.login(email, password),
    register: ({ email, password }) => accounts.register(email, password, client),
    verifyAccount: ({ code }) => accounts.verify(code, client),
  };
}

function sendJson(res, status, value, extraHeaders = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...extraHeaders,
  });
  res.end(body);
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        // Keep reading (and dropping) the rest so the 413 answer can still be delivered.
        req.removeAllListeners('data');
        req.resume();
        reject(Object.assign(new Error('too large'), { tooLarge: true }));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Account errors are for the user and pass as they are; anything else is a fault of the site and
// is not shown to the client.
function formatError(error, report) {
  const original = error.originalError;
  if (original && !(original instanceof AccountError) && !(original instanceof GraphQLError)) {
    report(`account API fault: ${original.stack || original}`);
    return { message: 'Internal server error', path: error.path };
  }
  return error.toJSON();
}

export async function handleGraphql(req, res, { accounts, report = () => {} }) {
  if (req.method !== 'POST') {
    sendJson(res, 405, { error: 'The account API takes POST requests only.' }, { Allow: 'POST' });
    return;
  }
  const mediaType = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  if (mediaType !== 'application/json') {
    sendJson(res, 415, { error: 'Content-Type must be application/json.' });
    return;
  }
  let raw;
  try {
    raw = await readBody(req, MAX_BODY_BYTES);
  } catch (error) {
    if (error.tooLarge) sendJson(res, 413, { error: 'Request body is too large.' }, { Connection: 'close' });
    else res.destroy();
    return;
  }
  let request;
  try {
    request = JSON.parse(raw.toString('utf8'));
  } catch {
    sendJson(res, 400, { error: 'Request body is not valid JSON.' });
    return;
  }
  if (request === null || typeof request !== 'object' || Array.isArray(request) || typeof request.query !== 'string') {
    sendJson(res, 400, { error: 'Request body must be a JSON object with a "query" text.' });
    return;
  }
  const { query, variables = null, operationName = null } = request;
  if (variables !== null && (typeof variables !== 'object' || Array.isArray(variables))) {
    sendJson(res, 400, { error: '"variables" must be a JSON object.' });
    return;
  }
  if (operationName !== null && typeof operationName !== 'string') {
    sendJson(res, 400, { error: '"operationName" must be a text.' });
    return;
  }

  const result = await graphql({
    schema,
    source: query,
    rootValue: rootFor(accounts, req.socket.remoteAddress || 'unknown'),
    variableValues: variables,
    operationName,
  });
  const answer = {};
  if ('data' in result) answer.data = result.data;
  if (result.errors?.length) answer.errors = result.errors.map((error) => formatError(error, report));
  sendJson(res, 200, answer);
}
