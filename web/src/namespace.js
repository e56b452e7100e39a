// The page script is one file per concern, joined in the fixed order of web/CMakeLists.txt into
// main.js; there is no bundler. Every file is one function handed to `Tovrel.module` with the
// shared namespace `Tovrel`: it adds its names through `provide` and does nothing else, so loading
// a file only defines things. Files reach each other's names through the namespace at call time,
// never at load time, which lets the page tests load the files that need no DOM straight into node
// with a stand-in global (tests/web/harness.mjs, `loadScripts`). Only start.js, joined last, acts
// on load; it first checks that every name a file uses is provided by some file.
(function (T) {
  'use strict';

  // One flat namespace keeps the names the rest of the page uses short; a name defined twice is a
  // fault of the join, caught at load rather than by one file silently replacing another's code.
  function provide(names) {
    for (const [name, value] of Object.entries(names)) {
      if (Object.prototype.hasOwnProperty.call(T, name)) {
        throw new Error(`Tovrel.${name} is defined twice`);
      }
      T[name] = value;
    }
  }

  const modules = [];

  // The file's source is kept so that the names it uses can be checked once everything is loaded.
  function module(file, body) {
    modules.push({ file, source: String(body) });
    body(T);
  }

  // Names a source reaches as `T.name`. A name the file tests with `typeof T.name` is optional: a
  // file that may come later (the settings dialog) is looked for, not required.
  function namesUsed(source) {
    const used = new Set();
    const optional = new Set();
    for (const m of source.matchAll(/(typeof\s+)?(?<![\w$.])T\.([A-Za-z_$][\w$]*)/g)) {
      (m[1] ? optional : used).add(m[2]);
    }
    for (const name of optional) used.delete(name);
    return used;
  }

  // "file: name" for every name a file uses that no file provides.
  function missingNames(list, namespace) {
    const missing = [];
    for (const { file, source } of list) {
      for (const name of namesUsed(source)) {
        if (!Object.prototype.hasOwnProperty.call(namespace, name)) missing.push(`${file}: ${name}`);
      }
    }
    return missing;
  }

  // A call to a name nobody provides would otherwise fail only when that path is taken, perhaps
  // in the middle of a deletion; at load the page fails at once and says where.
  function checkNamesProvided() {
    const missing = missingNames(modules, T);
    if (missing.length) throw new Error(`Tovrel names used but never provided: ${missing.join(', ')}`);
  }

  if (!Object.prototype.hasOwnProperty.call(T, 'provide')) {
    T.provide = provide;
    T.module = module;
    T.namesUsed = namesUsed;
    T.missingNames = missingNames;
    T.checkNamesProvided = checkNamesProvided;
  }
})(globalThis.Tovrel = globalThis.Tovrel || {});
