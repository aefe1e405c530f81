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
//
// "Listen" plays the chosen language's voice (/listen). Phones play nothing
// before a tap, and a page on a LAN address is not a secure context, so the
// tap itself starts an <audio> element (which also keeps playing with the
// screen locked and ignores the silent switch). Where the browser can feed
// MP3 through Media Source Extensions, the same stream goes through it and
// the play position is kept near the newest audio; elsewhere the element
// plays the stream itself (?audio=plain forces that). A lost stream is
// asked for again; between runs the page says the translation is paused.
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
/* Lines break by the caption layout's rules where a phone's width allows:
   where the script's line-break rules let them (closing punctuation kept
   with what it closes), of similar length, and a word wider than the screen
   cut between characters, never inside one with its marks. */
#log p {
  margin: 0 0 .7em; color: #9a9a9a;
  line-break: strict; overflow-wrap: anywhere; text-wrap: balance;
}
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
#picker { display: flex; align-items: center; gap: .8rem; flex: 1; min-width: 0; }
#picker.hidden { display: none; }
#bar label { font-size: .95rem; color: #bbb; }
#bar button {
  font: inherit; font-size: 1rem; font-weight: 600; color: #fff; background: #2a6df4;
  border: 0; border-radius: .5rem; padding: .45rem .8rem; white-space: nowrap;
}
#bar button.on { background: #444; }
#bar button.hidden, #heard.hidden { display: none; }
#heard { font-size: .9rem; color: #bbb; white-space: nowrap; }
#lang {
  flex: 1; min-width: 0; font: inherit; font-size: 1.15rem; font-weight: 600; color: #fff;
  background: #1c1c1c; border: 1px solid #555; border-radius: .5rem; padding: .45rem .6rem;
}
</style>
</head>
<body>
<div id="bar"><span id="picker" class="hidden"><label for="lang">Language</label><select id="lang"></select></span>
<button id="listen" type="button">&#127911; Listen</button>
<button id="tolive" type="button" class="hidden">Back to live</button>
<span id="heard" class="hidden"></span></div>
<audio id="voice" preload="none"></audio>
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
  var pickerBox = document.getElementById('picker');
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
    pickerBox.className = languages.length > 1 ? '' : 'hidden';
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
    if (listening) restartListening();
  }

  // ---- Listening ----
  var voice = document.getElementById('voice');
  var listenButton = document.getElementById('listen');
  var toLive = document.getElementById('tolive');
  var heard = document.getElementById('heard');
  var MSE_TYPE = 'audio/mpeg';
  // Seconds behind the newest audio: the low-latency player aims for the
  // first and jumps back to it when it falls past the second.
  var MSE_TARGET_S = 0.3;
  var MSE_MAX_BEHIND_S = 0.8;
  var PLAIN_TARGET_S = 0.6;
  var PLAIN_MAX_BEHIND_S = 1.2;
  var CATCH_UP_RATE = 1.25;
  var useMse = params.get('audio') !== 'plain' && !!window.MediaSource && !!window.fetch
    && typeof MediaSource.isTypeSupported === 'function' && MediaSource.isTypeSupported(MSE_TYPE);
  var listening = false;
  var player = null; // the stream being played: { stop() }
  var retry = null;
  var paused = false; // the run is stopped
  var lastTime = -1;
  var stuckChecks = 0;

  function say(text) {
    heard.textContent = text;
    heard.className = text ? '' : 'hidden';
  }
  function listenUrl() {
    // A fresh connection every time: never a cached or shared stream.
    return '/listen?' + (lang !== null ? 'lang=' + encodeURIComponent(lang) + '&' : '') + 't=' + Date.now();
  }
  function languageName() {
    var option = picker.options[picker.selectedIndex];
    return option ? option.textContent : '';
  }
  function showOnLockScreen() {
    if (!('mediaSession' in navigator) || typeof window.MediaMetadata !== 'function') return;
    navigator.mediaSession.metadata = new MediaMetadata({
      title: 'Live translation' + (languageName() ? ' \u2014 ' + languageName() : ''),
      artist: window.location.hostname
    });
  }
  function playVoice() {
    var started = voice.play();
    if (started && started.catch) started.catch(function () { });
  }

  // The browser's own player: plays anywhere, buffers as it likes.
  function plainPlayer() {
    var p = { stopped: false };
    voice.src = listenUrl();
    playVoice();
    p.stop = function () {
      p.stopped = true;
      voice.removeAttribute('src');
      voice.load();
    };
    return p;
  }

  // The same stream through Media Source Extensions: what is played stays
  // within a fraction of a second of what arrived.
  function msePlayer() {
    var p = { stopped: false };
    var source = new MediaSource();
    var buffer = null;
    var queue = [];
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    function failed() { if (!p.stopped) lost(); }
    function keepNearEdge() {
      if (buffer === null || buffer.buffered.length === 0) return;
      var end = buffer.buffered.end(buffer.buffered.length - 1);
      if (end - voice.currentTime > MSE_MAX_BEHIND_S) voice.currentTime = end - MSE_TARGET_S;
    }
    function feed() {
      if (p.stopped || buffer === null || buffer.updating) return;
      keepNearEdge();
      if (queue.length === 0) {
        // What has been played is dropped, so memory stays flat for hours.
        var start = buffer.buffered.length > 0 ? buffer.buffered.start(0) : 0;
        if (voice.currentTime - start > 30) buffer.remove(start, voice.currentTime - 10);
        return;
      }
      var size = 0, i;
      for (i = 0; i < queue.length; i++) size += queue[i].length;
      var bytes = new Uint8Array(size), at = 0;
      for (i = 0; i < queue.length; i++) { bytes.set(queue[i], at); at += queue[i].length; }
      queue = [];
      try { buffer.appendBuffer(bytes); } catch (e) { failed(); }
    }
    source.addEventListener('sourceopen', function () {
      if (p.stopped) return;
      try {
        buffer = source.addSourceBuffer(MSE_TYPE);
        buffer.mode = 'sequence';
      } catch (e) { return failed(); }
      buffer.addEventListener('updateend', feed);
      fetch(listenUrl(), { cache: 'no-store', signal: controller ? controller.signal : undefined })
        .then(function (r) {
          if (!r.ok || !r.body) throw new Error('no stream');
          var reader = r.body.getReader();
          function read() {
            reader.read().then(function (chunk) {
              if (p.stopped) return;
              if (chunk.done) return failed();
              queue.push(chunk.value);
              feed();
              read();
            }, failed);
          }
          read();
        }).catch(failed);
    });
    voice.src = URL.createObjectURL(source);
    playVoice();
    p.stop = function () {
      p.stopped = true;
      if (controller) controller.abort();
      voice.removeAttribute('src');
      voice.load();
    };
    return p;
  }

  function stopPlayer() {
    if (player !== null) player.stop();
    player = null;
    if (retry !== null) clearTimeout(retry);
    retry = null;
  }
  function startListening() {
    stopPlayer();
    lastTime = -1;
    stuckChecks = 0;
    played = false;
    voice.playbackRate = 1;
    showOnLockScreen();
    player = useMse ? msePlayer() : plainPlayer();
  }
  // A new stream from the newest audio: whatever the old one had built up
  // is dropped.
  function restartListening() {
    if (!paused) say('Reconnecting\u2026');
    startListening();
  }
  // The stream is gone: the run has stopped, or the network has.
  function lost() {
    if (!listening || player === null) return;
    stopPlayer();
    if (!paused) say('Reconnecting\u2026');
    fetch('/languages', { cache: 'no-store' }).then(function (r) { return r.json(); }).then(function (d) {
      return d && d.live === true;
    }, function () { return null; }).then(function (live) {
      if (!listening) return;
      paused = live === false;
      if (paused) say('\u23F8 Translation paused');
      retry = setTimeout(function () { retry = null; if (listening) startListening(); }, paused ? 2000 : 1000);
    });
  }
  var starved = null;
  var played = false; // this stream has played: a stall now is a cut, not a start
  voice.addEventListener('playing', function () {
    if (starved !== null) clearTimeout(starved);
    starved = null;
    played = true;
    if (!listening) return;
    paused = false;
    say('');
  });
  // Out of audio: a cut stream often ends this way, without an error.
  voice.addEventListener('waiting', function () {
    if (!listening || !played || starved !== null) return;
    starved = setTimeout(function () { starved = null; if (voice.readyState < 3) lost(); }, 2500);
  });
  voice.addEventListener('error', function () { if (listening && player !== null && !useMse) lost(); });
  voice.addEventListener('ended', function () { if (listening && player !== null && !useMse) lost(); });
  // A stream that stops moving without an error (a phone that slept, a
  // half-open connection) is asked for again.
  setInterval(function () {
    if (!listening || player === null) return;
    // The element starts a stream only once it holds seconds of it, and
    // plays from its start, and such a stream cannot be sought: it catches
    // up by playing a little faster (the pitch stays) until near the newest.
    if (!useMse && played && voice.buffered.length > 0) {
      var behind = voice.buffered.end(voice.buffered.length - 1) - voice.currentTime;
      if (behind > PLAIN_MAX_BEHIND_S) voice.playbackRate = CATCH_UP_RATE;
      else if (behind < PLAIN_TARGET_S) voice.playbackRate = 1;
    }
    stuckChecks = voice.currentTime === lastTime ? stuckChecks + 1 : 0;
    lastTime = voice.currentTime;
    // A player may take a few seconds to start on a slow stream.
    if (stuckChecks >= (played ? 3 : 10) && !voice.paused) lost();
  }, 1000);
  function wake() {
    if (listening && document.visibilityState !== 'hidden' && (voice.paused || player === null)) restartListening();
  }
  document.addEventListener('visibilitychange', wake);
  window.addEventListener('pageshow', wake);

  listenButton.addEventListener('click', function () {
    if (listening) {
      listening = false;
      paused = false;
      stopPlayer();
      say('');
      listenButton.className = '';
      listenButton.textContent = '\uD83C\uDFA7 Listen';
      toLive.className = 'hidden';
      return;
    }
    listening = true;
    // Played in the tap itself: a phone allows sound only from a gesture.
    try { if (navigator.audioSession) navigator.audioSession.type = 'playback'; } catch (e) { }
    say('Connecting\u2026');
    startListening();
    listenButton.className = 'on';
    listenButton.textContent = '\u23F9 Stop listening';
    toLive.className = '';
  });
  toLive.addEventListener('click', function () { if (listening) restartListening(); });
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
