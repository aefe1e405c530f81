// A remote viewer of devidaz-relay's page in headless Chromium, driven by the
// end-to-end test one command a line on stdin, each answered with one JSON
// line on stdout:
//   open <url>   loads the viewer page; answers the languages it offers
//   pick <code>  picks a language in its picker, as a viewer would; answers
//                how many events and lines the log held by then
//   delay <s>    sets the "delay captions by" slider
//   log          what the page did so far: every event its stream received
//                ([seq, lang, text, ms]), every line it showed ([text, ms]) and
//                every text of its state ([text, ms]); and the status of
//                every answer to its event streams ([status, ms]); ms: wall clock
//   quit         closes the browser
// The page is watched, not changed: its EventSource and DOM are observed
// from an init script.
import { chromium } from 'playwright-core';
import readline from 'node:readline';

const watch = () => {
  const log = { received: [], shown: [], states: [], picks: [], answers: [] };
  window.__viewerLog = log;
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (m) => {
        let e = {};
        try { e = JSON.parse(m.data); } catch (_) { /* kept as nulls */ }
        log.received.push([m.lastEventId, e.lang ?? null, e.text ?? null, Date.now()]);
      });
    }
  };
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) if (n.nodeName === 'P') log.shown.push([n.textContent, Date.now()]);
    }).observe(document.getElementById('lines'), { childList: true });
    // After the page's own listener, which has closed the old stream: what
    // came before belongs to the language left.
    document.getElementById('lang').addEventListener('change', () =>
      log.picks.push([log.received.length, log.shown.length]));
    const state = document.getElementById('state');
    new MutationObserver(() => log.states.push([state.textContent, Date.now()]))
      .observe(state, { childList: true, characterData: true, subtree: true });
  });
};

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
await page.addInitScript(watch);
const answers = [];
page.on('response', (r) => {
  if (new URL(r.url()).pathname.endsWith('/events')) answers.push([r.status(), Date.now()]);
});
const say = (answer) => process.stdout.write(`${JSON.stringify(answer)}\n`);
say({ ready: true });

for await (const line of readline.createInterface({ input: process.stdin })) {
  const [command, arg] = [line.split(' ')[0], line.slice(line.indexOf(' ') + 1)];
  try {
    if (command === 'open') {
      await page.goto(arg);
      await page.waitForFunction(() => document.getElementById('lang').options.length > 0, null,
        { timeout: 15000 });
      say({ languages: await page.$$eval('#lang option', (os) => os.map((o) => o.value)) });
    } else if (command === 'pick') {
      await page.selectOption('#lang', arg);
      const [received, shown] = await page.evaluate(() => window.__viewerLog.picks.at(-1));
      say({ picked: await page.inputValue('#lang'), received, shown });
    } else if (command === 'delay') {
      await page.fill('#delay', arg);
      say({ delay: await page.inputValue('#delay'), shows: await page.textContent('#delayText') });
    } else if (command === 'log') {
      say({ ...(await page.evaluate(() => window.__viewerLog)), answers });
    } else if (command === 'quit') {
      break;
    } else {
      say({ error: `unknown command ${command}` });
    }
  } catch (e) {
    say({ error: String(e) });
  }
}
await browser.close();
