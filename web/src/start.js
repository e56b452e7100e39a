// Joined last: everything is defined by now. Connects the shell's bridge, starts the memory
// watchdog at once (it runs for the page's whole life, start included), sets the update checks'
// clocks going and starts the page once its document has loaded; `Tovrel.started` settles when
// the start has finished.
globalThis.Tovrel.module('start.js', function (T) {
  'use strict';

  T.checkNamesProvided();
  T.api.connect(globalThis.__TOVREL__);
  T.startMemoryWatchdog();
  T.scheduleUpdateChecks();
  const run = () => T.provide({ started: T.boot() });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run, { once: true });
  else run();
});
