// The caption preview at the top of the Captions page: sample captions in the shape,
// size and look the settings give them, and the button that shows them on screen.

(function (root) {
  'use strict';

  const S = root.SettingsPage = root.SettingsPage || {};
  const SAMPLE_MOST_MS = 39000;
  let card = null;
  let showing = null;

  function shapeOf(s) {
    if (S.is.viewing(s)) return 'band';
    if (S.is.roomFull(s)) return 'full';
    if (s.caption_mini === true) return 'mini';
    if (s.caption_position === 'top' || s.caption_position === 'bottom') return 'strip-' + s.caption_position;
    return 'floating';
  }

  function build(ctx) {
    const el = S.el;
    const box = el('section', 'preview-card');
    box.id = 'preview';
    const stage = el('div', 'preview-stage');
    const win = el('div', 'preview-win');
    for (const n of [1, 2]) {
      const line = el('div', 'pv-line');
      line.appendChild(el('p', 'pv-cap', ctx.t('settings.preview.line_' + n)));
      line.appendChild(el('p', 'pv-src', ctx.t('settings.preview.line_' + n + '_source')));
      win.appendChild(line);
    }
    stage.appendChild(win);
    box.appendChild(stage);
    const b = el('button', 'btn soft sm pv-show', ctx.t('settings.preview.show'));
    b.type = 'button';
    b.addEventListener('click', () => show(ctx, b));
    box.appendChild(b);
    return box;
  }

  async function show(ctx, b) {
    if (showing) return;
    await ctx.flush();
    b.disabled = true;
    b.textContent = ctx.t('settings.preview.showing');
    let answer;
    try {
      answer = await root.invoke('caption_sample_show');
    } catch (e) {
      done(ctx);
      ctx.message(ctx.t('settings.preview.failed', {error: ctx.errorText(e)}), 6000);
      return;
    }
    if (answer !== 'shown') {
      done(ctx);
      ctx.message(ctx.t('settings.preview.on_screen'), 6000);
      return;
    }
    showing = setTimeout(() => done(ctx), SAMPLE_MOST_MS);
  }

  function done(ctx) {
    clearTimeout(showing);
    showing = null;
    const b = root.document.querySelector('#preview .pv-show');
    if (b) {
      b.disabled = false;
      b.textContent = ctx.t('settings.preview.show');
    }
  }

  function draw(ctx) {
    const box = root.document.getElementById('preview');
    if (!box) return;
    const s = ctx.s;
    const win = box.querySelector('.preview-win');
    win.className = 'preview-win shape-' + shapeOf(s) + (s.window_effect === 'solid' ? ' solid' : '');
    if (root.applyLook) root.applyLook(s, win);
    if (root.applyBackdrop) root.applyBackdrop(s, win);
    win.style.setProperty('--cap', (root.captionPx ? root.captionPx(s.caption_size) : 30) + 'px');
    const original = s.show_english === true && !S.is.same(s);
    for (const src of win.querySelectorAll('.pv-src')) src.hidden = !original;
  }

  S.preview = {
    shapeOf,
    card(ctx) {
      card = build(ctx);
      return card;
    },
    draw,
    start(ctx) {
      ctx.quiet(root.listen('caption-sample', (e) => {
        const p = e && e.payload;
        if (p && p.on === false) done(ctx);
      }));
      if (root.followSystemContrast) root.followSystemContrast(() => draw(ctx));
    },
  };
  if (typeof module === 'object' && module.exports) module.exports = S;
})(typeof window !== 'undefined' ? window : globalThis);
