// Full-resolution files are expensive to make (a RAW file is decoded in full), so requests pass a
// gate: one runs at a time, and of the requests that arrive meanwhile only the newest is sent;
// each one it overtakes answers null.
globalThis.Tovrel.module('full_res_gate.js', function (T) {
  'use strict';

  // fetch(path) -> Promise of the viewable path. Returns request(path) -> Promise of a path, or
  // null when a newer request took its place.
  function createFullResGate(fetch) {
    let busy = false;
    let waiting = null;

    async function drain() {
      busy = true;
      while (waiting) {
        const job = waiting;
        waiting = null;
        try {
          job.resolve(await fetch(job.path));
        } catch (err) {
          job.reject(err);
        }
      }
      busy = false;
    }

    return function request(path) {
      return new Promise((resolve, reject) => {
        if (waiting) waiting.resolve(null);
        waiting = { path, resolve, reject };
        if (!busy) drain();
      });
    };
  }

  T.provide({ createFullResGate });
});
