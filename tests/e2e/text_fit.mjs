// Texts that do not fit their place, as a user sees them: cut off (by their own box or by a box
// around them that clips) with no hover title that gives them whole, or broken into a line per
// character or two. Run in the page through WebDriver; answers one line per fault.
export const CUT_TEXTS = `
  const root = document.querySelector(arguments[0]) || document.body;
  const faults = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const titled = (el, text) => {
    for (let at = el; at && at !== document.body; at = at.parentElement) {
      if (at.title && at.title.replace(/\\s+/g, '').includes(text.replace(/\\s+/g, '').replace(/…$/, ''))) return true;
    }
    return false;
  };
  const clips = (el) => ['hidden', 'clip'].includes(getComputedStyle(el).overflowX);
  for (const el of root.querySelectorAll('*')) {
    const own = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own.length || !shown(el)) continue;
    const text = el.textContent.trim();
    const name = el.id ? '#' + el.id : el.className ? el.tagName.toLowerCase() + '.' + String(el.className).split(' ')[0] : el.tagName.toLowerCase();
    if (clips(el) && el.scrollWidth > el.clientWidth + 1 && !titled(el, text)) {
      faults.push('cut: ' + name + ' "' + text + '"');
      continue;
    }
    for (const node of own) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      if (!rects.length) continue;
      const lines = new Set(rects.map((r) => Math.round(r.top))).size;
      const chars = node.textContent.replace(/\\s+/g, '').length;
      if (lines > 1 && chars / lines < 3) faults.push('a line per character: ' + name + ' "' + node.textContent.trim() + '"');
      const box = range.getBoundingClientRect();
      for (let up = el; up && up !== document.documentElement; up = up.parentElement) {
        if (!clips(up)) continue;
        const edge = up.getBoundingClientRect();
        // Scrolled out of a list whole is not cut.
        if (box.left >= edge.right || box.right <= edge.left) break;
        if ((box.right > edge.right + 1 || box.left < edge.left - 1) && !titled(el, text)) {
          faults.push('clipped: ' + name + ' "' + node.textContent.trim() + '" by ' + (up.id || up.className));
          break;
        }
      }
    }
  }
  return [...new Set(faults)];`;
