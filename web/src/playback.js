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

  function applyPlaySpeed() {
    const speed = T.normalizePlaySpeed(T.state.settings.playSpeed);
    document.getElementById('play-speed-note').textContent = `放映速度：${speed}张/秒（仅标清模式）`;
  }

  T.provide({ playback, isPlaying, stopPlayback, applyPlaySpeed });
})(globalThis.Tovrel = globalThis.Tovrel || {});
