// The shortcut sheet (F1 and the title bar's "快捷键"): every key of the page in one table, the
// group of the current view highlighted. The descriptions are the page's own markup (bold parts);
// the key cells go in as text.
globalThis.Tovrel.module('shortcuts.js', function (T) {
  'use strict';

  // Groups in the order shown; each row is [key cell, description markup]. The first row's key
  // cell is null: it shows the user's current flag letters.
  const SHORTCUTS = [
  {
    group: '通用',
    rows: [
      [null, '保留 / 淘汰 / 清除旗标（网格＝选中集，单图＝当前张，铺开＝焦点格）；删除固定 D：把<b>当前这张</b>（网格＝当前卡、铺开＝焦点格）<b>无提示直接</b>删到回收站（可在「设置 → 快捷键」里开关"静默删除"；关掉则按钮与 D 都不动作），与「打旗标后自动下一张」联动（没勾＝画面清空、停在无图片的背景）——批量删选中集用 Delete。勾了「打旗标后自动下一张」就接着翻到下一张；三个旗标字母可在「设置 → 快捷键」里改'],
      ['0 / 1 / 2 / 3 / 4', '显示列数：0＝网格（自适应）· 1＝单图 · 2/3/4 列（选中的那批按此往下堆叠，超出滚动）'],
      ['P', '进铺开：多选了（≥2 张）就铺开那批，否则＝当前张＋下一张；铺开里按 P 退出'],
      ['G', '网格 ↔ 单图来回切；铺开里按 G＝回网格 —— 「0」只进网格，不会切回来'],
      ['Ctrl+滚轮', '缩放（铺开里所有格同步）'],
      ['Ctrl+0 / Ctrl+1', '恢复原始大小（适应窗口）/ 真 1:1（只单图；铺开里双击某格切）'],
      ['R / Shift+R', '右旋 / 左旋 90°（单图＝整张画面；铺开＝只转焦点格）'],
      ['F11', '纯看：面板/顶栏/胶片区/状态栏/工作区条全部藏掉只看图，窗口同时切全屏；再按 F11 或 Esc 退出'],
      ['F', '循环切换过滤器：全部 → 保留 → 淘汰 → 未定（筛的是胶片区）'],
      ['K / E', '在晴岫里看这张的大图 / 进入编辑（直接交给 Glimra，需要它在本目录）'],
      ['H', '铺开里切横/纵排布（张数不超过列数时可用：2 列 2 张 / 3 列 2~3 张 / 4 列 2~4 张）'],
      ['Ctrl+O / Ctrl+,', '打开文件夹 / 设置（外观 · 插件 · 外部 · 快捷键 · 数据 · 关于 · 致谢）'],
      ['[ ] /', '收起展开：左「信息区」/ 右「操作区」/ 左右一起（状态记住）'],
      ['F1', '这张速查表（先看当前视图那一组）'],
      ['Esc', '纯看＝先退纯看（不动视图）；铺开＝回上一视图；单图＝回网格（1:1 不单独占一层）'],
    ],
  },
  {
    group: '网格',
    rows: [
      ['← / →', '只移动「当前张」（信息区与白框跟着走），<b>不动工作区</b>——选好的一批不会被方向键冲掉'],
      ['Ctrl+A', '全选：当前文件夹全部送进工作区（与胶片区的筛选无关；只在网格里管用）'],
      ['单击 / Ctrl+单击 / Shift+单击', '设为当前张 / 把这张移出工作区 / 从当前张连选到这张整段进工作区'],
      ['双击', '进单图'],
      ['Backspace', '把「当前张」移出工作区（等同 Ctrl+单击它）'],
      ['Delete', '删除「选中的那批」到回收站（确认框写明张数；Shift+Delete 免确认）'],
    ],
  },
  {
    group: '单图',
    rows: [
      ['← / →', '上一张 / 下一张（胶片区高亮与信息区一起走）'],
      ['滚轮', '翻张；<b>放大后（或 1:1）＝平移画面</b>，不再翻张'],
      ['拖动 / 双击', '放大后按住拖动＝平移；双击＝在点击处切 1:1（再按回落当前显示档）'],
      ['Enter', '切 1:1（等价 Ctrl+1）'],
      ['空格', '放映式粗筛（<b>仅标清模式</b>）：按「设置 → 外观」里的<b>放映速度</b>（0.3 / 0.5 / 1 / 1.5 / 2 / 2.5 / 3 张/秒，默认 3）自动翻张，任意键停下——停下的那张接着打旗标（Z/X）；放到最后一张自动停，在最后一张起播＝从头上放，再按空格＝暂停'],
      ['B（按住，仅 RAW）', '当前张临时翻到另一亮度口径对比（松手回真实口径）；<b>普通格式（JPEG/PNG/HEIC）不动作</b>——两档常常是同一张。铺开里按住 B 是闪现对比'],
      ['标清 / 高清', '工作区条最右那两枚：标清＝大缩略图档（长边 2048，秒开省内存）；高清＝全分辨率原图（RAW 首次要真解码，约几秒；<b>连翻时先出标清、停下后再换成高清</b>，一次只解一张）。普通 JPEG/PNG 与小图两档常常是同一张'],
      ['Backspace', '把当前这张从工作区下掉＝收回整个工作区（回网格）'],
      ['Delete', '清理淘汰：把<b>整个淘汰集</b>删到回收站（Shift+Delete 免确认）'],
    ],
  },
  {
    group: '铺开',
    rows: [
      ['← / →', '在格子之间移动焦点（到头回卷）'],
      ['B（按住）', '<b>闪现对比</b>：布局与缩放平移都不动，轮流只显示一格（约 0.5 秒/格）——眼睛盯住同一处，表情/睫毛/焦点的微差更容易看出来；松开 B 恢复全部'],
      ['双击某格', '把该格切到 1:1（所有格共享缩放与平移）'],
      ['拖动 / 滚轮', '拖动＝所有格同步平移（放大后）；滚轮＝滚动看后面的排'],
      ['Backspace', '把焦点格从工作区下掉（不足 2 张自动转单图 / 网格）'],
      ['Delete', '清理淘汰：把<b>整个淘汰集</b>删到回收站（Shift+Delete 免确认）'],
      ['点胶片区', '不在工作区＝替换焦点格 · 已在工作区＝挪焦点（Ctrl＝进/出，Shift＝整段选上）'],
    ],
  },
  {
    group: '胶片区（各视图通用）',
    rows: [
      ['单击', '送进工作区；1 列（单图）下＝只看这张（互斥替换）'],
      ['Ctrl+单击', '图片进出工作区（不动当前张）'],
      ['Shift+单击', '从当前张到这张整段进工作区'],
      ['滚轮', '胶片区里滚轮＝列表左右滑动（鼠标离开胶片区就恢复：滚轮回到工作区翻张 / 平移）'],
    ],
  },
  ];

  const SHEET_NOTE = '顶栏统计的「未定 N」可点（也能 Tab 聚焦后按 Enter 或空格）：跳到下一张未处理的图，到头回卷。'
    + '打开文件夹不再自动落回上次位置——停在哪由自己决定。';

  let closeSheet = null;  // set while the sheet is open

  function activeGroup(view) {
    if (view === 'grid') return '网格';
    if (view === 'single') return '单图';
    return '铺开';
  }

  function keyCellText(key) {
    return key === null ? T.flagKeysLabel() : key;
  }

  function groupBlock(group, active) {
    const block = T.el('section', active ? 'sc-group active' : 'sc-group');
    block.dataset.group = group.group;
    block.appendChild(T.el('div', 'sc-title', group.group));
    for (const [key, description] of group.rows) {
      const row = T.el('div', 'sc-row');
      const keyCell = T.el('div', 'sc-key');
      keyCell.appendChild(T.el('kbd', 'kbd', keyCellText(key)));
      const desc = T.el('div', 'sc-desc');
      desc.innerHTML = description;
      row.append(keyCell, desc);
      block.appendChild(row);
    }
    return block;
  }

  // The active block's middle at the middle of the scrolled body (as far as the body can scroll).
  function centreBlock(body, block) {
    body.scrollTop = Math.max(0, block.offsetTop - (body.clientHeight - block.offsetHeight) / 2);
  }

  function openShortcuts() {
    T.stopPlayback();
    if (closeSheet) return;
    const group = activeGroup(T.state.view);
    const body = T.el('div', 'dialog-body sc-body');
    let activeBlock = null;
    for (const g of SHORTCUTS) {
      const block = groupBlock(g, g.group === group);
      if (g.group === group) activeBlock = block;
      body.appendChild(block);
    }
    body.appendChild(T.el('p', 'sc-note', SHEET_NOTE));
    const ok = T.dialogButton('知道了', 'btn primary', 'sc-ok');
    const close = () => {
      if (!closeSheet) return;
      closeSheet();
      closeSheet = null;
    };
    closeSheet = T.showDialog({
      className: 'sc-dialog', title: `快捷键（当前视图：${group}）`, body, buttons: [ok],
      keys: { Escape: close, F1: close }, onDismiss: close,
    });
    ok.addEventListener('click', close);
    if (activeBlock) centreBlock(body, activeBlock);
  }

  function bindShortcutButton() {
    document.getElementById('tb-keys').addEventListener('click', openShortcuts);
  }

  T.provide({ SHORTCUTS, openShortcuts, bindShortcutButton });
});
