// Every answer the gateway's API tests read, checked against the gateway's OpenAPI document
// with ajv: the route and the status must be in it, the content type one it names, the body
// valid by its schema and the headers it requires there; and a request the gateway took (2xx)
// must be one the document allows, its parameters and its body. A path the document lacks may
// only be answered 404 (or 401 under /v1, where the token comes first); a method a path lacks
// only 405, with an Allow header of methods the document has for it. An operation described
// ahead of the gateway (--ahead "DELETE /v1/messages/{id}|...") may still be answered 405 so.
// node openapi-answers.mjs --document PATH [--ahead OPERATIONS] RECORD...   (RECORD: the JSON
// lines that the tests wrote with TELVOR_API_RECORD)

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { after, test } from 'node:test';
import { parseArgs } from 'node:util';
import { importPackage, Methods, pathPattern, readDocument, resolve, Schemas } from './openapi.mjs';

const { default: Ajv } = await importPackage('ajv/dist/2020.js');
const { default: addFormats } = await importPackage('ajv-formats');

const { values, positionals } = parseArgs({
  options: { document: { type: 'string' }, ahead: { type: 'string', default: '' } },
  allowPositionals: true,
});
if (!values.document || positionals.length === 0) throw new Error('usage: --document PATH RECORD...');
const document = readDocument(values.document);
const schemas = new Schemas(document, Ajv, addFormats);
const ahead = new Set(values.ahead.split('|').filter((operation) => operation !== ''));

// Literal paths before templates, so that a path such as /v1/openapi.json is never taken for
// a template's.
const routes = Object.entries(document.paths)
  .map(([template, item]) => ({ template, item, pattern: pathPattern(template) }))
  .sort((a, b) => a.template.includes('{') - b.template.includes('{'));

// The route of the document that a request's target is on, or undefined.
const routeOf = (target) => {
  const path = new URL(target, 'http://gateway.invalid').pathname;
  return routes.find(({ pattern }) => pattern.test(path));
};

const normalized = (mediaType) => (mediaType ?? '').toLowerCase().replace(/\s+/g, '');

// The problems of a body and headers against one described answer; empty when they fit.
function answerProblems(record, response) {
  const answer = resolve(document, response);
  const problems = [];
  for (const [name, header] of Object.entries(answer.headers ?? {})) {
    const value = record.headers[name.toLowerCase()];
    const described = resolve(document, header);
    if (value === undefined) {
      if (described.required) problems.push(`no ${name} header`);
      continue;
    }
    const typed = described.schema?.type === 'integer' && /^-?\d+$/.test(value) ? Number(value) : value;
    const error = schemas.errorsOf(described.schema, typed);
    if (error) problems.push(`header ${name}: ${error.replace(/^body/, name)}`);
  }
  const content = answer.content ?? {};
  const contentType = record.headers['content-type'];
  const mediaType = Object.keys(content).find((type) => normalized(type) === normalized(contentType));
  if (Object.keys(content).length === 0) {
    if (record.body !== '') problems.push('a body where the document describes none');
    return problems;
  }
  if (mediaType === undefined) {
    problems.push(`content type ${contentType} is none of ${Object.keys(content).join(', ')}`);
    return problems;
  }
  const schema = content[mediaType].schema;
  if (!normalized(mediaType).startsWith('application/json')) {
    const error = schemas.errorsOf(schema, record.body);
    return error ? [...problems, error] : problems;
  }
  let body;
  try {
    body = JSON.parse(record.body);
  } catch (error) {
    return [...problems, `the body is no JSON: ${error.message}`];
  }
  const error = schemas.errorsOf(schema, body);
  return error ? [...problems, error] : problems;
}

// The answers any path may give to a request the document has no operation for.
const generalResponse = (name) => {
  const response = document.components?.responses?.[name];
  if (!response) throw new Error(`the document has no components.responses.${name}`);
  return response;
};

// A 405 to a method the path lacks: the error, and an Allow header of the path's own methods.
function methodRefusedProblems(record, template, described) {
  const allowed = (record.headers.allow ?? '').split(',').map((method) => method.trim().toLowerCase());
  const problems = answerProblems(record, generalResponse('MethodNotAllowed'));
  for (const method of allowed.filter((method) => !described.includes(method))) {
    problems.push(`Allow names ${method.toUpperCase()}, which the document lacks for ${template}`);
  }
  if (allowed.includes(record.method.toLowerCase())) problems.push(`Allow names ${record.method} itself`);
  return problems;
}

// What is wrong with one recorded answer; empty when nothing is.
function recordProblem(record) {
  const path = new URL(record.target, 'http://gateway.invalid').pathname;
  const route = routeOf(record.target);
  const underV1 = path.startsWith('/v1/');
  if (!route) {
    if (record.status === 404) return answerProblems(record, generalResponse('NotFound'));
    if (record.status === 401 && underV1) return answerProblems(record, generalResponse('Unauthorized'));
    return [`no route of the document is ${path}`];
  }
  const described = Methods.filter((method) => route.item[method]);
  const operation = route.item[record.method.toLowerCase()];
  const notYet = record.status === 405 && ahead.has(`${record.method} ${route.template}`);
  if (!operation || notYet) {
    if (record.status === 401 && underV1) return answerProblems(record, generalResponse('Unauthorized'));
    if (record.status !== 405) {
      return [`${route.template} has no ${record.method} in the document (it has ${described.join(', ')})`];
    }
    return methodRefusedProblems(record, route.template, described);
  }
  const response = operation.responses[String(record.status)] ?? operation.responses.default;
  if (!response) {
    return [`the document lists no ${record.status} for ${record.method} ${route.template} ` +
      `(it lists ${Object.keys(operation.responses).join(', ')})`];
  }
  const problems = answerProblems(record, response);
  return /^2\d\d$/.test(String(record.status))
    ? [...problems, ...takenRequestProblems(record, route, operation)]
    : problems;
}

// A parameter's text as its schema reads it: whole numbers as numbers, repeated keys as a list.
function parameterValue(schema, texts) {
  const one = (text) => (['integer', 'number'].includes(schema?.type) && /^-?\d+$/.test(text) ? Number(text) : text);
  return schema?.type === 'array' ? texts : one(texts[0]);
}

// The values of a query key as the gateway reads them: percent-decoded, a "+" kept as it is
// (URLSearchParams would make it a space).
function queryValues(target, name) {
  const query = target.includes('?') ? target.slice(target.indexOf('?') + 1) : '';
  return query.split('&').filter((item) => item !== '').map((item) => {
    const at = item.indexOf('=');
    return at < 0 ? [item, ''] : [item.slice(0, at), item.slice(at + 1)];
  }).filter(([key]) => decodeURIComponent(key) === name).map(([, value]) => decodeURIComponent(value));
}

// What the document would refuse of a request the gateway took: a client generated from it
// could not make that request.
function takenRequestProblems(record, route, operation) {
  const url = new URL(record.target, 'http://gateway.invalid');
  const segments = url.pathname.split('/');
  const problems = [];
  for (const parameter of [...(route.item.parameters ?? []), ...(operation.parameters ?? [])]) {
    const { name, in: where, schema, required } = resolve(document, parameter);
    let texts = [];
    if (where === 'query') texts = queryValues(record.target, name);
    if (where === 'path') {
      const at = route.template.split('/').indexOf(`{${name}}`);
      texts = [decodeURIComponent(segments[at])];
    }
    if (where !== 'query' && where !== 'path') continue;
    if (texts.length === 0) {
      if (required) problems.push(`taken without the required ${where} parameter ${name}`);
      continue;
    }
    const error = schemas.errorsOf(schema, parameterValue(schema, texts));
    if (error) problems.push(`taken with ${where} parameter ${name} the document refuses: ${error.replace(/^body/, name)}`);
  }
  const body = resolve(document, operation.requestBody)?.content?.['application/json'];
  if (body) {
    let value;
    try {
      value = JSON.parse(record.request_body);
    } catch (error) {
      return [...problems, `taken with a request body that is no JSON: ${error.message}`];
    }
    const error = schemas.errorsOf(body.schema, value);
    if (error) problems.push(`taken with a request body the document refuses: ${error.replace(/^body/, 'request')}`);
  }
  return problems;
}

// One line of a problem: where it was recorded, the route, the status, what is wrong and the
// start of the body.
function described(file, line, record, problems) {
  const body = record.body.length > 300 ? `${record.body.slice(0, 300)}…` : record.body;
  return `${basename(file)}:${line}: ${record.method} ${record.target} → ${record.status}: ` +
    `${problems.join('; ')}\n    body: ${body}`;
}

// Which described answers no test read: shown, not failed, so that a route described before
// its tests land shows up.
const seen = new Set();

for (const file of positionals) {
  test(`every answer in ${basename(file)} is one the document describes`, () => {
    assert.ok(existsSync(file), `${file} is missing: its test read no answer or did not run with TELVOR_API_RECORD`);
    const lines = readFileSync(file, 'utf8').split('\n').filter((line) => line !== '');
    assert.ok(lines.length > 0, `${file} holds no answer`);
    const failures = [];
    lines.forEach((text, index) => {
      const record = JSON.parse(text);
      const problems = recordProblem(record);
      if (problems.length > 0) failures.push(described(file, index + 1, record, problems));
      const route = routeOf(record.target);
      if (route) seen.add(`${record.method} ${route.template} ${record.status}`);
    });
    assert.equal(failures.length, 0, `${failures.length} of ${lines.length} answers do not fit the document:\n` +
      failures.join('\n'));
  });
}

after(() => {
  const unseen = [];
  for (const { template, item } of routes) {
    for (const method of Methods.filter((name) => item[name])) {
      for (const status of Object.keys(item[method].responses)) {
        if (!seen.has(`${method.toUpperCase()} ${template} ${status}`)) unseen.push(`${method.toUpperCase()} ${template} ${status}`);
      }
    }
  }
  console.log(`described but read by no test (${unseen.length}):\n  ${unseen.join('\n  ')}`);
});
