// The page script is one file per concern, joined in the fixed order of web/CMakeLists.txt into
// main.js; there is no bundler. Every file is one function run with the page's global object: it
// adds its names to the shared namespace `Tovrel` through `provide` and does nothing else, so
// loading a file only defines things. Files reach each other's names through the namespace at call
// time, never at load time, which lets the page tests load the files that need no DOM straight
// into node with a stand-in global (tests/web/harness.mjs, `loadScripts`). Only start.js, joined
// last, acts on load.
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

  if (!Object.prototype.hasOwnProperty.call(T, 'provide')) T.provide = provide;
})(globalThis.Tovrel = globalThis.Tovrel || {});
