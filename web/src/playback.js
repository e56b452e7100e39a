// The slideshow: the single view steps through the folder at the chosen speed for a first pass by
// gut feeling. Only the standard tier can keep up with it, so it runs there alone. Many actions stop
// it (dialogs, folder changes, the filmstrip, the wheel, the high tier); they all go through
// stopPlayback.
globalThis.Tovrel.module('playback.js', function (T) {
  'use strict';

  const playback = { timer: null };

  function playInterval(speed) {
    return Math.round(1000 / T.normalizePlaySpeed(speed));
  }

  function isPlaying() {
    return playback.timer !== null;
  }

  function clearPlayTimer() {
    if (playback.timer !== null) {
      clearInterval(playback.timer);
      playback.timer = null;
    }
  }

  function startPlayTimer() {
    playback.timer = setInterval(playTick, playInterval(T.state.settings.playSpeed));
  }

  function stopPlayback() {
    if (!isPlaying()) return;
    clearPlayTimer();
    T.noteChange('playback');
  }

  // Steps the light way: the display tier first, the heavy work only for a picture that stays.
  function playTick() {
    const { state } = T;
    if (state.view !== 'single') {
      stopPlayback();
      return;
    }
    // A picture still on its way is waited for, so where the slideshow stops is what was seen.
    if (!T.viewerSettled()) return;
    if (state.viewIndex >= state.entries.length - 1) {
      stopPlayback();
      T.toast('放完了', 'ok');
      return;
    }
    T.showCurrent(state.viewIndex + 1);
  }

  // The slideshow belongs to the single view; elsewhere there is nothing for it to step.
  function startPlayback() {
    const { state } = T;
    if (!state.entries.length || isPlaying() || state.view !== 'single') return;
    if (state.displayTier !== 'sd') {
      T.toast('放映只在标清模式下有效：先点工作区条上的「标清」', 'warn', 3600);
      return;
    }
    // Starting on the last picture starts from the beginning.
    if (state.viewIndex >= state.entries.length - 1 && state.entries.length > 1) T.showCurrent(0);
    startPlayTimer();
    T.noteChange('playback');
  }

  function togglePlayback() {
    if (isPlaying()) stopPlayback();
    else startPlayback();
  }

  // A change while playing restarts the timer at the new interval and stays on the picture shown.
  function setPlaySpeed(v) {
    const { state } = T;
    const speed = T.normalizePlaySpeed(v);
    if (speed === state.settings.playSpeed) return;
    T.setSetting('playSpeed', speed);
    T.saveSettings();
    applyPlaySpeed();
    if (isPlaying()) {
      clearPlayTimer();
      startPlayTimer();
      T.noteChange('playback');
    }
  }

  // The settings dialog's speed chips exist only while it is open.
  function applyPlaySpeed() {
    const speed = T.normalizePlaySpeed(T.state.settings.playSpeed);
    for (const chip of document.querySelectorAll('[data-speed]')) {
      chip.classList.toggle('active', Number(chip.dataset.speed) === speed);
    }
    document.getElementById('play-speed-note').textContent = `放映速度：${speed}张/秒（仅标清模式）`;
  }

  T.provide({
    playback, playInterval, isPlaying, startPlayback, stopPlayback, togglePlayback, setPlaySpeed,
    applyPlaySpeed,
  });
});
