#include "outputs/live_page.h"

// Plain JavaScript that phone browsers of several years back run. Text is
// always set with textContent so a caption never becomes markup.
//
// The reported caption grows while a sentence is spoken, then is cleared or
// replaced by the next page of text. A caption that continues the line
// shown updates it in place; anything else closes that line and starts a
// new one, so the transcript keeps every line once.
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
</style>
</head>
<body>
<div id="log" aria-live="polite"></div>
<button id="latest" class="hidden" type="button">&#8595; Latest</button>
<div id="state">Connecting&#8230;</div>
<script>
(function () {
  var MAX_LINES = 200;
  var log = document.getElementById('log');
  var state = document.getElementById('state');
  var latest = document.getElementById('latest');
  var current = null;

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

  var source = null;
  function connect() {
    source = new EventSource('/events');
    source.onopen = function () { state.className = 'hidden'; };
    source.onmessage = function (e) {
      state.className = 'hidden';
      var d = null;
      try { d = JSON.parse(e.data); } catch (err) { return; }
      if (d && typeof d.text === 'string') caption(d.text);
    };
    source.onerror = function () {
      state.textContent = 'Reconnecting\u2026';
      state.className = '';
      // The browser retries by itself unless it has given up on the stream.
      if (source.readyState === 2) setTimeout(connect, 2000);
    };
  }
  connect();
})();
</script>
</body>
</html>
)PAGE";
