// What the page scripts share: the line protocol with the C++ test on stdio,
// the checks and their count, and the browser as each script starts it.
import { chromium } from 'playwright-core';
import readline from 'node:readline';

export const base = `http://127.0.0.1:${process.argv[2]}`;

const lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
// Prints a command for the test and waits for its line back.
export async function ask(line) {
  process.stdout.write(`${line}\n`);
  await lines.next();
}

let failures = 0;
export function check(name, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures++;
  console.error(`${ok ? 'ok  ' : 'FAIL'} ${name}: ${JSON.stringify(actual)}${ok ? '' : ' expected ' + JSON.stringify(expected)}`);
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Closes the browser, tells the test how many checks failed and exits.
export async function finish(browser) {
  await browser.close();
  process.stdout.write(`DONE ${failures}\n`);
  process.exit(failures === 0 ? 0 : 1);
}
