// The information panel on the left: file facts from image_info, the histogram with its clipping
// line, the brightness readout and the RAW brightness-mode chips with the B hold. Every outside
// text goes in as text.
globalThis.Tovrel.module('info_panel.js', function (T) {
  'use strict';

  const BRIGHT_MODES = [
    {
      mode: 'aligned', label: '对齐相机预览',
      title: '解码后按图把亮度对齐到相机内嵌预览（相机屏幕上的观感；正常曝光不动）',
    },
    {
      mode: 'native', label: '对齐原貌照片',
      title: 'dcraw -W 直出不提亮（最接近传感器数据）；看过的图其缩略图/快速档同步压到同口径',
    },
  ];
  const DARK_FILLS = ['rgba(255,90,90,0.55)', 'rgba(90,220,120,0.50)', 'rgba(90,150,255,0.55)'];
  const LIGHT_FILLS = ['rgba(200,40,40,0.75)', 'rgba(20,150,60,0.70)', 'rgba(30,90,220,0.72)'];
  const FAILED = Object.freeze({ failed: true });

  const infoCache = new Map();  // path -> ImageInfo answer, or FAILED
  const histCache = new Map();  // path -> three lists of 256 counts, or null after a failure
  const infoAsked = new Set();  // paths whose image_info is on its way
  const histAsked = new Map();  // path -> the histogram request on its way
  let brightHeld = false;

  function clearInfoCaches() {
    infoCache.clear();
    histCache.clear();
  }

  function valueCell(text, className = 'v') {
    return text ? T.el('span', className, text) : T.el('span', `${className} dim`, '—');
  }

  function infoRow(label, text, className) {
    const row = T.el('div', 'info-row');
    row.append(T.el('span', 'k', label), valueCell(text, className));
    return row;
  }

  function section(id, title) {
    const node = T.el('section', 'panel-section');
    node.dataset.sec = id;
    const button = T.el('button', 'panel-title', title);
    button.type = 'button';
    button.setAttribute('aria-expanded', 'true');
    const body = T.el('div', 'section-body');
    node.append(button, body);
    return { node, title: button, body };
  }

  function histSection() {
    const s = section('hist', '直方图');
    const canvas = T.el('canvas', 'hist-canvas');
    canvas.id = 'hist-canvas';
    canvas.width = T.HIST_W;
    canvas.height = T.HIST_H;
    const clip = T.el('div', 'hist-clip');
    clip.id = 'hist-clip';
    s.body.append(canvas, clip);
    return s.node;
  }

  function brightChips() {
    const chips = T.el('div', 'chips bright-mode');
    chips.id = 'bright-mode';
    for (const { mode, label, title } of BRIGHT_MODES) {
      const chip = T.el('button', `chip${T.state.settings.brightMode === mode ? ' active' : ''}`, label);
      chip.type = 'button';
      chip.title = title;
      chip.dataset.mode = mode;
      chips.append(chip);
    }
    const note = T.el('p', 'note');
    note.append('RAW照片亮度口径比对', T.el('br'), '单张照片上按B实时对比明暗效果');
    return [chips, note];
  }

  function brightSection() {
    const s = section('bright', '亮度');
    const mean = infoRow('平均亮度', '');
    const dist = infoRow('明暗分布', '');
    mean.lastChild.id = 'ib-mean';
    dist.lastChild.id = 'ib-dist';
    s.body.append(mean, dist, ...brightChips());
    return s.node;
  }

  function fileSection(rows, flag) {
    const s = section('file', '文件');
    const flagClass = T.flagClass(flag);
    if (flagClass) {
      s.title.classList.add(flagClass);
      s.title.append(T.el('span', 'flag-mark', ` ${T.flagGlyph(flag)} ${T.flagLabel(flag)}`));
    }
    s.body.append(...rows);
    return s.node;
  }

  function shootSection(texts, loaded) {
    const s = section('shoot', '拍摄');
    const hasAny = texts.taken || texts.camera || texts.lens || texts.shooting;
    if (loaded && !hasAny) {
      s.body.append(T.el('p', 'note', '这张没有可读的 EXIF（拍摄 / 相机 / 镜头 / 参数）。'));
    } else {
      s.body.append(infoRow('拍摄', texts.taken), infoRow('相机', texts.camera), infoRow('镜头', texts.lens),
        infoRow('参数', texts.shooting));
    }
    return s.node;
  }

  function blankPanel(body) {
    const none = { taken: '', camera: '', lens: '', shooting: '' };
    const fileRows = ['序号', '文件名', '尺寸', '大小', '格式', '修改'].map((label) => infoRow(label, ''));
    body.append(histSection(), fileSection(fileRows, ''), shootSection(none, false), brightSection());
  }

  // What the panel shows of the state; a redraw that leaves it alike (a chunk of flags of other
  // pictures, the same picture painted again) keeps the panel and its histogram as they are.
  let drawnKey = null;

  // The picture the panel tells of: the current one, which the single view always shows (as itself
  // or as its stand-in).
  function panelEntry() {
    return T.currentEntry();
  }

  function panelKey() {
    const { state } = T;
    const entry = panelEntry();
    const blank = state.view === 'single' && state.viewerBlank;
    const shown = entry && [entry.path, entry.name, entry.size, entry.modified, entry.state, infoCache.has(entry.path)];
    return JSON.stringify([state.folder, blank, entry ? T.entryIndexOf(entry.path) : -1, state.entries.length, shown,
      state.settings.brightMode]);
  }

  function refreshInfoPanel() {
    if (panelKey() !== drawnKey) renderInfoPanel();
  }

  function renderInfoPanel() {
    const { state } = T;
    const body = document.getElementById('info-body');
    if (!body) return;
    drawnKey = panelKey();
    body.replaceChildren();
    if (state.view === 'single' && state.viewerBlank) {
      blankPanel(body);
      T.applySectionStates();
      return;
    }
    const entry = panelEntry();
    if (!state.folder || !entry) {
      body.append(T.el('p', 'note', '打开一个文件夹后，这里显示当前这张的信息。'));
      return;
    }
    const info = infoCache.has(entry.path) ? infoCache.get(entry.path) : null;
    const texts = T.infoTexts(info);
    const fileRows = [
      infoRow('序号', `${T.entryIndexOf(entry.path) + 1} / ${state.entries.length}`),
      infoRow('文件名', entry.name),
      infoRow('尺寸', texts.size),
      infoRow('大小', T.fmtSize(entry.size)),
      infoRow('格式', texts.format),
      infoRow('修改', T.modifiedText(entry.modified)),
    ];
    if (info && info.failed) fileRows.push(infoRow('状态', '读取失败（文件损坏或插件缺失）', 'v warn-text'));
    body.append(histSection(), fileSection(fileRows, entry.state), shootSection(texts, info !== null), brightSection());
    if (!info) fetchInfo(entry.path);
    drawHistogram(entry.path);
    T.applySectionStates();
  }

  async function fetchInfo(path) {
    if (infoAsked.has(path)) return;
    infoAsked.add(path);
    let dropped = false;
    try {
      const answer = await T.api.invoke('image_info', { path });
      infoCache.set(path, answer && typeof answer === 'object' ? answer : FAILED);
    } catch (err) {
      // The panel shows the failure in its own row, and the path is not asked again; one dropped
      // for a newer picture is asked again when the panel shows this one.
      dropped = T.api.isSuperseded(err);
      if (!dropped) infoCache.set(path, FAILED);
    } finally {
      infoAsked.delete(path);
    }
    if (!isPanelEntry(path)) return;
    // Nothing about the picture changed when its request was dropped, so no redraw would ask again.
    if (dropped) fetchInfo(path);
    else T.noteChange('info');
  }

  function isPanelEntry(path) {
    const entry = panelEntry();
    return Boolean(entry && entry.path === path);
  }

  function isHistogram(h) {
    return Array.isArray(h) && h.length === 3 && h.every((c) => Array.isArray(c) && c.length === 256);
  }

  async function histogramOf(path) {
    if (histCache.has(path)) return histCache.get(path);
    if (!histAsked.has(path)) {
      histAsked.set(path, T.api.invoke('histogram', { path }).then((h) => (isHistogram(h) ? h : null),
        (err) => (T.api.isSuperseded(err) ? undefined : null)));
    }
    const hist = await histAsked.get(path);
    histAsked.delete(path);
    if (hist !== undefined) histCache.set(path, hist);
    return hist;
  }

  function cssVar(name, fallback) {
    const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return value || fallback;
  }

  function paintChannels(ctx, hist, isLight) {
    const max = T.histMax(hist);
    const fills = isLight ? LIGHT_FILLS : DARK_FILLS;
    ctx.globalCompositeOperation = isLight ? 'multiply' : 'lighter';
    for (let c = 0; c < 3; c++) {
      ctx.beginPath();
      T.histPoints(hist[c], max).forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.closePath();
      ctx.fillStyle = fills[c];
      ctx.fill();
    }
    ctx.globalCompositeOperation = 'source-over';
  }

  function writeClipLine(clip, hist) {
    const { hi, lo } = T.clipShares(hist);
    const figure = (v) => {
      const b = T.el('b', T.clipClass(v), T.clipPctText(v));
      return b;
    };
    clip.replaceChildren('剪裁：高光 ', figure(hi), ' · 阴影 ', figure(lo));
  }

  async function drawHistogram(path) {
    const hist = await histogramOf(path);
    // Dropped for a newer picture: asked again if the user has come back to this one meanwhile.
    if (hist === undefined) {
      if (isPanelEntry(path)) drawHistogram(path);
      return;
    }
    const canvas = document.getElementById('hist-canvas');
    if (!canvas || !isPanelEntry(path)) return;
    const ctx = canvas.getContext('2d');
    const isLight = document.documentElement.getAttribute('data-theme') === 'light';
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = cssVar('--pane-bg', '#14161a');
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    const clip = document.getElementById('hist-clip');
    if (!hist) {
      if (clip) clip.replaceChildren();
      ctx.fillStyle = cssVar('--text-dim', '#8a90a0');
      ctx.font = '13px sans-serif';
      ctx.fillText('直方图不可用', 10, 22);
      return;
    }
    const stats = T.brightStatsText(hist);
    const mean = document.getElementById('ib-mean');
    const dist = document.getElementById('ib-dist');
    if (mean) mean.replaceWith(Object.assign(T.el('span', 'v', stats.mean), { id: 'ib-mean' }));
    if (dist) dist.replaceWith(Object.assign(T.el('span', 'v', stats.dist), { id: 'ib-dist' }));
    paintChannels(ctx, hist, isLight);
    if (clip) writeClipLine(clip, hist);
  }

  function setBrightnessMode(mode) {
    const { state } = T;
    if ((mode !== 'aligned' && mode !== 'native') || mode === state.settings.brightMode) return;
    T.setSetting('brightMode', mode);
    T.saveSettings();
    histCache.clear();
    T.clearThumbs();
    T.forgetUpgrades();
    T.noteChange('rendering');
    if (state.view === 'single') T.loadViewerImage();
    else if (state.view === 'multi') T.renderCompare();
  }

  // While B is held the back end renders RAW pictures in the other mode; nothing is saved, so
  // thumbnails, the histogram and the readouts keep the saved one.
  async function holdBrightCompare(down) {
    const { state } = T;
    const savedNative = state.settings.brightMode === 'native';
    if (down) {
      if (brightHeld || state.view !== 'single' || !T.currentEntry()) return;
      brightHeld = true;
      try {
        await T.api.invoke('set_bright_mode_cmd', { native: !savedNative });
        T.loadViewerImage();
      } catch (_) {
        brightHeld = false;
      }
      return;
    }
    if (!brightHeld) return;
    brightHeld = false;
    try {
      await T.api.invoke('set_bright_mode_cmd', { native: savedNative });
      if (state.view === 'single') T.loadViewerImage();
    } catch (_) {
      // Releasing restores what the saved settings already say; the next rendering follows them.
    }
  }

  function bindInfoPanel() {
    document.getElementById('info-body').addEventListener('click', (e) => {
      const chip = e.target.closest('#bright-mode .chip');
      if (chip) setBrightnessMode(chip.dataset.mode);
    });
  }

  T.provide({
    clearInfoCaches, refreshInfoPanel, renderInfoPanel, fetchInfo, drawHistogram, setBrightnessMode, holdBrightCompare, bindInfoPanel,
    isBrightHeld: () => brightHeld,
  });
});
