// Joined last: everything is defined by now. Connects the shell's bridge and starts the page once
// its document has loaded; `Tovrel.started` settles when the start has finished.
(function (T) {
  'use strict';

  T.api.connect(globalThis.__TOVREL__);
  const run = () => T.provide({ started: T.boot() });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run, { once: true });
  else run();
})(globalThis.Tovrel = globalThis.Tovrel || {});
