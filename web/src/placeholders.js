// Stand-ins for page modules not written yet: the information panel and histogram, the screening
// view and the held brightness comparison. Each does nothing, so that their callers
// already make the calls in the right places. A module that brings the real function removes its
// name here (provide refuses a name defined twice).
globalThis.Tovrel.module('placeholders.js', function (T) {
  'use strict';

  const nothing = () => {};

  T.provide({
    renderInfoPanel: nothing,  // draws the left panel for the current picture
    clearInfoCaches: nothing,  // forgets the cached image information and histograms
    drawHistogram: nothing,  // (path) draws the histogram of that picture when it is current
    resetAnalysis: nothing,  // back to "not analysed"
    holdBrightCompare: nothing,  // (down) shows a RAW picture in the other brightness mode while B is held
  });
});
