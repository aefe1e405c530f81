#include "outputs/live_page.h"

// Plain JavaScript that phone browsers of several years back run. Text is
// always set with textContent so a caption never becomes markup.
//
// The reported caption grows while a sentence is spoken, then is cleared or
// replaced by the next page of text. A caption that continues the line
// shown updates it in place; anything else closes that line and starts a
// new one, so the transcript keeps every line once.
//
// With several languages a picker lists them (/languages); the reader's
// choice is kept on the phone, and a ?lang= in the address comes first. A
// language that is no longer served gives way to the primary.
const std::string_view LIVE_PAGE = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>Live captions</title>
<style>
html, body { margin: 0; padding: 0; height: 100%; background: #000; color: #f2f2f2; }
body { font-family: system-ui, -apple-system, 'Segoe UI', Roboto, Arial, sans-serif; }
#log {
  position: fixed; top: 0; left: 0; right: 0; bottom: 0;
  overflow-y: auto; -webkit-overflow-scrolling: touch;
  padding: 1rem 1.1rem 3.5rem; box-sizing: border-box;
  font-size: 1.7rem; line-height: 1.4; font-weight: 600;
}
#log p { margin: 0 0 .7em; color: #9a9a9a; }
#log p.now { color: #fff; }
#state {
  position: fixed; left: 0; right: 0; bottom: 0; padding: .5rem 1rem;
  font-size: .9rem; color: #bbb; background: rgba(0,0,0,.85); text-align: center;
}
#state.hidden { display: none; }
#latest {
  position: fixed; right: 1rem; bottom: 3rem; padding: .5rem .9rem; border-radius: 1.2rem;
  border: 0; font-size: 1rem; background: #2a6df4; color: #fff;
}
#latest.hidden { display: none; }
#bar {
  position: fixed; top: 0; left: 0; right: 0; display: flex; align-items: center; gap: .8rem;
  padding: .5rem 1rem; box-sizing: border-box; background: #000; border-bottom: 1px solid #333;
}
#bar.hidden { display: none; }
#bar label { font-size: .95rem; color: #bbb; }
#lang {
  flex: 1; min-width: 0; font: inherit; font-size: 1.15rem; font-weight: 600; color: #fff;
  background: #1c1c1c; border: 1px solid #555; border-radius: .5rem; padding: .45rem .6rem;
}
</style>
</head>
<body>
<div id="bar" class="hidden"><label for="lang">Language</label><select id="lang"></select></div>
<div id="log" aria-live="polite"></div>
<button id="latest" class="hidden" type="button">&#8595; Latest</button>
<div id="state">Connecting&#8230;</div>
<script>
(function () {
  var MAX_LINES = 200;
  var STORE = 'devidaz-caption-language';
  var log = document.getElementById('log');
  var state = document.getElementById('state');
  var latest = document.getElementById('latest');
  var bar = document.getElementById('bar');
  var picker = document.getElementById('lang');
  var params = new URLSearchParams(window.location.search);
  var current = null;
  var languages = []; // as /languages last listed them, primary first
  var lang = null; // the code of the language shown; null: the primary

  function atEnd() {
    return log.scrollHeight - log.scrollTop - log.clientHeight < 40;
  }
  function toEnd() {
    log.scrollTop = log.scrollHeight;
    latest.className = 'hidden';
  }
  function closeLine() {
    if (current !== null) current.className = '';
    current = null;
  }
  function caption(text) {
    var follow = atEnd();
    if (text.length === 0) {
      closeLine();
    } else if (current !== null && text.indexOf(current.textContent) === 0) {
      current.textContent = text;
    } else {
      closeLine();
      current = document.createElement('p');
      current.className = 'now';
      current.textContent = text;
      log.appendChild(current);
      while (log.children.length > MAX_LINES) log.removeChild(log.firstChild);
    }
    if (follow) toEnd();
    else latest.className = '';
  }
  log.addEventListener('scroll', function () { if (atEnd()) latest.className = 'hidden'; });
  latest.addEventListener('click', toEnd);

  // The listed code of `code` (codes match whatever their case); null when
  // it is not listed.
  function find(code) {
    if (code === null) return null;
    for (var i = 0; i < languages.length; i++) {
      if (languages[i].code.toLowerCase() === code.toLowerCase()) return languages[i].code;
    }
    return null;
  }
  function stored() {
    try { return window.localStorage.getItem(STORE); } catch (e) { return null; }
  }
  function remember(code) {
    try { window.localStorage.setItem(STORE, code); } catch (e) { }
  }
  function showLanguages() {
    while (picker.firstChild) picker.removeChild(picker.firstChild);
    for (var i = 0; i < languages.length; i++) {
      var option = document.createElement('option');
      option.value = languages[i].code;
      option.textContent = languages[i].name;
      picker.appendChild(option);
    }
    showChoice();
  }
  function showChoice() {
    var code = lang !== null ? lang : (languages.length > 0 ? languages[0].code : null);
    if (code !== null) {
      picker.value = code;
      log.setAttribute('lang', code);
    }
    bar.className = languages.length > 1 ? '' : 'hidden';
    log.style.top = Math.ceil(bar.getBoundingClientRect().height) + 'px';
  }
  // Asks for the active languages; done(true) once they are known.
  function loadLanguages(done) {
    fetch('/languages', { cache: 'no-store' }).then(function (r) { return r.json(); }).then(function (d) {
      var list = d && Array.isArray(d.languages) ? d.languages : [];
      // Rebuilt only when it changed, so an open picker stays open.
      if (JSON.stringify(list) !== JSON.stringify(languages)) {
        languages = list;
        showLanguages();
      }
      done(true);
    }, function () { done(false); });
  }

  var source = null;
  function connect() {
    if (source !== null) source.close();
    var s = new EventSource('/events' + (lang !== null ? '?lang=' + encodeURIComponent(lang) : ''));
    source = s;
    s.onopen = function () { if (s === source) state.className = 'hidden'; };
    s.onmessage = function (e) {
      if (s !== source) return;
      state.className = 'hidden';
      var d = null;
      try { d = JSON.parse(e.data); } catch (err) { return; }
      if (d && typeof d.text === 'string') caption(d.text);
    };
    s.onerror = function () {
      if (s !== source) return;
      state.textContent = 'Reconnecting\u2026';
      state.className = '';
      // The browser retries by itself unless it has given up on the stream:
      // the server is gone, or it no longer serves this language.
      if (s.readyState !== 2) return;
      loadLanguages(function (known) {
        if (s !== source) return;
        if (known && lang !== null && find(lang) === null) follow(null);
        else setTimeout(function () { if (s === source) connect(); }, 2000);
      });
    };
  }
  // Shows language `code` (null: the primary) from now on, on its own.
  function follow(code) {
    lang = code;
    while (log.firstChild) log.removeChild(log.firstChild);
    current = null;
    latest.className = 'hidden';
    showChoice();
    connect();
  }
  picker.addEventListener('change', function () {
    remember(picker.value);
    // From now on the kept choice decides, also when the page is reloaded.
    if (params.has('lang')) {
      params.delete('lang');
      var query = params.toString();
      window.history.replaceState(null, '', window.location.pathname + (query ? '?' + query : ''));
    }
    follow(picker.value);
  });

  loadLanguages(function () {
    // The server answered this page, so a language in its address is served.
    var asked = params.get('lang');
    lang = asked !== null ? (find(asked) || asked) : find(stored());
    showChoice();
    connect();
  });
  // A new run may bring other languages.
  setInterval(function () { loadLanguages(function () { }); }, 30000);
})();
</script>
</body>
</html>
)PAGE";
