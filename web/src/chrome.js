// The page's fixed controls outside the views: opening and refreshing the folder, the theme
// button, the "未定" counter, and what follows a change of the window's size.
globalThis.Tovrel.module('chrome.js', function (T) {
  'use strict';

  async function chooseAndOpenFolder() {
    const folder = await T.pickFolder('选择要挑选的文件夹');
    if (folder) await T.openFolder(folder);
  }

  function bindPendingCounter() {
    const stats = document.getElementById('stats');
    stats.addEventListener('click', (e) => {
      if (e.target.closest('#stat-none')) T.jumpToFirstPending();
    });
    // Enter and Space here jump and go no further, so Space does not start the slideshow.
    stats.addEventListener('keydown', (e) => {
      if (!e.target.closest('#stat-none') || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      e.stopPropagation();
      T.jumpToFirstPending();
    });
  }

  // The picture area changed size (the window, or the chrome around it): what is placed by its size
  // is placed again, and the thumbnails that came into view are asked for.
  function relayoutStage() {
    T.updateViewerOverlays();
    T.updateNavmap();
    if (T.state.view === 'multi') T.refreshCellMax();
    T.queueFilmstripThumbs();
    T.loadThumbs(T.GRID_SCROLL_BATCH, false);
  }

  function bindResize() {
    window.addEventListener('resize', T.oncePerFrame(relayoutStage));
  }

  function bindChrome() {
    T.bindTitlebar();
    T.bindSettingsButton();
    document.getElementById('tb-open').addEventListener('click', chooseAndOpenFolder);
    document.getElementById('tb-theme').addEventListener('click', T.toggleTheme);
    const refresh = document.getElementById('f-refresh');
    refresh.replaceChildren(T.lineIcon('refresh', 13));
    refresh.addEventListener('click', () => T.refreshFolder());
    bindPendingCounter();
    bindResize();
    T.bindCutTitles();
  }

  T.provide({ chooseAndOpenFolder, relayoutStage, bindChrome });
});
