// The gateway and telvor-sim started on loopback for the page's browser tests and its picture,
// and Debian's chromium driven by playwright-core (no browser of its own is downloaded).
// Every wait is bounded, and whatever was started is ended when the process ends, however.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

export const WaitMs = 20000;
// A module link that went down is connected again within seconds (the longest delay before a
// retry is 30 s, and the simulator is back long before the delay has grown that far).
export const ReconnectWaitMs = 40000;

const started = new Set();
process.on('exit', () => {
  for (const child of started) child.kill('SIGKILL');
});
// A test runner's time limit ends the run through 'exit' too, so that nothing is left behind.
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

// --gateway PATH --sim PATH [--out FOLDER] [--chromium PATH]
export function readOptions() {
  const { values } = parseArgs({
    options: {
      gateway: { type: 'string' },
      sim: { type: 'string' },
      out: { type: 'string', default: '.' },
      chromium: { type: 'string', default: process.env.CHROMIUM ?? '/usr/bin/chromium' },
    },
  });
  if (!values.gateway || !values.sim) throw new Error('usage: --gateway PATH --sim PATH [--out FOLDER]');
  return values;
}

// A program whose standard error (and output) is collected; waitFor() waits for a pattern.
class Program {
  constructor(path, args) {
    this.log = '';
    this.child = spawn(path, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    started.add(this.child);
    this.exited = new Promise((resolve) => this.child.on('exit', () => {
      started.delete(this.child);
      resolve();
    }));
    for (const stream of [this.child.stdout, this.child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => { this.log += text; });
    }
  }

  async waitFor(pattern, ms = WaitMs) {
    const deadline = Date.now() + ms;
    for (let match = this.log.match(pattern); !match; match = this.log.match(pattern)) {
      if (Date.now() > deadline || this.child.exitCode !== null) {
        throw new Error(`no ${pattern} in the log of ${this.child.spawnfile}:\n${this.log}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return this.log.match(pattern);
  }

  type(line) {
    this.child.stdin.write(line + '\n');
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

// telvor-sim on a TCP port of loopback: any free one the first time, then the same one again.
export class Simulator {
  constructor(path, args = []) {
    this.path = path;
    this.args = args;
    this.port = 0;
  }

  async start() {
    this.program = new Program(this.path, [
      '--tcp-port', String(this.port), '--udp-port', '0', '--listen', '127.0.0.1', '--gap', '0',
      ...this.args,
    ]);
    const match = await this.program.waitFor(/listening on TCP 127\.0\.0\.1:(\d+)/);
    this.port = Number(match[1]);
  }

  // An incoming SMS, stamped by the simulator with its own time.
  incoming(number, text) {
    this.program.type(`in ${number} ${text}`);
  }

  stop() {
    return this.program.stop();
  }
}

// telvor-gateway with a tokens file and a fresh database, on a free loopback port, and any
// further arguments.
export class Gateway {
  constructor(path, modulePort, token, args = []) {
    this.folder = mkdtempSync(join(tmpdir(), 'telvor-page-'));
    const tokens = join(this.folder, 'tokens');
    writeFileSync(tokens, token + '\n', { mode: 0o600 });
    this.program = new Program(path, [
      '--module', `tcp://127.0.0.1:${modulePort}`, '--db', `sqlite:${join(this.folder, 'gateway.db')}`,
      '--listen', '127.0.0.1:0', '--tokens', tokens, ...args,
    ]);
  }

  // Waits for the module's link too, unless the module is one that nobody serves.
  async start({ linkUp = true } = {}) {
    const match = await this.program.waitFor(/ port (\d+), store /);
    this.url = `http://127.0.0.1:${match[1]}`;
    if (linkUp) await this.program.waitFor(/module link up/);
  }

  async stop() {
    await this.program.stop();
    rmSync(this.folder, { recursive: true, force: true });
  }

  get log() {
    return this.program.log;
  }
}

// A TCP port of loopback that nobody listens on: taken from the system, then let go.
export async function unusedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Headless chromium with a fresh profile and nothing of its own on the network; extra
// arguments such as --accept-lang=zh-CN, and variables such as TZ. playwright-core is loaded
// here, so that the tests without a browser do not need it.
export async function launchBrowser(executablePath, args = [], env = {}) {
  const { chromium } = await import('playwright-core');
  const asRoot = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({
    executablePath,
    headless: true,
    timeout: WaitMs,
    env: { ...process.env, ...env },
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...asRoot, ...args,
    ],
  });
}

// Ends the whole run if it takes longer than ms, so that nothing waits for ever.
export function limitRun(ms) {
  setTimeout(() => {
    console.error(`the run took longer than ${ms / 1000} s: stopped`);
    process.exit(1);
  }, ms).unref();
}
