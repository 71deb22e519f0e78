'use strict';

// The gateway's own page. It uses the same API as any other caller, with the token the person
// gave. Every text that comes from the gateway (numbers, messages, reasons, even error
// messages) may come from an outsider, so it is only ever put into the page as text.

const RefreshMs = 3000;
const ListedRows = 20;
const TokenKey = 'telvor-gateway-token';
const Statuses = ['queued', 'sending', 'sent', 'failed', 'expired', 'unknown', 'cancelled'];

const Texts = {
  en: {
    title: 'SMS gateway',
    tokenLabel: 'Token',
    tokenUse: 'Use',
    modules: 'Modules',
    module: 'Module',
    link: 'Link',
    since: 'Since',
    outbox: 'Outbox',
    send: 'Send an SMS',
    to: 'To',
    text: 'Text',
    sendButton: 'Send',
    latest: 'Latest messages',
    id: 'ID',
    status: 'Status',
    reason: 'Reason',
    attempts: 'Attempts',
    client: 'Client',
    created: 'Created',
    updated: 'Updated',
    inbox: 'Inbox',
    from: 'From',
    moduleTime: "Module's time",
    received: 'Received',
    up: 'up',
    down: 'down',
    refreshed: 'Updated at {time}',
    none: 'None yet',
    queuedAs: 'Queued as message {id}.',
    unauthorized: 'The gateway refused the token (401): {message}',
    needToken: 'The gateway needs a token (401): give it below.',
    noAnswer: 'The gateway does not answer ({why}); trying again.',
    answered: 'The gateway answered {status}: {message}',
    refused: 'Not sent ({status}): {message}',
    storeFailing: 'The message store does not answer.',
    statuses: {
      queued: 'queued', sending: 'sending', sent: 'sent', failed: 'failed',
      expired: 'expired', unknown: 'unknown', cancelled: 'cancelled',
    },
    reasons: {},
  },
  zh: {
    title: '短信网关',
    tokenLabel: '令牌',
    tokenUse: '使用',
    modules: '模块',
    module: '模块',
    link: '连接',
    since: '起始时间',
    outbox: '发件箱',
    send: '发送短信',
    to: '对方号码',
    text: '短信内容',
    sendButton: '发送',
    latest: '最近的短信',
    id: '编号',
    status: '状态',
    reason: '原因',
    attempts: '尝试次数',
    client: '客户端',
    created: '创建时间',
    updated: '更新时间',
    inbox: '收件箱',
    from: '来自',
    moduleTime: '模块时间',
    received: '接收时间',
    up: '已连接',
    down: '已断开',
    refreshed: '更新于 {time}',
    none: '暂无',
    queuedAs: '已排队，编号 {id}。',
    unauthorized: '网关拒绝了令牌（401）：{message}',
    needToken: '网关需要令牌（401），请在下面输入。',
    noAnswer: '网关没有应答（{why}），正在重试。',
    answered: '网关应答 {status}：{message}',
    refused: '未发送（{status}）：{message}',
    storeFailing: '短信存储没有应答。',
    statuses: {
      queued: '排队中', sending: '发送中', sent: '已发送', failed: '失败',
      expired: '已过期', unknown: '未知', cancelled: '已取消',
    },
    reasons: {
      'too-long': '短信内容太长', 'module-failed': '模块报告发送失败',
      'module-timeout': '发送无响应，已超时', 'module-busy': '模块忙',
    },
  },
};

// The first of the browser's languages that the page has: English, or Chinese of any region or
// script, which it shows in simplified Chinese, the only Chinese it has. Times are written
// as that language and region write them.
function pickLanguage(languages) {
  for (const tag of languages) {
    const lower = tag.toLowerCase();
    if (lower === 'en' || lower.startsWith('en-')) return { texts: Texts.en, lang: 'en', locale: tag };
    if (lower === 'zh' || lower.startsWith('zh-')) return { texts: Texts.zh, lang: 'zh-CN', locale: tag };
  }
  return { texts: Texts.en, lang: 'en', locale: 'en' };
}

const language = pickLanguage(navigator.languages?.length ? navigator.languages : [navigator.language || 'en']);
const texts = language.texts;
const timeFormat = new Intl.DateTimeFormat(language.locale, { dateStyle: 'short', timeStyle: 'medium' });

function say(key, values = {}) {
  return texts[key].replace(/\{(\w+)\}/g, (_, name) => String(values[name]));
}

// An ISO time of the gateway's (UTC) in the browser's own time zone.
function localTime(iso) {
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? String(iso) : timeFormat.format(time);
}

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function row(cells) {
  const tr = document.createElement('tr');
  tr.append(...cells);
  return tr;
}

function emptyRow(columns) {
  const td = cell(texts.none);
  td.colSpan = columns;
  return row([td]);
}

function fillTable(id, items, toRow) {
  const table = document.getElementById(id);
  const columns = table.tHead.rows[0].querySelectorAll('th:not([hidden])').length;
  table.tBodies[0].replaceChildren(...(items.length ? items.map(toRow) : [emptyRow(columns)]));
}

// The token of a link such as /#token=…: kept in this tab only, and taken out of the address
// bar (and so out of the history) at once.
function takeTokenFromFragment() {
  const token = new URLSearchParams(location.hash.slice(1)).get('token');
  if (token === null) return;
  if (token) sessionStorage.setItem(TokenKey, token);
  history.replaceState(null, '', location.pathname + location.search);
}

class Unauthorized extends Error {}

// An answer other than the one asked for, with the gateway's own words.
class Refused extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// One call of the API with the token, if there is one; its status and JSON body.
async function api(path, options = {}) {
  const headers = new Headers(options.headers);
  const token = sessionStorage.getItem(TokenKey);
  if (token) headers.set('Authorization', 'Bearer ' + token);
  const response = await fetch(path, { ...options, headers, cache: 'no-store', credentials: 'omit' });
  const body = await response.json().catch(() => null);
  if (response.status === 401) throw new Unauthorized(body?.error?.message ?? response.statusText);
  return { status: response.status, body };
}

async function apiBody(path) {
  const { status, body } = await api(path);
  if (status !== 200) throw new Refused(status, body?.error?.message ?? '');
  return body;
}

function showProblem(text) {
  const problem = document.getElementById('problem');
  problem.textContent = text;
  problem.hidden = !text;
}

function showModules({ modules }) {
  fillTable('modules', modules, (module) => row([
    cell(module.name),
    cell(texts[module.link] ?? module.link, 'state-' + module.link),
    cell(localTime(module.since), 'time'),
  ]));
}

// A count that reached the gateway's limit means that many or more.
function showCounts({ counts, count_limit: limit }) {
  const items = Statuses.map((status) => {
    const li = document.createElement('li');
    li.className = 'status-' + status;
    li.dataset.status = status;
    const count = document.createElement('span');
    count.className = 'count';
    const value = counts[status] ?? 0;
    count.textContent = value >= limit ? `${value}+` : String(value);
    li.append(texts.statuses[status], count);
    return li;
  });
  document.getElementById('counts').replaceChildren(...items);
}

function showMessages(messages) {
  fillTable('messages', messages, (message) => {
    const status = cell(texts.statuses[message.status] ?? message.status, 'status-' + message.status);
    status.dataset.status = message.status;
    const tr = row([
      cell(message.id, 'id'), cell(message.to, 'number'), cell(message.text), status,
      cell(message.reason ? texts.reasons[message.reason] ?? message.reason : ''),
      cell(String(message.attempts)), cell(message.module ?? ''), cell(message.client ?? ''),
      cell(localTime(message.created_at), 'time'), cell(localTime(message.updated_at), 'time'),
    ]);
    tr.dataset.id = message.id;
    return tr;
  });
}

function showInbox(messages) {
  fillTable('inbox', messages, (message) => {
    const tr = row([
      cell(message.from, 'number'), cell(message.time, 'time'), cell(message.text),
      cell(localTime(message.received_at), 'time'),
    ]);
    tr.dataset.id = message.id;
    return tr;
  });
}

function askForToken(text) {
  showProblem(text);
  document.getElementById('token-form').hidden = false;
  document.getElementById('content').hidden = true;
}

// Reads everything the page shows and shows it; false while the gateway refuses the token.
async function load() {
  try {
    const health = (await api('/healthz')).body;
    const [counts, messages, inbox] = await Promise.all([
      apiBody('/v1/outbox'),
      apiBody(`/v1/messages?order=newest&limit=${ListedRows}`),
      apiBody(`/v1/inbox?order=newest&limit=${ListedRows}`),
    ]);
    showModules(health);
    showCounts(counts);
    showMessages(messages.messages);
    showInbox(inbox.messages);
    showProblem(health.store === 'ok' ? '' : texts.storeFailing);
    document.getElementById('refreshed').textContent =
      say('refreshed', { time: timeFormat.format(new Date()) });
  } catch (error) {
    if (error instanceof Unauthorized) {
      askForToken(sessionStorage.getItem(TokenKey)
        ? say('unauthorized', { message: error.message }) : texts.needToken);
      return false;
    }
    showProblem(error instanceof Refused
      ? say('answered', { status: error.status, message: error.message })
      : say('noAnswer', { why: error.message }));
  }
  return true;
}

// One load at a time, every RefreshMs; asked for during a load (after a send), the next one
// follows it at once. It stops while the token is refused, and a new token starts it again.
const refresher = { timer: null, running: false, again: false };

async function refresh() {
  if (refresher.running) {
    refresher.again = true;
    return;
  }
  clearTimeout(refresher.timer);
  refresher.running = true;
  const goOn = await load();
  refresher.running = false;
  if (goOn) refresher.timer = setTimeout(refresh, refresher.again ? 0 : RefreshMs);
  refresher.again = false;
}

function useToken(event) {
  event.preventDefault();
  const input = document.getElementById('token-input');
  sessionStorage.setItem(TokenKey, input.value);
  input.value = '';
  document.getElementById('token-form').hidden = true;
  document.getElementById('content').hidden = false;
  showProblem('');
  refresh();
}

async function sendMessage(event) {
  event.preventDefault();
  const to = document.getElementById('send-to');
  const text = document.getElementById('send-text');
  const result = document.getElementById('send-result');
  try {
    const { status, body } = await api('/v1/messages', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ to: to.value.trim(), text: text.value }),
    });
    if (status === 202) {
      result.textContent = say('queuedAs', { id: body.messages.map((m) => m.id).join(', ') });
      text.value = '';
    } else {
      result.textContent = say('refused', { status, message: body?.error?.message ?? '' });
    }
  } catch (error) {
    if (error instanceof Unauthorized) {
      askForToken(say('unauthorized', { message: error.message }));
      return;
    }
    result.textContent = say('noAnswer', { why: error.message });
  }
  refresh();
}

function translatePage() {
  document.documentElement.lang = language.lang;
  document.title = texts.title;
  document.querySelectorAll('[data-text]').forEach((element) => {
    element.textContent = texts[element.dataset.text];
  });
}

translatePage();
takeTokenFromFragment();
document.getElementById('token-form').addEventListener('submit', useToken);
document.getElementById('send-form').addEventListener('submit', sendMessage);
refresh();
