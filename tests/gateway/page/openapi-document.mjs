// The gateway's OpenAPI document checked as a client generator would read it: valid OpenAPI
// 3.1 by @seriousme/openapi-schema-validator, every schema in it compiled by ajv in strict
// mode, every reference resolving, and one operation id each.
// node openapi-document.mjs --document PATH

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseArgs } from 'node:util';
import { importPackage, Methods, readDocument, resolve, Schemas } from './openapi.mjs';

const { Validator } = await importPackage('@seriousme/openapi-schema-validator');
const { default: Ajv } = await importPackage('ajv/dist/2020.js');
const { default: addFormats } = await importPackage('ajv-formats');

const { values } = parseArgs({ options: { document: { type: 'string' } } });
if (!values.document) throw new Error('usage: --document PATH');
const document = readDocument(values.document);

// Each operation as "METHOD PATH" with the object the document gives for it.
function* operations() {
  for (const [path, item] of Object.entries(document.paths)) {
    for (const method of Methods.filter((name) => item[name])) {
      yield [`${method.toUpperCase()} ${path}`, item, item[method]];
    }
  }
}

// Every schema of an operation: its parameters', its body's and its answers' and their
// headers'.
function* schemasOf(item, operation) {
  for (const parameter of [...(item.parameters ?? []), ...(operation.parameters ?? [])]) {
    yield ['parameter', resolve(document, parameter).schema];
  }
  for (const media of Object.values(resolve(document, operation.requestBody)?.content ?? {})) {
    yield ['request body', media.schema];
  }
  for (const [status, response] of Object.entries(operation.responses)) {
    yield* schemasOfAnswer(status, response);
  }
}

function* schemasOfAnswer(name, response) {
  const answer = resolve(document, response);
  for (const media of Object.values(answer.content ?? {})) yield [`${name} body`, media.schema];
  for (const header of Object.values(answer.headers ?? {})) {
    yield [`${name} header`, resolve(document, header).schema];
  }
}

test('the document is valid OpenAPI 3.1', async () => {
  const validator = new Validator();
  const result = await validator.validate(structuredClone(document));
  assert.equal(validator.version, '3.1');
  assert.ok(result.valid, JSON.stringify(result.errors, null, 2));
});

test('every schema compiles with ajv (2020-12, strict) and its references resolve', () => {
  const schemas = new Schemas(document, Ajv, addFormats);
  for (const [name, item, operation] of operations()) {
    for (const [where, schema] of schemasOf(item, operation)) {
      assert.ok(schema, `${name}: ${where} has no schema`);
      assert.doesNotThrow(() => schemas.validator(schema), `${name}: ${where}`);
    }
  }
  // Also the answers no operation names, which any path may give (405).
  for (const [name, response] of Object.entries(document.components.responses)) {
    for (const [where, schema] of schemasOfAnswer(name, response)) {
      assert.doesNotThrow(() => schemas.validator(schema), `components.responses: ${where}`);
    }
  }
});

test('every operation has an id of its own and answers with a status it describes', () => {
  const ids = new Set();
  for (const [name, , operation] of operations()) {
    assert.ok(operation.operationId, `${name} has no operationId`);
    assert.ok(!ids.has(operation.operationId), `${name} repeats ${operation.operationId}`);
    ids.add(operation.operationId);
    assert.ok(Object.keys(operation.responses).some((status) => /^2\d\d$/.test(status)),
      `${name} describes no successful answer`);
  }
});
