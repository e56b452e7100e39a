// The slideshow's timer. Many actions stop the slideshow (dialogs, folder changes, the filmstrip,
// the high tier); they all go through stopPlayback.
(function (T) {
  'use strict';

  const playback = { timer: null };

  function isPlaying() {
    return playback.timer !== null;
  }

  function stopPlayback() {
    if (playback.timer !== null) {
      clearInterval(playback.timer);
      playback.timer = null;
    }
    T.updateStatusbar();
  }

  T.provide({ playback, isPlaying, stopPlayback });
})(globalThis.Tovrel = globalThis.Tovrel || {});
