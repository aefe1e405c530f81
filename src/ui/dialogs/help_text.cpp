#include "ui/dialogs/help_text.h"

namespace dialogs {

// Hand-wrapped at about 70 characters; the help window wraps only at word
// boundaries, so these breaks are what the operator sees.
const QString HELP_TEXT = QStringLiteral(R"HELP(DEVIDAZ AZOD — REAL-TIME SPEECH TRANSLATION
===========================================

QUICK START
-----------
  1. Press "▶ Start". The status dot is yellow while connecting and
     turns green when the pipeline is live. Wait for green before
     speaking.
  2. Speak. The translation shows in this window and, if enabled, in
     ProPresenter. The 🎙 bar shows the input level even before Start,
     so you can check the microphone.
  3. "✕ Clear" hides the captions everywhere and keeps them hidden
     until "▷ Show". "🔇 Mute" pauses translation without stopping —
     for songs, music or parts that are not to be translated.
     Resuming is instant, with no reconnect wait.
  4. "⏹ Stop" ends translation. "✕ Clear" instantly blanks the caption
     everywhere (window, stage, audience).

MAIN BAR: ▶ Start · ⏹ Stop · ✕ Clear · 🔇 Mute · 🖥 Screen · ⚙ Settings ·
? Help · 📖 Guide (opens the online tutorial). The language menu and
"🔊 Speak" switch the target language and the spoken voice on the fly.
The 🎙 bar shows the microphone level.

KEYS: F1 settings · F2 transparent overlay · F3 Clear/Show · F4 Mute ·
F11 fullscreen · ESC quit (F3 and F4 also work in the overlay mode)

The service cuts sessions about every 10 minutes. Devidaz Azod
reconnects by itself; a brief yellow status message shows meanwhile.


CAPTION SCREEN (fullscreen output — no ProPresenter needed)
-----------------------------------------------------------
  • The first press of "🖥 Screen" opens the captions full screen on
    the display that this control window is not on.
  • Each further press moves them to the next display; after the last
    display the caption screen closes.
  • Escape in the caption window closes it.
  • With a single display a small window opens instead: drag it where
    you want it and double-click it to toggle full screen.
  • The text size adapts to the screen. "✕ Clear" blanks it at once.


PROPRESENTER SETUP (captions on projector & stage screen)
---------------------------------------------------------
There are two methods for the audience screen.

METHOD 1 — Prop with web overlay (recommended)
  • In ⚙ Settings → "ProPresenter / OBS", enable
    "Caption web overlay — ProPresenter Prop & OBS (recommended)"
    (port 8899 is fine) and press "▶  Start Translation".
  • In ProPresenter, create a Prop (for example named "Translation")
    and insert a Web object with the URL  http://localhost:8899/
    From another computer use this computer's IP instead, for example
    http://192.168.1.50:8899/ (same network required).
  • Stretch the web object over the full slide: the caption places
    itself bottom-centre.
  • Add ?text=Hello to the URL to test; remove it before going live.
  • Clearing the Prop keeps the captions hidden until the Prop is
    shown again.
  • On different networks: enable
    "Publish captions online (hosted overlay link — see the portal)"
    and use your personal overlay link from the portal on
    devidazazod.app (portal → Caption link).

  Styling parameters, added to the URL:
    ?size=5           text size (vh)
    ?color=ffffff     text colour
    ?bg=000000        backdrop colour, or ?bg=none for no backdrop
    ?bgopacity=0.45   backdrop opacity
    ?bottom=6         distance from the bottom (vh)
  Example: http://localhost:8899/?size=4&bg=none

METHOD 2 — audience Message (alternative)
  • Step 1: enable ProPresenter's network API: Preferences → Network,
    tick "Enable Network" and note the port.
  • Step 2: create an audience Message named exactly "Translation"
    whose body holds only one custom text token.
  • Step 3: in ⚙ Settings → "ProPresenter / OBS", enable
    "Send captions to ProPresenter (Messages / stage display)" and
    fill in Host: ("localhost" on the same computer, else the other
    computer's IP), Port:, Send to: and Max chars: (lower it when
    the text overflows the rows on the projector).
  Note: each new caption re-shows the Message, so clearing it in
  ProPresenter lasts only until the next caption. Pause with
  "✕ Clear" instead.

STAGE SCREEN (speaker captions — works with both methods)
  • Uses the network API (Method 2, steps 1 and 3).
  • Add the "Message" element to the stage layout.
  • With Method 1 for the audience, choose Send to:
    "Stage only (speaker screen)".

Troubleshooting
  • Overlay shows nothing: the caption web overlay is not enabled, or
    the web object is not stretched — test with ?text=Hello.
  • Overlay frozen: hide and show the Prop to reload the page.
  • Yellow "could not list messages": wrong Host: or Port:, or the
    network API is not enabled in ProPresenter.
  • Stage but not audience: the Message is not named exactly
    "Translation", or it holds no token.
  • Audience but not stage: the "Message" element is missing from the
    stage layout.
  • Nothing anywhere: the run is not green yet, or the checkbox is not
    set.


OBS / LIVESTREAM CAPTIONS
-------------------------
The same caption web overlay works as an OBS Browser Source:
transparent, styled, in real time.

Step 1 — Enable in Devidaz Azod
  • In ⚙ Settings → "ProPresenter / OBS", enable
    "Caption web overlay — ProPresenter Prop & OBS (recommended)",
    port 8899, and press "▶  Start Translation".

Step 2 — Add to OBS
  • Sources → + → Browser
  • URL: http://localhost:8899/ (from another computer: this
    computer's IP).
  • Width and height: your canvas size (for example 1920 x 1080).
  • The caption shows bottom-centre with a translucent backdrop. It
    fades in while speaking and out after about 2.5 s of silence.

Tip: preview in any browser with the same parameters. For a remote
stream team, use the online overlay link.

Alternative: when OBS already captures ProPresenter's output (NDI,
Syphon, capture card), the ProPresenter captions are already in the
stream.


TRANSLATED AUDIO OUTPUT
-----------------------
  • In ⚙ Settings → "Audio", tick
    "Speak the translation with an AI voice" and choose the device
    under Voice output:. The model's own voice plays on that device.
  • Uses: headphones or a separate PA zone for an interpreted feed; a
    virtual audio device (BlackHole, Loopback) to feed OBS or a
    hearing-assist system.
  Note: it is the AI's synthesized voice, not the speaker's. Captions
  and audio work together or independently.


PROFANITY FILTER
----------------
  • On by default: "Hide profanity in captions (recommended)" in
    ⚙ Settings. Filtered words appear as ✱✱✱✱.
  • The lists are per caption language, so words such as Swedish
    "slutet", or religious terms (hell, Satan), are not censored.
  • Your own blocked words (one per line, all languages) go on the
    "Language & AI" tab of ⚙ Settings. They take effect at the next
    Start.


ABOUT AI TRANSLATION
--------------------
The translation is generated by AI. It is very good but not perfect:
words, names or numbers can come out wrong. Treat the captions as a
support for the audience, not as certified interpretation, and not as
the only source for legally or medically critical content.


AI INSTRUCTIONS
---------------
The "Instructions to the AI (context, tone, rules):" field in
⚙ Settings holds context rules sent to the translator: register, tone,
topic. The default suits any live event. Examples:
  • A church service: use biblical terminology.
  • A medical conference: keep drug names in English.


FILES
-----
Settings/config:  ~/.devidaz-azod-config.json
Extra blocked words:  ~/.devidaz-azod-blocklist.txt
)HELP");

} // namespace dialogs
