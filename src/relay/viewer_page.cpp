#include "relay/viewer_page.h"

namespace relay {

// The page follows one language's event stream. The browser's EventSource
// comes back by itself after a cut and sends Last-Event-ID, so the relay
// resumes it with no gap; a language change or a reload resumes from the
// seq kept here (?after=), and so does a stream the relay refused (a 503
// while Redis is away), which the browser does not retry. Events are held
// `delay` seconds before they are shown, for viewers whose video runs
// behind the captions.
const std::string& viewer_page()
{
    static const std::string page = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Live captions</title>
<style>
body{margin:0;font-family:system-ui,sans-serif;background:#111;color:#f4f4f4}
header{display:flex;flex-wrap:wrap;gap:1em;align-items:center;padding:.6em 1em;background:#222;font-size:1.1rem}
select,input{font-size:1.1rem}
#state{margin-left:auto;color:#fc6}
#lines{padding:1em;font-size:clamp(1.6rem,4.5vw,3rem);line-height:1.35;max-width:60em}
#lines p{margin:.2em 0;opacity:.55}
#lines p:last-child{opacity:1}
</style></head><body>
<header>
<label>Language <select id="lang"></select></label>
<label>Delay captions by <input id="delay" type="range" min="0" max="60" step="1" value="0">
<output id="delayText">0 s</output></label>
<span id="state" role="status"></span>
</header>
<main id="lines" aria-live="polite"></main>
<script>
(() => {
  const base = location.pathname.replace(/\/+$/, '');
  const langSel = document.getElementById('lang'), delay = document.getElementById('delay');
  const delayText = document.getElementById('delayText'), state = document.getElementById('state');
  const lines = document.getElementById('lines');
  const MAX_LINES = 200;
  let source = null, retry = null, lang = localStorage.getItem('dz.lang') || '', last = {};
  delay.value = localStorage.getItem('dz.delay') || '0';
  const showDelay = () => { delayText.textContent = delay.value + ' s'; };
  showDelay();
  delay.addEventListener('input', () => { localStorage.setItem('dz.delay', delay.value); showDelay(); });
  function show(e) {
    const p = document.createElement('p');
    p.textContent = e.text;
    lines.appendChild(p);
    while (lines.childElementCount > MAX_LINES) lines.firstElementChild.remove();
    p.scrollIntoView({block: 'end'});
  }
  function open(resume) {
    clearTimeout(retry);
    if (source) source.close();
    if (!resume) lines.textContent = '';
    if (!lang) return;
    const after = last[lang] ? '&after=' + encodeURIComponent(last[lang]) : '';
    const s = source = new EventSource(base + '/events?lang=' + encodeURIComponent(lang) + after);
    s.onopen = () => { state.textContent = ''; };
    s.onerror = () => {
      state.textContent = 'Reconnecting\u2026';
      // An answer that is no stream (a 503 while storage is away) ends an
      // EventSource for good: open it again from the last seq, a while later.
      if (s.readyState === EventSource.CLOSED && s === source)
        retry = setTimeout(() => open(true), 2000 + Math.random() * 2000);
    };
    s.onmessage = (m) => {
      let e; try { e = JSON.parse(m.data); } catch (_) { return; }
      last[e.lang] = m.lastEventId;
      const wait = Number(delay.value) * 1000;
      if (wait > 0) setTimeout(() => show(e), wait); else show(e);
    };
  }
  langSel.addEventListener('change', () => { lang = langSel.value; localStorage.setItem('dz.lang', lang); open(); });
  fetch(base + '/languages').then(r => r.json()).then(j => {
    for (const l of j.languages) {
      const o = document.createElement('option'); o.value = l; o.textContent = l; langSel.appendChild(o);
    }
    if (!j.languages.includes(lang)) lang = j.languages[0] || '';
    langSel.value = lang;
    open();
  }).catch(() => { state.textContent = 'Reconnecting\u2026'; setTimeout(() => location.reload(), 3000); });
})();
</script></body></html>
)HTML";
    return page;
}

} // namespace relay
