// Draws the README's pictures of the gateway's page the way its browser test takes its
// screenshots: the real gateway and telvor-sim on loopback, a few messages sent and received,
// the page in headless chromium, once in English and once in simplified Chinese.
// node picture.mjs --gateway PATH --sim PATH --out FOLDER

import { join } from 'node:path';
import { Gateway, launchBrowser, limitRun, readOptions, Simulator, WaitMs } from './harness.mjs';

limitRun(120000);
const options = readOptions();
const token = 'picture-token-' + process.pid;
const simulator = new Simulator(options.sim);
let gateway;

async function api(path, body) {
  const response = await fetch(gateway.url + path, {
    method: body ? 'POST' : 'GET',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body && JSON.stringify(body),
  });
  return response.json();
}

// Waits, bounded, until the gateway's inbox holds count messages.
async function waitForInbox(count) {
  const deadline = Date.now() + WaitMs;
  while ((await api('/v1/inbox')).messages.length < count) {
    if (Date.now() > deadline) throw new Error(`the inbox never held ${count} messages`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function draw(browserArgs, file) {
  const browser = await launchBrowser(options.chromium, browserArgs);
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(`${gateway.url}/#token=${token}`);
    await page.waitForFunction(
      () => document.querySelectorAll('#messages tbody tr[data-id]').length === 3
        && document.querySelectorAll('#inbox tbody tr[data-id]').length === 2,
      null, { timeout: WaitMs });
    await page.fill('#send-to', '13800138000');
    const path = join(options.out, file);
    await page.screenshot({ path, fullPage: true });
    console.log(`wrote ${path}`);
  } finally {
    await browser.close();
  }
}

try {
  await simulator.start();
  gateway = new Gateway(options.gateway, simulator.port, token);
  await gateway.start();
  await api('/v1/messages', { to: '13912345678', text: '你好，今晚七点开会。' });
  await api('/v1/messages', { to: '+8613900139000', text: 'Your order has shipped' });
  await api('/v1/messages', { to: '13800138000', text: '[FIRING:1] DiskFull: /var is 95% full' });
  simulator.incoming('10086', '您的话费余额为 52.30 元。');
  await waitForInbox(1);
  simulator.incoming('13912345678', 'OK, see you at 7');
  await waitForInbox(2);
  await draw([], 'gateway-page.png');
  await draw(['--accept-lang=zh-CN'], 'gateway-page.zh-CN.png');
} finally {
  await gateway?.stop();
  await simulator.stop();
}
