// The differential test of the URL parser: generated inputs, parsed by the
// reference implementation of the URL Standard (whatwg-url, in the folder
// given) and by the uvo-url tool (the command after "--", which reads JSON
// lines and answers one JSON line each); every getter must agree, failures
// included. The inputs stress domain-to-ASCII: deviation characters,
// joiners in and out of their contexts, right-to-left labels, "xn--" labels
// valid and not, mixed scripts, full-width forms, combining marks, any code
// point, percent-encoded hosts. A fixed seed makes every run the same.
//
//   node url_differential.mjs ORACLE_DIR COUNT SEED -- TOOL [ARGS...]
//
// Prints "N inputs, D differences" and the first differences; exits 1 when
// any, and 77 (skipped) on a Node older than 20, on which the reference
// implementation is not known to run (it asks for 22.14; 20 is the oldest
// seen to run it here, Debian 12's own is 18).

import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";

if (Number(process.versions.node.split(".")[0]) < 20) {
  console.log(`skipped: Node ${process.versions.node} is older than 20, the oldest the reference implementation is seen to run on`);
  process.exit(77);
}

const separator = process.argv.indexOf("--");
if (separator < 0 || separator < 5) {
  console.error("usage: node url_differential.mjs ORACLE_DIR COUNT SEED -- TOOL [ARGS...]");
  process.exit(2);
}
const [oracleDir, countText, seedText] = process.argv.slice(2, 5);
const tool = process.argv.slice(separator + 1);
const require = createRequire(path.join(path.resolve(oracleDir), "index.js"));
const { URL } = require("whatwg-url");
const punycode = require("punycode/");

// mulberry32: small, fast, and the same everywhere.
let state = Number(seedText) >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];

const kinds = {
  ascii: ["a", "b", "x", "z", "0", "1", "9", "-", "_", "A", "Z", "ss", "www", "com"],
  deviation: ["ß", "ẞ", "ς", "Σ", "σ", "\u200C", "\u200D", "SS", "Ss"],
  // Dual-joining, right-joining, transparent, join-causing letters; viramas.
  joining: ["ب", "ل", "ي", "ا", "د", "\u064B", "\u0640", "\u200C", "\u200D", "क\u094D", "\u094D", "ஸ\u0BCD", "ت"],
  bidi: ["א", "ב", "\u05B0", "ا", "ب", "\u0660", "\u0661", "\u06F1", "1", "9", "-", "$", "\u0300", "a", "ܐ", "ߊ"],
  mixed: ["а", "е", "о", "α", "β", "中", "文", "ก", "한", "ü", "é", "ñ", "😀", "ⓐ", "ǅ", "ﬁ", "㎒", "ᄀ", "ᅡ", "ᆨ"],
  fullwidth: ["Ａ", "ｂ", "０", "９", "．", "。", "｡", "－", "＿", "％", "ｘｎ－－"],
  marks: ["\u0301", "\u0308", "\u0316", "\u0327", "\u05B0", "\u0345", "\u0344", "\u0F73", "\u1100\u1161", "\uAC00\u11A8"],
  special: ["\u00AD", "\u034F", "\uFE0F", "\u2488", "\uFFFD", "\u0000", "\u2028", "%", "^", "|", "\u180E", "\u1E9E", "\u10A0", "\u04C0"],
};
const kindNames = Object.keys(kinds);

function randomCodePoint() {
  const choice = below(4);
  let cp;
  if (choice === 0) cp = 0x80 + below(0x780); // Latin to Arabic and Syriac
  else if (choice === 1) cp = 0x900 + below(0x2000); // Indic to Georgian and beyond
  else if (choice === 2) cp = below(0x10000);
  else cp = 0x10000 + below(0x100000);
  if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xe000 + (cp - 0xd800); // no lone surrogates
  return String.fromCodePoint(cp);
}

// A label mostly of one kind, with some pieces of others; a code point of
// any kind now and then, and a "special" piece (ignored, disallowed or
// forbidden code points) seldom, so that most inputs parse.
function plainLabel() {
  const kind = pick(kindNames.slice(0, -1));
  let label = "";
  const pieces = 1 + below(5);
  for (let i = 0; i < pieces; ++i) {
    const r = random();
    if (r < 0.04) label += randomCodePoint();
    else if (r < 0.07) label += pick(kinds.special);
    else if (r < 0.8) label += pick(kinds[kind]);
    else label += pick(kinds[pick(kindNames.slice(0, -1))]);
  }
  return label;
}

function aceLabel() {
  const r = random();
  if (r < 0.5) {
    // The Punycode of a generated label, valid or not as a label.
    try {
      const encoded = punycode.encode(plainLabel().toLowerCase());
      return (random() < 0.2 ? "XN--" : "xn--") + encoded;
    } catch {
      return "xn--a";
    }
  }
  const digits = "abcdefghijklmnopqrstuvwxyz0123456789-";
  let text = "xn--";
  const length = below(12);
  for (let i = 0; i < length; ++i) text += digits[below(digits.length)];
  if (r > 0.9) text += pick(kinds.mixed);
  return text;
}

function host() {
  const labels = [];
  const count = 1 + below(4);
  for (let i = 0; i < count; ++i) labels.push(random() < 0.2 ? aceLabel() : plainLabel());
  let text = labels[0];
  for (let i = 1; i < labels.length; ++i) text += pick([".", ".", ".", "。", "．", "｡"]) + labels[i];
  if (random() < 0.1) text += ".";
  if (random() < 0.05) text = encodeURIComponent(text);
  return text;
}

function input() {
  const h = host();
  const r = random();
  if (r < 0.6) return { input: `https://${h}/p`, base: null };
  if (r < 0.7) return { input: `http://${h}:8080/?q#f`, base: null };
  if (r < 0.75) return { input: `ws://u:p@${h}`, base: null };
  if (r < 0.8) return { input: `file://${h}/x`, base: null };
  if (r < 0.85) return { input: `foo://${h}/`, base: null };
  return { input: `//${h}/x`, base: "https://example.org/a" };
}

function reference({ input: text, base }) {
  let url;
  try {
    url = base === null ? new URL(text) : new URL(text, base);
  } catch {
    return { failure: true };
  }
  return {
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    host: url.host,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    origin: url.origin,
  };
}

const count = Number(countText);
const cases = [];
for (let i = 0; i < count; ++i) cases.push(input());

const run = spawnSync(tool[0], tool.slice(1), {
  input: cases.map((c) => JSON.stringify(c)).join("\n") + "\n",
  maxBuffer: 1 << 30,
  encoding: "utf8",
});
if (run.status !== 0 || run.error) {
  console.error(`the tool failed (${run.error ?? `status ${run.status}`}): ${run.stderr}`);
  process.exit(1);
}
const answers = run.stdout.split("\n").filter((line) => line.length > 0);
if (answers.length !== cases.length) {
  console.error(`the tool gave ${answers.length} answers for ${cases.length} inputs`);
  process.exit(1);
}

let differences = 0;
let failures = 0;
let nonAscii = 0;
for (let i = 0; i < cases.length; ++i) {
  const want = JSON.stringify(reference(cases[i]));
  if (want === '{"failure":true}') ++failures;
  if (/[^\x00-\x7F]/u.test(cases[i].input)) ++nonAscii;
  if (answers[i] !== want) {
    if (++differences <= 20) {
      console.log(`difference: ${JSON.stringify(cases[i])}`);
      console.log(`  reference: ${want}`);
      console.log(`  uvo-url:   ${answers[i]}`);
    }
  }
}
console.log(`${cases.length} inputs (${nonAscii} with non-ASCII text, ${failures} failing to parse), ${differences} differences`);
process.exit(differences === 0 ? 0 : 1);
