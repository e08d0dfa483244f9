// Validates GraphQL documents, and the variables sent with them, against
// GitHub's published schema. Input: a JSON file holding an array of
// {"name", "query", "variables"}. Prints one line per document; exits 1 when
// any is invalid.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildClientSchema, parse, validate, getOperationAST } from 'graphql';
import { getVariableValues } from 'graphql/execution/values.js';

const here = dirname(fileURLToPath(import.meta.url));
// The introspection result: the SDL file of this release repeats two fields.
const introspection = JSON.parse(readFileSync(join(here, 'node_modules/@octokit/graphql-schema/schema.json'), 'utf8'));
const schema = buildClientSchema(introspection.data ?? introspection);
const documents = JSON.parse(readFileSync(process.argv[2], 'utf8'));

let failed = 0;
for (const { name, query, variables } of documents) {
  let errors = [];
  try {
    const document = parse(query);
    errors = [...validate(schema, document)];
    const operation = getOperationAST(document);
    if (errors.length === 0 && operation) {
      const coerced = getVariableValues(schema, operation.variableDefinitions ?? [], variables ?? {});
      errors = coerced.errors ?? [];
    }
  } catch (error) {
    errors = [error];
  }
  if (errors.length > 0) {
    failed += 1;
    console.log(`${name}: ${errors.map((e) => e.message).join('; ')}`);
  } else {
    console.log(`${name}: ok`);
  }
}
process.exit(failed > 0 ? 1 : 0);
