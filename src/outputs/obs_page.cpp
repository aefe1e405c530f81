#include "outputs/obs_page.h"

// Kept to plain, widely supported JavaScript: ProPresenter's web object runs
// an older browser engine than OBS. Text is always set with textContent so a
// caption never becomes markup.
const std::string_view OBS_PAGE = R"PAGE(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Devidaz Azod captions</title>
<style>
html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; }
#wrap { position: fixed; left: 0; right: 0; bottom: 6vh; display: flex; justify-content: center; }
#cap {
  max-width: 82vw;
  font-family: -apple-system,'Helvetica Neue',Arial,sans-serif;
  font-size: 5vh;
  font-weight: 700;
  line-height: 1.35;
  color: #fff;
  text-align: center;
  text-shadow: 0 0 8px rgba(0,0,0,.9),0 2px 4px rgba(0,0,0,.9);
  background: rgba(0,0,0,.45);
  padding: .35em .8em;
  border-radius: .35em;
  opacity: 0;
  transition: opacity .25s;
}
</style>
</head>
<body>
<div id="wrap"><div id="cap"></div></div>
<script>
(function () {
  var params = new URLSearchParams(window.location.search);
  var cap = document.getElementById('cap');
  var wrap = document.getElementById('wrap');

  function number(name) {
    var v = params.get(name);
    return v !== null && /^\d+(\.\d+)?$/.test(v) ? parseFloat(v) : null;
  }
  function colour(name) {
    var v = params.get(name);
    return v !== null && /^[0-9a-fA-F]{3}(?:[0-9a-fA-F]{3})?$/.test(v) ? v : null;
  }

  var size = number('size');
  if (size !== null) cap.style.fontSize = size + 'vh';
  var bottom = number('bottom');
  if (bottom !== null) wrap.style.bottom = bottom + 'vh';
  var color = colour('color');
  if (color !== null) cap.style.color = '#' + color;

  var bg = params.get('bg');
  var bgColour = colour('bg');
  var bgOpacity = number('bgopacity');
  if (bg === 'none' || bg === '0') {
    cap.style.background = 'transparent';
    cap.style.padding = '0';
  } else if (bgColour !== null || bgOpacity !== null) {
    var h = bgColour !== null ? bgColour : '000000';
    if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    var a = bgOpacity !== null ? Math.min(1, bgOpacity) : 0.45;
    cap.style.background = 'rgba(' + parseInt(h.substr(0, 2), 16) + ',' +
      parseInt(h.substr(2, 2), 16) + ',' + parseInt(h.substr(4, 2), 16) + ',' + a + ')';
  }

  var sample = params.get('text');
  if (sample) {
    cap.textContent = sample;
    cap.style.opacity = 1;
    return;
  }

  // ?lang=<code>: that language's caption; nothing while the run does not
  // translate into it (its stream and caption answer 404 until then).
  var lang = params.get('lang');
  var query = [];
  if (lang !== null) query.push('lang=' + encodeURIComponent(lang));

  // ?lines=2&chars=42&mode=rollup: the server sets the caption out in lines
  // by broadcast rules; the page shows them as they are, never wrapping one.
  var laidOut = false;
  ['lines', 'chars', 'mode'].forEach(function (name) {
    var v = params.get(name);
    if (v === null) return;
    laidOut = true;
    query.push(name + '=' + encodeURIComponent(v));
  });
  var langQuery = query.join('&');
  var baseSize = parseFloat(window.getComputedStyle(cap).fontSize);
  if (laidOut) {
    cap.style.whiteSpace = 'pre';
    cap.style.maxWidth = 'none';
  }
  // A line that would not fit the width makes the type smaller for it.
  function fit() {
    cap.style.fontSize = baseSize + 'px';
    var room = window.innerWidth * 0.94;
    if (cap.offsetWidth > room) cap.style.fontSize = Math.floor(baseSize * room / cap.offsetWidth) + 'px';
  }

  function hide() { cap.style.opacity = 0; }
  function show(d) {
    if (d && typeof d.text === 'string' && d.text.length > 0) {
      cap.textContent = d.text;
      if (laidOut) fit();
      cap.style.opacity = 1;
    } else {
      hide();
    }
  }

  // Polling: for engines without EventSource, with ?poll=1, and while the
  // event stream is down.
  var poller = null;
  function tick() {
    fetch('/caption?' + (langQuery ? langQuery + '&' : '') + '_=' + Date.now()).then(function (r) {
      // A language no longer served shows nothing, never another's text; a
      // busy server (503, 429) is asked again while the caption stays.
      if (r.ok) return r.json();
      return r.status === 404 ? null : undefined;
    }).then(function (d) {
      if (poller !== null && d !== undefined) show(d);
    }, function () {
      if (poller !== null) hide();
    });
  }
  function startPolling() {
    if (poller !== null) return;
    poller = setInterval(tick, 250);
    tick();
  }
  function stopPolling() {
    if (poller === null) return;
    clearInterval(poller);
    poller = null;
  }

  // The event stream brings each change at once; when it fails the page
  // polls and tries the stream again a few seconds later.
  function stream() {
    var source = new EventSource('/events' + (langQuery ? '?' + langQuery : ''));
    source.onmessage = function (e) {
      stopPolling();
      var d = null;
      try { d = JSON.parse(e.data); } catch (err) { d = null; }
      show(d);
    };
    source.onerror = function () {
      source.close();
      startPolling();
      setTimeout(stream, 5000);
    };
  }
  if (params.get('poll') === '1' || typeof EventSource === 'undefined') startPolling();
  else stream();
})();
</script>
</body>
</html>
)PAGE";
