// The context-menu guard: the web view's own menu only on selected text and in fields.
document.addEventListener('contextmenu', (event) => {
  const t = event.target;
  const editable = t && (t.isContentEditable || t.tagName === 'TEXTAREA' || t.tagName === 'INPUT');
  if (!editable && !String(window.getSelection()).trim()) event.preventDefault();
}, true);
