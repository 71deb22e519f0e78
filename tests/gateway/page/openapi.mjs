// The gateway's OpenAPI document, read from its source file, and its schemas compiled with
// ajv in the JSON Schema dialect of OpenAPI 3.1 (2020-12), formats included.

import { readFileSync } from 'node:fs';

export const Methods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

// The packages come from package-lock.json through scripts/setup; a missing one ends the test
// saying so, as the other page tests do.
export async function importPackage(name) {
  try {
    return await import(name);
  } catch (error) {
    console.error(`cannot run: ${name} is not in ${new URL('node_modules', import.meta.url).pathname} ` +
      `(scripts/setup installs it from package-lock.json): ${error.message}`);
    process.exit(1);
  }
}

export function readDocument(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

// The object a local reference (#/components/...) of the document names.
export function resolve(document, object) {
  for (let depth = 0; object?.$ref !== undefined; ++depth) {
    if (depth > 16 || !object.$ref.startsWith('#/')) throw new Error(`cannot follow ${object.$ref}`);
    object = object.$ref.slice(2).split('/').reduce((at, key) => at?.[key], document);
  }
  return object;
}

// strictRequired would refuse a "then" that requires a property its own branch does not
// define, which is how a failed message requires its reason.
// Every schema of the document (components, parameters, bodies, answers, headers) as one
// schema of ajv, so that the references between them resolve as the document writes them.
const DocumentId = 'https://gateway.invalid/openapi.json';

// The schema with its references to the document's schemas pointing to where ajv has them.
function rewritten(schema, where) {
  return JSON.parse(JSON.stringify(schema).replaceAll('"#/components/schemas/', `"${where}`));
}

export class Schemas {
  constructor(document, Ajv, addFormats) {
    this.ajv = new Ajv({ strict: true, strictRequired: false, allErrors: true });
    addFormats(this.ajv);
    const components = rewritten(document.components?.schemas ?? {}, '#/$defs/');
    this.ajv.addSchema({ $id: DocumentId, $defs: components });
    this.compiled = new Map();
  }

  // A validator for a schema taken from the document.
  validator(schema) {
    const key = JSON.stringify(schema);
    if (!this.compiled.has(key)) {
      this.compiled.set(key, this.ajv.compile(rewritten(schema, `${DocumentId}#/$defs/`)));
    }
    return this.compiled.get(key);
  }

  // What ajv found wrong, each with where and what it wanted ({"additionalProperty": "x"},
  // {"allowedValues": [...]}); null when nothing.
  errorsOf(schema, value) {
    const validate = this.validator(schema);
    if (validate(value)) return null;
    return validate.errors
      .map((error) => `body${error.instancePath} ${error.message} ${JSON.stringify(error.params)}`)
      .join(', ');
  }
}

// A path template's regular expression: {name} is one segment that is not empty.
export function pathPattern(template) {
  const escaped = template.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\{[^}]+\}/g, '[^/]+');
  return new RegExp(`^${escaped}$`);
}
