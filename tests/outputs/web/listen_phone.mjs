// A phone that listens: opens the audience page at <url> in headless
// Chromium with its sound on (to the rig's default PulseAudio sink), taps
// "Listen", prints "PLAYING <ms after the tap>" once the voice plays, and
// stops after <seconds> more. Usage: node listen_phone.mjs <url> <seconds>
import { chromium } from 'playwright-core';

const [url, seconds] = [process.argv[2], Number(process.argv[3] || 5)];
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  // Sound on: Playwright mutes the browser unless told not to.
  ignoreDefaultArgs: ['--mute-audio'],
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 390, height: 700 } });
await page.goto(url);
const tapped = Date.now();
await page.click('#listen');
await page.waitForFunction(() => {
  const v = document.getElementById('voice');
  return !v.paused && v.currentTime > 0.3;
}, null, { timeout: 20000 });
process.stdout.write(`PLAYING ${Date.now() - tapped}\n`);
await new Promise((done) => setTimeout(done, seconds * 1000));
await browser.close();
