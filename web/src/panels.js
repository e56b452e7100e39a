// The two side panels and their foldable sections. Both panels' sections share one set of folded
// ids, and every change is saved at once. This file is the only writer of which panels are open
// (`panelOpen`) and of the folded ids (`collapsedSecs`).
globalThis.Tovrel.module('panels.js', function (T) {
  'use strict';

  const SEC_DEFAULT_COLLAPSED = ['modes', 'flags', 'screen'];
  const PANELS = {
    left: { panel: 'panel-left', stub: 'pl-stub' },
    right: { panel: 'panel-right', stub: 'pr-stub' },
  };

  // The canvas changes width with the panels, so the picture's labels are placed again.
  function applyPanels() {
    for (const [side, ids] of Object.entries(PANELS)) {
      const open = T.state.panelOpen[side];
      document.getElementById(ids.panel).hidden = !open;
      document.getElementById(ids.stub).hidden = open;
    }
    T.updateViewerOverlays();
  }

  function togglePanel(side, open) {
    const { panelOpen } = T.state;
    if (!(side in PANELS)) return;
    const next = open === undefined ? !panelOpen[side] : Boolean(open);
    if (next === panelOpen[side]) return;
    panelOpen[side] = next;
    applyPanels();
    T.saveSettings();
  }

  // One settings write for both panels.
  function openBothPanels(open) {
    const { panelOpen } = T.state;
    panelOpen.left = open;
    panelOpen.right = open;
    T.applyPanels();
    T.saveSettings();
  }

  function applySectionStates() {
    const folded = T.state.collapsedSecs;
    for (const section of document.querySelectorAll('.panel-section[data-sec]')) {
      const isFolded = folded.has(section.dataset.sec);
      section.classList.toggle('collapsed', isFolded);
      const title = section.querySelector('.panel-title');
      if (title) title.setAttribute('aria-expanded', String(!isFolded));
    }
  }

  // The saved list when there is one (an empty list keeps every section open), else the defaults.
  function startupCollapsed(info) {
    const saved = Array.isArray(info.collapsedSections) ? info.collapsedSections : SEC_DEFAULT_COLLAPSED;
    return new Set(saved.filter((id) => typeof id === 'string'));
  }

  // The panels and sections as saved, at start; nothing is written back.
  function restorePanels(info) {
    const { state } = T;
    state.panelOpen.left = info.panelLeftOpen !== false;
    state.panelOpen.right = info.panelRightOpen !== false;
    applyPanels();
    state.collapsedSecs = startupCollapsed(info);
    applySectionStates();
  }

  function toggleSection(id) {
    const folded = T.state.collapsedSecs;
    if (folded.has(id)) folded.delete(id);
    else folded.add(id);
    applySectionStates();
    T.saveSettings();
  }

  // One listener on the document also serves sections drawn later.
  function bindPanels() {
    document.getElementById('pl-collapse').addEventListener('click', () => togglePanel('left', false));
    document.getElementById('pl-stub').addEventListener('click', () => togglePanel('left', true));
    document.getElementById('pr-collapse').addEventListener('click', () => togglePanel('right', false));
    document.getElementById('pr-stub').addEventListener('click', () => togglePanel('right', true));
    document.addEventListener('click', (e) => {
      const title = e.target.closest('.panel-title');
      const section = title && title.closest('.panel-section[data-sec]');
      if (section) toggleSection(section.dataset.sec);
    });
  }

  T.provide({
    SEC_DEFAULT_COLLAPSED, applyPanels, togglePanel, openBothPanels, applySectionStates, startupCollapsed,
    restorePanels, bindPanels,
  });
});
