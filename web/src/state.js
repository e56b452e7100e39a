// The page's one state object; it is never replaced, only changed through the named functions of
// the files that own each field.
(function (T) {
  'use strict';

  const state = {
    startup: null,  // the get_startup answer, or {} when it failed
    rawExts: new Set(),  // lower-case RAW extensions; empty until start, and for good when start failed
    themeMode: 'dark',  // "dark", "light", or "auto" when handed over from outside
    accentId: 'purple',
    version: '1.2.0',  // the program version until get_startup names it
  };

  T.provide({ state });
})(globalThis.Tovrel = globalThis.Tovrel || {});
