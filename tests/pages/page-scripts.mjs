// Loads page scripts (classic scripts that each define one frozen global)
// into a bare node:vm context, with only the web globals a test hands in.
// Values made inside the context have its own prototypes, so tests compare
// them through plain() (a JSON round trip).
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

export function loadScripts(files, globals = {}) {
  const context = vm.createContext({ ...globals });
  context.globalThis = context;
  context.window = context;
  for (const file of files) {
    const source = readFileSync(new URL(`../../pages/${file}`, import.meta.url), 'utf8');
    vm.runInContext(source, context, { filename: file });
  }
  return context;
}

// Runs an expression in the context, so the test's input is made with the
// context's own prototypes (as a page would make it).
export const inContext = (context, expression) => vm.runInContext(`(${expression})`, context);
