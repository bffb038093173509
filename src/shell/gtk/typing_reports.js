// Run in the island's page from its start, where the host needs to hear which of its fields takes
// typing (see typing_reports.h). Kept as a file of its own, so that the page's tests run it too.
(() => {
  const kept = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
  const typing = (e) => e instanceof HTMLTextAreaElement ||
      (e instanceof HTMLInputElement && !kept.includes(e.type)) || (e instanceof HTMLElement && e.isContentEditable === true);
  let told = false;
  let given_back = false;
  const tell = () => {
    const now = typing(document.activeElement);
    if (now === told) return;
    told = now;
    given_back = !now;
    window.webkit.messageHandlers['brimvale-typing'].postMessage(now);
  };
  document.addEventListener('focusin', tell, true);
  // Where the focus goes is known once the focusout has passed.
  document.addEventListener('focusout', () => setTimeout(tell, 0), true);
  // The window's blur that follows the keyboard given back is no leaving of the page: its own
  // listeners, added after this, never hear it.
  window.addEventListener('focus', () => { given_back = false; });
  window.addEventListener('blur', (e) => {
    if (!given_back || e.target !== window) return;
    given_back = false;
    // The host's own blur, for a click it heard outside the panel, is no keyboard given back.
    if (e.isTrusted) e.stopImmediatePropagation();
  });
})();
