// The settings dialog: seven panes of what the user can set or look up. Every change takes effect
// and is saved at once through the page's one settings writer; the editor paths are stored by the
// back end itself. Rebuilt on every opening; while it is open the focus stays inside it.
globalThis.Tovrel.module('settings_dialog.js', function (T) {
  'use strict';

  const PANES = [
    ['appearance', '外观', 'sun'],
    ['plugins', '插件', 'archive'],
    ['external', '外部', 'export'],
    ['keys', '快捷键', 'keyboard'],
    ['data', '数据', 'gear'],
    ['about', '关于', 'info'],
    ['oss', '致谢', 'check'],
  ];
  const ROOT_LABEL = { exe: '程序目录', extra: '晴岫目录', user: '用户目录', dev: '开发目录', other: '其它位置' };
  const SOURCE_TEXT = { config: '你手选的路径', registry: '注册表自动找到', dir: '安装目录自动找到' };
  const STARTUP_PATH_KEY = { photoshop: 'photoshopPath', lightroom: 'lightroomPath' };
  const CREDITS = [
    'GTK 3 · WebKitGTK - 应用框架',
    'libjpeg-turbo · libspng · libtiff · libwebp · giflib - 图像编解码',
    'librsvg - SVG 渲染',
    'libjxl - JPEG XL 解码',
    'Exiv2 - EXIF 读取',
    'BLAKE3 - 内容指纹（跟照片走的选图身份）',
    'freedesktop.org 回收站规范 - 删除到系统回收站',
    'nlohmann/json · {fmt} · GLib - 基础库',
    'GLib / GIO - 系统集成',
    'FFmpeg（LGPL v2.1+，精简构建）- HEIC / AVIF 解码',
    'dav1d - AV1 解码',
    'LibRaw（LGPL-2.1 / CDDL，独立进程的 RAW 解码插件）- RAW 解码',
  ];
  const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

  const el = (...args) => T.el(...args);

  function button(caption, className = 'btn small', id) {
    const b = T.dialogButton(caption, className, id);
    return b;
  }

  function row(title, description, ...controls) {
    const r = el('div', 'st-row');
    const text = el('div', 'st-row-text');
    text.append(el('div', 'st-row-title', title));
    if (description) text.append(typeof description === 'string' ? el('div', 'st-row-desc', description) : description);
    const side = el('div', 'st-row-side');
    side.append(...controls);
    r.append(text, side);
    return r;
  }

  function mono(text, className = 'st-mono') {
    const line = el('div', className, text);
    line.title = text;
    return line;
  }

  // Chips for a fixed set of values; clicking the active one writes nothing.
  function chips(values, label, isActive, choose, dataName) {
    const box = el('div', 'chips');
    for (const value of values) {
      const chip = el('button', 'chip', label(value));
      chip.type = 'button';
      chip.dataset[dataName] = String(value);
      chip.classList.toggle('active', isActive(value));
      chip.addEventListener('click', () => {
        if (isActive(value)) return;
        choose(value);
        for (const c of box.children) c.classList.toggle('active', isActive(Number(c.dataset[dataName])));
      });
      box.append(chip);
    }
    return box;
  }

  function frameChips(key) {
    return chips(T.FRAME_STEPS, String, (v) => T.normalizeFrameWidth(T.state.settings[key]) === v, (v) => {
      T.setSetting(key, v);
      T.applyFrameSettings();
      T.saveSettings();
    }, 'frame');
  }

  function appearancePane() {
    const pane = el('div');
    pane.append(
      row('工作区：大图外框宽度', '', frameChips('wsFrame')),
      row('胶片区：小图外框宽度', '', frameChips('stripFrame')),
      row('放映速度（张/秒）', '空格放映时每秒翻几张；档位从慢到快，播放中改也不跳位。',
        chips(T.PLAY_SPEEDS, String, (v) => T.normalizePlaySpeed(T.state.settings.playSpeed) === v,
          (v) => T.setPlaySpeed(v), 'speed')),
    );
    return pane;
  }

  // --- plug-ins

  function pluginRow(plugin) {
    const r = el('div', 'st-plugin');
    const text = el('div', 'st-row-text');
    const title = el('div', 'st-row-title', String(plugin.name || ''));
    const extras = [];
    if (plugin.version) extras.push(`v${plugin.version}`);
    if (plugin.license) extras.push(`${plugin.license} 许可`);
    if (extras.length) title.append(' ', el('span', 'st-dim', extras.join(' · ')));
    text.append(title, el('div', 'st-row-desc', String(plugin.desc || '')));
    if (plugin.copyright) text.append(el('div', 'st-row-desc', `版权：${plugin.copyright}`));
    const where = String(plugin.installed ? plugin.dir || '' : plugin.userDir || '');
    const location = el('div', 'st-ellipsis', `插件位置：${where}`);
    location.title = where;
    text.append(location);
    const side = el('div', 'st-row-side');
    side.append(plugin.installed ? el('span', 'st-installed', '已装载') : el('span', 'st-dim', '未安装'));
    const open = button('打开目录');
    open.addEventListener('click', async () => {
      try {
        await T.api.invoke('open_plugin_dir_cmd', { id: plugin.id });
        T.toast('把插件文件放入该目录即可装载', 'ok');
      } catch (err) {
        T.toast(`打开插件目录失败：${err}`, 'err');
      }
    });
    side.append(open);
    r.append(text, side);
    return r;
  }

  async function fillPlugins(pane) {
    let answer = {};
    try {
      answer = (await T.api.invoke('plugins_status_cmd')) || {};
    } catch (_) {
      answer = {};
    }
    const plugins = Array.isArray(answer.plugins) ? answer.plugins : [];
    const roots = Array.isArray(answer.roots) ? answer.roots.map(String) : [];
    const labels = Array.isArray(answer.rootLabels) ? answer.rootLabels : [];
    pane.querySelector('#plugins-mode-hint').textContent = '放在程序平级的 plugin 下即可加载。';
    pane.querySelector('#plugins-exe-path').textContent = answer.exe ? `当前程序：${answer.exe}` : '';
    const rootsLine = pane.querySelector('#plugins-roots');
    rootsLine.textContent = roots.length
      ? `插件搜索根：${roots.map((root, i) => `${ROOT_LABEL[labels[i]] || '?'} ${root}`).join('  →  ')}` : '';
    rootsLine.title = roots.join('\n');
    const list = pane.querySelector('#plugins-list');
    list.replaceChildren(...(plugins.length ? plugins.map(pluginRow) : [el('div', 'st-row-desc', '暂无可用插件')]));
  }

  function pluginsPane() {
    const pane = el('div');
    const hint = el('div', 'st-row-desc', '可选功能插件按名称放入对应目录即可装载。');
    hint.id = 'plugins-mode-hint';
    const exe = el('div', 'st-mono');
    exe.id = 'plugins-exe-path';
    const roots = el('div', 'st-mono st-ellipsis');
    roots.id = 'plugins-roots';
    const list = el('div', 'st-list');
    list.id = 'plugins-list';
    pane.append(hint, exe, roots, list);
    return pane;
  }

  // --- external programs

  async function setEditorPath(app, path, doneText, list) {
    try {
      await T.api.invoke('set_external_path_cmd', { app: app.id, path });
    } catch (err) {
      T.toast(`保存失败：${err}`, 'err');
      return;
    }
    // Later settings writes carry the page's copy, so it must hold the new value.
    const key = STARTUP_PATH_KEY[app.id];
    if (key) T.updateStartup(key, path === '' ? null : path);
    T.toast(doneText, 'ok');
    fillExternal(list);
  }

  function editorRow(app, list) {
    const found = typeof app.path === 'string' && app.path !== '';
    const configured = typeof app.configured === 'string' ? app.configured : '';
    const title = el('div', 'st-row-title', String(app.label || ''));
    if (!found) title.append(' ', el('span', 'st-dim', '未找到'));
    let desc = '装好后这里会自动出现；装到别处就点右边「选择…」指给它';
    if (found) desc = `已找到（${SOURCE_TEXT[app.source] || String(app.source)}）`;
    else if (configured) desc = '手填的路径打不开（文件不存在？）';
    const shown = found ? app.path : configured;
    const line = mono(shown || '—');
    line.title = shown || '';
    const text = el('div', 'st-row-text');
    text.append(title, el('div', 'st-row-desc', desc), line);
    const side = el('div', 'st-row-side');
    const choose = button('选择…');
    choose.addEventListener('click', async () => {
      const file = await T.pickFile('选择程序');
      if (file) await setEditorPath(app, file, '已记下路径', list);
    });
    side.append(choose);
    if (configured) {
      const auto = button('自动');
      auto.addEventListener('click', () => setEditorPath(app, '', '已回到自动查找', list));
      side.append(auto);
    }
    const r = el('div', 'st-plugin');
    r.append(text, side);
    return r;
  }

  async function fillExternal(list) {
    let apps = [];
    try {
      const answer = await T.api.invoke('external_apps_cmd');
      if (answer && Array.isArray(answer.apps)) apps = answer.apps;
    } catch (_) {
      apps = [];
    }
    list.replaceChildren(...apps.map((app) => editorRow(app, list)));
  }

  function externalPane() {
    const pane = el('div');
    const list = el('div', 'st-list');
    list.id = 'external-list';
    pane.append(
      el('div', 'st-row-desc', '右侧「操作 → 查看」里的两个按钮把当前这张交给已安装的 Photoshop / Lightroom 打开。'),
      el('div', 'st-row-desc', '默认自动找安装位置（Photoshop 读注册表 App Paths，Lightroom 看常见安装目录），找不到时可以在这里手选 exe。'),
      list,
    );
    return pane;
  }

  // --- keys

  function keysPane() {
    const { state } = T;
    const pane = el('div');
    const fixed = el('div', 'st-block');
    fixed.append(el('div', 'st-row-title', '已被占用的键'), el('div', 'st-row-desc', T.occupiedKeysText()),
      el('div', 'st-row-desc', '数字、方向键、Enter / Esc / Backspace / Delete 等固定键位见 F1 速查表（主界面按 F1）。'));
    const why = el('div', 'gate-note');
    why.id = 'k-why';
    why.hidden = true;
    const showWhy = (reason) => {
      why.textContent = reason;
      why.hidden = reason === '';
    };
    const inputs = {};
    const fields = el('div', 'st-keys');
    for (const [role, label, id] of [['keep', '保留', 'k-keep'], ['reject', '淘汰', 'k-reject'], ['none', '清除', 'k-none']]) {
      const input = el('input', 'st-key');
      Object.assign(input, { id, maxLength: 1, spellcheck: false, autocomplete: 'off', value: state.flagKeys[role].toUpperCase() });
      const commit = (putBack) => {
        const reason = T.flagKeyError(input.value, role, state.flagKeys);
        showWhy(reason);
        if (reason) {
          if (putBack) input.value = state.flagKeys[role].toUpperCase();
          return;
        }
        T.setFlagKeys({ [role]: input.value.trim().toLowerCase() });
        input.value = state.flagKeys[role].toUpperCase();
        T.saveSettings();
      };
      input.addEventListener('focus', () => input.select());
      input.addEventListener('keydown', (e) => {
        if (e.ctrlKey || e.metaKey || e.altKey || !/^[a-zA-Z]$/.test(e.key)) return;
        e.preventDefault();
        input.value = e.key;
        commit(false);
      });
      input.addEventListener('input', () => commit(false));
      input.addEventListener('blur', () => commit(true));
      inputs[role] = input;
      const field = el('label', 'st-key-field');
      field.append(el('span', '', label), input);
      fields.append(field);
    }
    const reset = button('恢复默认', 'btn small', 'k-reset');
    reset.addEventListener('click', () => {
      T.setFlagKeys(T.FLAG_KEY_DEFAULTS);
      for (const role of T.FLAG_ROLES) inputs[role].value = state.flagKeys[role].toUpperCase();
      showWhy('');
      T.saveSettings();
      T.toast('快捷键已恢复默认（Z / X / C）', 'ok');
    });
    fields.append(reset);
    const silent = el('label', 'st-check');
    const box = el('input');
    Object.assign(box, { type: 'checkbox', id: 'k-silent-del', checked: Boolean(state.silentDelete) });
    silent.title = '启用后「删除进回收站」按钮与 D 键无提示直接删到回收站（可在系统回收站恢复）；关掉则两者都不动作';
    silent.append(box, el('span', '', '静默删除（无提示直接删到回收站）'));
    box.addEventListener('change', () => {
      T.setSilentDelete(box.checked);
      T.saveSettings();
    });
    const flags = el('div', 'st-block');
    flags.append(el('div', 'st-row-title', '打旗标'),
      el('div', 'st-row-desc', '单个字母；点一下按键框（会自动选中），直接按键盘上的字母就改好了——不用先删。删除固定用 D，不参与改键。'),
      fields, silent, why);
    pane.append(fixed, flags);
    return pane;
  }

  // --- data

  function dataPane() {
    const info = T.state.startup || {};
    const pane = el('div');
    const root = el('div');
    root.append(mono(String(info.dataRoot || '')));
    if (info.dataRootFallback) root.append(el('div', 'gate-note', `程序目录不可写，已回退；原定位置：${info.dataRootFallback}`));
    const reading = el('span', '', T.latestMemoryMb() === null ? '当前 —' : `当前 ${T.latestMemoryMb()}MB`);
    reading.id = 'st-memnow';
    const memDesc = el('div', 'st-row-desc');
    memDesc.append('超过设置则会主动回收（', reading, '）。');
    const prune = button('清理', 'btn small', 'st-prune');
    prune.addEventListener('click', async () => {
      try {
        const n = await T.api.invoke('prune_index');
        T.toast(n > 0 ? `已清理 ${n} 条无效条目` : '索引很干净，没有可清理的', 'ok');
      } catch (err) {
        T.toast(`清理失败：${err}`, 'err');
      }
    });
    pane.append(
      row('数据根', root),
      row('内存上限', memDesc, chips(T.MEM_CAP_STEPS, T.memCapLabel,
        (v) => T.normalizeMemCap(T.state.settings.memCapMb) === v, (v) => {
          T.setSetting('memCapMb', v);
          T.saveSettings();
        }, 'mem')),
      row('旗标索引', mono(String(info.indexPath || ''))),
      row('清理索引', '丢掉非法条目与指向已消失文件的空转项（旗标本体不受影响）', prune),
    );
    return pane;
  }

  // --- about and credits

  function aboutPane() {
    const info = T.state.startup || {};
    const pane = el('div');
    const head = el('div', 'st-about-head');
    head.append(el('div', 'st-about-name', '岚舟 Tovrel'), el('div', 'st-row-desc', '摄影师连拍选图工具'));
    const version = el('span', 'st-mono', `v${info.version || '1.2.0'}`);
    version.id = 'st-version';
    const check = button('检查更新', 'st-link', 'st-check');
    check.title = '查官网版本（有新版可直接在软件里下载并重启更新）';
    check.addEventListener('click', () => T.checkForUpdate(true));
    const viewer = el('div');
    if (info.mainExe) {
      viewer.append(el('div', 'st-row-desc', '看图与编辑直接交给晴岫。'), mono(String(info.mainExe), 'st-mono st-viewer-path'));
    } else {
      viewer.append(el('div', 'st-row-desc', '没找到 Glimra：与晴岫放同一目录即可联动'));
    }
    const foot = el('div', 'st-about-foot');
    foot.append(el('div', '', '支持 JPG / PNG / BMP / GIF / WebP / TIFF / ICO / SVG / JXL / HEIC / AVIF / RAW'),
      el('div', '', '连拍选图 · 旗标三态 · 实时过滤 · 一排 1/2/3/4 张铺开 · 批量移走与清理'),
      el('div', 'st-dim', '纯本地处理（图片不上传）· 只在启动时查一次版本 · 无广告'));
    const versionLine = el('div');
    versionLine.append(version);
    pane.append(head, row('版本', versionLine, check), row('晴岫', viewer), foot);
    return pane;
  }

  function ossPane() {
    const pane = el('div');
    const list = el('ul', 'st-credits');
    for (const line of CREDITS) list.append(el('li', '', line));
    pane.append(el('div', 'st-row-desc', '本软件基于以下开源插件构建，感谢各项目及其贡献者：'), list,
      el('div', 'st-dim', '以上插件多为 MIT / Apache-2.0 / BSD 等宽松许可。'));
    return pane;
  }

  const BUILDERS = {
    appearance: appearancePane, plugins: pluginsPane, external: externalPane, keys: keysPane,
    data: dataPane, about: aboutPane, oss: ossPane,
  };

  // Tab and Shift+Tab go round the dialog's own controls.
  function keepFocusInside(dialog, e) {
    const items = [...dialog.querySelectorAll(FOCUSABLE)].filter((n) => n.offsetParent !== null);
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
    items[next].focus();
  }

  let closeOpen = null;

  function openSettings(pane) {
    if (closeOpen) closeOpen();
    T.stopPlayback();
    const wanted = typeof pane === 'string' && pane in BUILDERS ? pane : 'appearance';
    const overlay = el('div', 'overlay');
    const dialog = el('div', 'dialog settings-dialog');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    const head = el('div', 'dialog-head st-head', '设置');
    const closeButton = T.dialogButton('✕', 'st-close', 'st-close');
    closeButton.title = '关闭（Esc）';
    head.append(closeButton);
    const nav = el('div', 'st-nav');
    const panes = el('div', 'st-panes');
    const built = {};
    for (const [name, label, icon] of PANES) {
      const navButton = T.dialogButton('', 'st-nav-btn');
      navButton.dataset.pane = name;
      navButton.append(T.lineIcon(icon, 15), el('span', '', label));
      built[name] = BUILDERS[name]();
      built[name].className = 'st-pane';
      built[name].dataset.pane = name;
      nav.append(navButton);
      panes.append(built[name]);
    }
    const show = (name) => {
      for (const n of [...nav.children, ...panes.children]) n.classList.toggle('active', n.dataset.pane === name);
    };
    nav.addEventListener('click', (e) => {
      const target = e.target.closest('.st-nav-btn');
      if (target) show(target.dataset.pane);
    });
    const body = el('div', 'st-body');
    body.append(nav, panes);
    dialog.append(head, body);
    overlay.append(dialog);

    // An update dialog opened from the about pane lies over this one and takes the keys and focus.
    const isTopmost = () => overlay.nextElementSibling === null;
    const onKey = (e) => {
      if (!isTopmost()) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        close();
      } else if (e.key === 'Tab') {
        e.preventDefault();
        e.stopImmediatePropagation();
        keepFocusInside(dialog, e);
      }
    };
    const onFocusIn = (e) => {
      if (isTopmost() && !dialog.contains(e.target)) closeButton.focus();
    };
    function close() {
      if (closeOpen !== close) return;
      closeOpen = null;
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn, true);
      overlay.remove();
    }
    closeOpen = close;
    closeButton.addEventListener('click', close);
    T.closeOnBackdropClick(overlay, close);
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn, true);
    document.getElementById('dialog-zone').appendChild(overlay);
    show(wanted);
    closeButton.focus();
    T.renderAboutUpdateHint();
    fillExternal(built.external.querySelector('#external-list'));
    fillPlugins(built.plugins);
  }

  function bindSettingsButton() {
    document.getElementById('tb-set').addEventListener('click', () => openSettings());
  }

  T.provide({ ROOT_LABEL, openSettings, bindSettingsButton });
});
