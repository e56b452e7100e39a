// "Latest request wins": on a road where every new request makes the answers to earlier ones moot
// (the single view's display file, the spread view's cells, a folder open), a request takes a ticket
// when it starts and acts on its answer only while that ticket is still the newest. The page's roads
// are named and made on first use (files reach the namespace at call time only); an object with a
// road of its own (a thumbnail queue) makes one with latestWins.
globalThis.Tovrel.module('latest.js', function (T) {
  'use strict';

  function latestWins() {
    let newest = 0;
    return {
      // A ticket for a request starting now; every earlier ticket lapses.
      begin() {
        newest += 1;
        return newest;
      },
      // Every ticket lapses and no request takes the road's place (the view left, the cache emptied).
      cancel() {
        newest += 1;
      },
      // The ticket of the newest request, for work that belongs to it without replacing it.
      latest: () => newest,
      isCurrent: (ticket) => ticket === newest,
    };
  }

  const roads = new Map();

  function requestRoad(name) {
    if (!roads.has(name)) roads.set(name, latestWins());
    return roads.get(name);
  }

  T.provide({ latestWins, requestRoad });
});
