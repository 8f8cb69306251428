// The page of chimewell-web: the node list, a node's live screen, its page
// heard and announced, the sysop's keys. Everything from the server is drawn
// as text (textContent), never as markup.
"use strict";

const Columns = 80;
const FrameScreen = 0x53, FrameCells = 0x43, FrameCursor = 0x50, FrameTone = 0x54, FrameBeep = 0x42;

let glyphs = [];          // code page 437 byte -> its glyph, from the server
let socket = null;
let nodes = new Map();    // node -> its status, as last listed
let paging = new Set();   // nodes whose page was announced
let opened = 0;           // the node shown, 0 for none
let screen = null;        // {rows, mono, cursorRow, cursorColumn, cursorShown, cells}
let audio = null;
const tones = new Map();  // node -> its sounding oscillator

const $ = (id) => document.getElementById(id);

function connect() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  socket = new WebSocket(scheme + location.host + "/ws");
  socket.binaryType = "arraybuffer";
  socket.onopen = () => {
    $("connection").textContent = "connected";
    openFromFragment();
  };
  socket.onclose = () => {
    $("connection").textContent = "disconnected, trying again…";
    for (const node of [...tones.keys()]) tone(node, 0);
    setTimeout(connect, 1000);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === "string") listed(JSON.parse(event.data));
    else frame(new Uint8Array(event.data));
  };
}

function send(text) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
}

// --- the node list

// The time left in whole minutes, as the node's status panel shows it.
function minutes(seconds) {
  return String(Math.floor(seconds / 60));
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text;
  row.appendChild(td);
  return td;
}

function listed(message) {
  if (message.glyphs !== undefined) {
    glyphs = Array.from(message.glyphs);
    return;
  }
  nodes = new Map(message.nodes.map((n) => [n.node, n]));
  // A door that ended mid-tone sends no silence: its tone ends with it.
  for (const node of [...tones.keys()]) if (!nodes.has(node)) tone(node, 0);
  const body = $("node-rows");
  body.replaceChildren();
  for (const n of message.nodes) {
    const row = document.createElement("tr");
    row.dataset.node = n.node;
    const link = document.createElement("a");
    link.href = "#" + n.node;
    link.textContent = n.node;
    cell(row, "").appendChild(link);
    cell(row, n.caller).className = "caller";
    cell(row, n.remote ? "remote" : "local");
    cell(row, n.paging && n.reason !== "" ? "paging: " + n.reason : n.doing).className = "doing";
    cell(row, n.waitingForCaller ? "-" : minutes(n.secondsLeft));
    cell(row, n.pagePending ? "waiting" : "-");
    if (n.node === opened) row.classList.add("opened");
    if (n.paging) row.classList.add("paging");
    row.onclick = () => { location.hash = "#" + n.node; };
    body.appendChild(row);
  }
  $("no-nodes").hidden = message.nodes.length > 0;
  announce();
  if (opened !== 0) showTitle();
}

// A page is told in the tab's title and a desktop notification, once a page.
function announce() {
  for (const node of [...paging]) if (!(nodes.get(node) || {}).paging) paging.delete(node);
  for (const [node, n] of nodes) {
    if (!n.paging || paging.has(node)) continue;
    paging.add(node);
    const text = n.caller + (n.reason !== "" ? ": " + n.reason : "");
    if ("Notification" in window && Notification.permission === "granted") {
      const note = new Notification("Node " + node + " pages the sysop", { body: text, tag: "chimewell-" + node });
      note.onclick = () => {
        window.focus();
        location.hash = "#" + node;
        note.close();
      };
    }
  }
  const first = [...paging][0];
  if (first !== undefined) {
    const n = nodes.get(first);
    document.title = "Node " + first + " pages: " + n.caller + (n.reason !== "" ? " - " + n.reason : "");
  } else {
    document.title = opened !== 0 ? "Node " + opened + " - Chimewell" : "Chimewell nodes";
  }
}

function showTitle() {
  const n = nodes.get(opened);
  $("node-title").textContent = "Node " + opened + (n ? " - " + (n.caller || "no caller yet") : " (not running)");
}

// --- a node's screen

function openFromFragment() {
  const match = /^#(\d{1,3})$/.exec(location.hash);
  opened = match ? Number(match[1]) : 0;
  if (opened > 255) opened = 0;
  screen = null;
  $("screen").replaceChildren();
  $("node-section").hidden = opened === 0;
  for (const row of $("node-rows").children) row.classList.toggle("opened", Number(row.dataset.node) === opened);
  if (opened !== 0) {
    showTitle();
    $("terminal").focus();
  }
  announce();
  send("open " + opened);
}

function frame(bytes) {
  const type = bytes[0], node = bytes[1], payload = bytes.subarray(2);
  if (type === FrameTone) return tone(node, payload[0] | (payload[1] << 8));
  if (type === FrameBeep) return beep();
  if (node !== opened) return;
  if (type === FrameScreen) {
    const rows = payload[0];
    screen = {
      rows, mono: payload[1] !== 0, cursorRow: payload[2], cursorColumn: payload[3], cursorShown: payload[4] !== 0,
      cells: payload.slice(5),
    };
    const parent = $("screen");
    parent.replaceChildren();
    for (let r = 0; r < rows; ++r) {
      parent.appendChild(document.createElement("div"));
      drawRow(r);
    }
  } else if (!screen) {
    return;
  } else if (type === FrameCells) {
    const row = payload[0], column = payload[1];
    screen.cells.set(payload.subarray(2), (row * Columns + column) * 2);
    drawRow(row);
  } else if (type === FrameCursor) {
    screen.cursorRow = payload[0];
    screen.cursorColumn = payload[1];
    screen.cursorShown = payload[2] !== 0;
  }
  drawCursor();
}

// The classes of a cell's attribute, as the door's terminal shows it:
// f0-f15 the foreground (bright included), b0-b7 the background, k blinking;
// a monochrome screen as the MDA shows it.
function classesOf(attribute, mono) {
  const blink = attribute & 0x80 ? " k" : "";
  if (!mono) return "f" + (attribute & 0x0f) + " b" + ((attribute >> 4) & 7) + blink;
  if ((attribute & 0x77) === 0) return "f0 b0" + blink;
  const bright = attribute & 0x08 ? 8 : 0;
  if ((attribute & 0x70) === 0x70 && (attribute & 0x07) === 0) return "f" + bright + " b7" + blink;
  return "f" + (7 + bright) + " b0" + ((attribute & 0x07) === 1 ? " u" : "") + blink;
}

function drawRow(r) {
  const element = $("screen").children[r];
  if (!element) return;
  const spans = [];
  let run = "", classes = null;
  for (let c = 0; c < Columns; ++c) {
    const at = (r * Columns + c) * 2;
    const k = classesOf(screen.cells[at + 1], screen.mono);
    if (k !== classes && classes !== null) {
      spans.push([classes, run]);
      run = "";
    }
    classes = k;
    run += glyphs[screen.cells[at]] || " ";
  }
  spans.push([classes, run]);
  element.replaceChildren(...spans.map(([k, text]) => {
    const span = document.createElement("span");
    span.className = k;
    span.textContent = text;
    return span;
  }));
}

function drawCursor() {
  const cursor = $("cursor");
  const shown = screen && screen.cursorShown && screen.cursorRow < screen.rows && screen.cursorColumn < Columns;
  cursor.hidden = !shown;
  cursor.dataset.row = shown ? screen.cursorRow : "";
  cursor.dataset.column = shown ? screen.cursorColumn : "";
  if (!shown) return;
  cursor.style.left = screen.cursorColumn + "ch";
  cursor.style.top = "calc(" + screen.cursorRow + " * var(--row))";
}

// --- the speaker

function audioContext() {
  if (!audio) {
    try {
      audio = new AudioContext();
    } catch (e) {
      return null;
    }
  }
  if (audio.state === "suspended") audio.resume();
  return audio;
}

// The door's tones are square waves; 0 is silence.
function tone(node, hertz) {
  const playing = tones.get(node);
  if (hertz === 0) {
    if (playing) {
      playing.stop();
      tones.delete(node);
    }
    return;
  }
  const context = audioContext();
  if (!context) return;
  let oscillator = playing;
  if (!oscillator) {
    oscillator = context.createOscillator();
    oscillator.type = "square";
    const gain = context.createGain();
    gain.gain.value = 0.05;
    oscillator.connect(gain).connect(context.destination);
    oscillator.start();
    tones.set(node, oscillator);
  }
  oscillator.frequency.setValueAtTime(hertz, context.currentTime);
}

function beep() {
  const context = audioContext();
  if (!context) return;
  const oscillator = context.createOscillator();
  oscillator.type = "square";
  const gain = context.createGain();
  gain.gain.value = 0.05;
  oscillator.connect(gain).connect(context.destination);
  oscillator.frequency.setValueAtTime(800, context.currentTime);
  oscillator.start();
  oscillator.stop(context.currentTime + 0.15);
}

// --- keys: what an xterm sends for each, made the PC's key by the server

const Navigation = {
  ArrowUp: "A", ArrowDown: "B", ArrowRight: "C", ArrowLeft: "D", Home: "H", End: "F",
};
const Tilde = { Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24 };
const Ss3 = { F1: "P", F2: "Q", F3: "R", F4: "S" };

function sequenceOf(event) {
  const mods = 1 + (event.shiftKey ? 1 : 0) + (event.altKey ? 2 : 0) + (event.ctrlKey ? 4 : 0);
  const key = event.key;
  if (key in Ss3) return mods === 1 ? "\x1bO" + Ss3[key] : "\x1b[1;" + mods + Ss3[key];
  if (key in Tilde) return "\x1b[" + Tilde[key] + (mods === 1 ? "" : ";" + mods) + "~";
  if (key in Navigation) return mods === 1 ? "\x1b[" + Navigation[key] : "\x1b[1;" + mods + Navigation[key];
  const alt = event.altKey ? "\x1b" : "";
  if (key === "Enter") return alt + "\r";
  if (key === "Backspace") return alt + "\x7f";
  if (key === "Tab") return event.shiftKey ? "\x1b[Z" : "\t";
  if (key === "Escape") return "\x1b";
  if (key.length !== 1 && !(key.length === 2 && key.codePointAt(0) > 0xffff)) return null;
  if (event.ctrlKey && !event.altKey) {
    const upper = key.toUpperCase();
    if (upper >= "@" && upper <= "_") return String.fromCharCode(upper.charCodeAt(0) - 64);
    return null;
  }
  // Alt with a letter is the key itself (its code), whatever the layout types.
  if (event.altKey && /^Key[A-Z]$/.test(event.code)) return "\x1b" + event.code[3].toLowerCase();
  if (event.altKey && /^Digit[0-9]$/.test(event.code)) return "\x1b" + event.code[5];
  return alt + key;
}

function keyDown(event) {
  if (opened === 0 || event.target.tagName === "BUTTON") return;
  const sequence = sequenceOf(event);
  if (sequence === null) return;
  event.preventDefault();
  audioContext();
  send("key " + opened + " " + sequence);
}

window.addEventListener("DOMContentLoaded", () => {
  // The token now lives in the cookie: it leaves the address bar and history.
  if (location.search !== "") history.replaceState(null, "", location.pathname + location.hash);
  $("sound").onclick = () => {
    const context = audioContext();
    $("sound").textContent = context && context.state !== "suspended" ? "Sound is on" : "Sound on";
  };
  $("notify").onclick = () => {
    if ("Notification" in window) Notification.requestPermission().then((p) => { $("notify").textContent = "Notifications: " + p; });
  };
  $("help-button").onclick = () => { $("help").hidden = !$("help").hidden; };
  if ("Notification" in window && Notification.permission === "granted") $("notify").textContent = "Notifications: granted";
  document.addEventListener("keydown", keyDown);
  window.addEventListener("hashchange", openFromFragment);
  connect();
});
