// Path texts as the back end and the shell's dialog give them. Paths here are POSIX: they reach the
// back end exactly as they came, so a name holding a backslash is never rewritten.
globalThis.Tovrel.module('paths.js', function (T) {
  'use strict';

  const UNC_LONG_PREFIX = '\\\\?\\UNC\\';
  const LONG_PREFIX = '\\\\?\\';

  // Removes the extended-length prefix a picker may hand back on other systems; a POSIX path never
  // starts with it, so here this leaves every real path unchanged.
  function normPath(path) {
    if (typeof path !== 'string' || path === '') return path;
    if (path.startsWith(UNC_LONG_PREFIX)) return `\\\\${path.slice(UNC_LONG_PREFIX.length)}`;
    if (path.startsWith(LONG_PREFIX)) return path.slice(LONG_PREFIX.length);
    return path;
  }

  // The back end's own separator is "/", so a path is passed on as it is.
  function winPath(path) {
    return path;
  }

  // The dialog answers a path, a list of paths, a record with a path, or null when cancelled.
  function pickPathOf(answer) {
    if (answer === null || answer === undefined || answer === '') return null;
    if (typeof answer === 'string') return normPath(answer);
    if (Array.isArray(answer)) return answer.length ? pickPathOf(answer[0]) : null;
    if (typeof answer === 'object') {
      if (answer.path !== undefined && answer.path !== null) return pickPathOf(answer.path);
      return pickPathOf(answer.file);
    }
    return null;
  }

  function lastComponent(path) {
    const text = String(path);
    return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  }

  // Stem and extension of a file name, both lower-cased; a leading dot is part of the stem.
  function splitName(name) {
    const dot = name.lastIndexOf('.');
    if (dot < 1) return { stem: name.toLowerCase(), ext: '' };
    return { stem: name.slice(0, dot).toLowerCase(), ext: extensionOf(name) };
  }

  // The extension of splitName alone, in lower case ('' for none), without taking the stem.
  function extensionOf(name) {
    const dot = name.lastIndexOf('.');
    return dot < 1 ? '' : name.slice(dot + 1).toLowerCase();
  }

  function isRawPath(path, rawExts = T.state.rawExts) {
    const ext = extensionOf(lastComponent(path));
    return ext !== '' && rawExts.has(ext);
  }

  T.provide({ normPath, winPath, pickPathOf, lastComponent, splitName, extensionOf, isRawPath });
});
