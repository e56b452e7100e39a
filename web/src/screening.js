// The automatic screening of the right panel: runs analyze_images over the open folder in batches
// while the user keeps culling, then offers the suspects to the grid and the clusters of similar
// pictures, one at a time, to the spread view. It never sets a flag.
globalThis.Tovrel.module('screening.js', function (T) {
  'use strict';

  const RUN_LABEL = '分析本文件夹';
  const NOT_ANALYSED = '未分析';

  const ANALYSIS = {
    stats: new Map(),  // path -> AnalyzeStats
    suspects: [],
    clusters: [],
    cursor: -1,
    running: false,
    // What the result labels said after the last finished run, for a run that fails.
    finishedLabels: { suspect: NOT_ANALYSED, cluster: NOT_ANALYSED },
  };

  const byId = (id) => document.getElementById(id);

  function setText(id, text) {
    const node = byId(id);
    if (node) node.textContent = text;
  }

  function setLabels(suspect, cluster) {
    setText('an-suspect-n', suspect);
    setText('an-cluster-n', cluster);
  }

  function setResultButtons(enabled) {
    for (const id of ['an-suspect', 'an-cluster']) {
      const button = byId(id);
      if (button) button.disabled = !enabled;
    }
  }

  function writeNote() {
    const note = byId('an-note');
    if (!note) return;
    note.replaceChildren('疑似的判据：清晰度低于本组中位数的 35%，或高光 >10% / 死黑 >30%。', T.el('br'),
      '相似的判据：连拍或近似构图。', T.el('br'), '本操作仅挑选进工作区并不主动打标。');
  }

  const analysisRuns = () => T.requestRoad('screening run');

  function resetAnalysis() {
    analysisRuns().cancel();
    ANALYSIS.running = false;
    ANALYSIS.stats = new Map();
    ANALYSIS.suspects = [];
    ANALYSIS.clusters = [];
    ANALYSIS.cursor = -1;
    ANALYSIS.finishedLabels = { suspect: NOT_ANALYSED, cluster: NOT_ANALYSED };
    setLabels(NOT_ANALYSED, NOT_ANALYSED);
    setText('an-run', RUN_LABEL);
    setResultButtons(false);
  }

  function computeScreenResults() {
    const rows = [...ANALYSIS.stats].map(([path, stats]) => {
      const entry = T.entryOf(path);
      return { path, stats, mtime: (entry && entry.modified) || 0 };
    });
    const { suspects, clusters } = T.screenVerdicts(rows);
    ANALYSIS.suspects = suspects;
    ANALYSIS.clusters = clusters;
    ANALYSIS.cursor = -1;
  }

  // The verdicts without the pictures recycled or moved since the run; a group left with one
  // picture is no longer a group of similar ones.
  function liveResults() {
    const live = (path) => T.entryOf(path) !== null;
    return {
      suspects: ANALYSIS.suspects.filter(live),
      clusters: ANALYSIS.clusters.map((g) => g.filter(live)).filter((g) => g.length >= 2),
    };
  }

  function finishedLabels() {
    const { suspects, clusters: groups } = liveResults();
    const n = suspects.length;
    const largest = Math.max(0, ...groups.map((g) => g.length));
    return {
      suspect: n ? `${n} 张（模糊/曝光）` : '没有',
      cluster: groups.length ? `${groups.length} 组 · 最大 ${largest} 张` : '没有',
    };
  }

  const yieldToPage = () => new Promise((resolve) => setTimeout(resolve, 0));

  async function runAnalysis() {
    if (ANALYSIS.running) return;
    const { entries } = T.state;
    if (!entries.length) {
      T.toast('先打开一个文件夹', 'warn');
      return;
    }
    const token = analysisRuns().begin();
    ANALYSIS.running = true;
    const queries = entries.map(T.flagQueryOf);
    const showProgress = (done) => {
      setText('an-run', `分析中 ${done}/${queries.length}（点此停止）`);
      setLabels('分析中…', '分析中…');
    };
    // The first batch alone can take seconds: the button tells at once that the run is on and
    // that a second click stops it.
    showProgress(0);
    try {
      let done = 0;
      for (const batch of T.chunked(queries, T.SCREEN_BATCH)) {
        const answer = await T.api.invoke('analyze_images', { items: batch });
        if (!analysisRuns().isCurrent(token)) return;
        for (const [path, stats] of Object.entries(answer || {})) ANALYSIS.stats.set(path, stats);
        done += batch.length;
        showProgress(done);
        await yieldToPage();
        if (!analysisRuns().isCurrent(token)) return;
      }
      computeScreenResults();
      ANALYSIS.finishedLabels = finishedLabels();
      setLabels(ANALYSIS.finishedLabels.suspect, ANALYSIS.finishedLabels.cluster);
      writeNote();
      T.toast(`分析完成：疑似 ${ANALYSIS.suspects.length} 张 · 相似 ${ANALYSIS.clusters.length} 组`, 'ok');
    } catch (err) {
      if (!analysisRuns().isCurrent(token)) return;
      T.toast(`分析失败：${err}`, 'err');
      // The verdicts of the last finished run stand, and so do its labels.
      setLabels(ANALYSIS.finishedLabels.suspect, ANALYSIS.finishedLabels.cluster);
    } finally {
      if (analysisRuns().isCurrent(token)) {
        ANALYSIS.running = false;
        setText('an-run', RUN_LABEL);
        setResultButtons(ANALYSIS.stats.size > 0);
      }
    }
  }

  function onRunClick() {
    if (ANALYSIS.running) {
      resetAnalysis();
      T.toast('已停止分析', 'warn');
      return;
    }
    runAnalysis();
  }

  function onSuspectClick() {
    if (ANALYSIS.running) return T.toast('分析进行中，稍等', 'warn');
    if (!ANALYSIS.stats.size) return T.toast('先点「分析本文件夹」', 'warn');
    const { suspects } = liveResults();
    if (!suspects.length) return T.toast('没有挑出疑似的（这组看着都还行）', 'ok');
    T.setSelection(suspects);
    T.setCells([], 0);
    T.syncCompareSelToSelection();
    T.selectMode('grid');
    T.toast(`疑似 ${suspects.length} 张已送进工作区（网格里复核；确认后才打旗标）`, 'warn', 3200);
    setText('an-suspect-n', `${suspects.length} 张（已在工作区）`);
    return undefined;
  }

  function onClusterClick() {
    if (ANALYSIS.running) return T.toast('分析进行中，稍等', 'warn');
    const groups = liveResults().clusters;
    if (!groups.length) return T.toast('没有相似的组（先「分析本文件夹」）', 'warn');
    ANALYSIS.cursor = (ANALYSIS.cursor + 1) % groups.length;
    const c = ANALYSIS.cursor + 1;
    const group = groups[ANALYSIS.cursor];
    const largest = Math.max(...groups.map((g) => g.length));
    setText('an-cluster-n', `${groups.length} 组 · 最大 ${largest} 张 · 正在看 ${c}/${groups.length}`);
    T.enterMulti(group);
    T.toast(`相似第 ${c}/${groups.length} 组 · ${group.length} 张`, 'ok', 2400);
    return undefined;
  }

  // Pictures leaving the folder leave the result labels' counts at once, not at the next click.
  function redrawLabels(changed) {
    if (!changed.has('entries') || ANALYSIS.running || !ANALYSIS.stats.size) return;
    const labels = finishedLabels();
    if (labels.suspect === ANALYSIS.finishedLabels.suspect && labels.cluster === ANALYSIS.finishedLabels.cluster) return;
    ANALYSIS.finishedLabels = labels;
    setLabels(labels.suspect, labels.cluster);
  }

  function bindScreening() {
    T.onRedraw(redrawLabels);
    byId('an-run').addEventListener('click', onRunClick);
    byId('an-suspect').addEventListener('click', onSuspectClick);
    byId('an-cluster').addEventListener('click', onClusterClick);
  }

  T.provide({
    resetAnalysis, runAnalysis, computeScreenResults, bindScreening,
    screeningState: () => ({
      stats: new Map(ANALYSIS.stats), suspects: ANALYSIS.suspects.slice(),
      clusters: ANALYSIS.clusters.map((g) => g.slice()), cursor: ANALYSIS.cursor, running: ANALYSIS.running,
    }),
  });
});
