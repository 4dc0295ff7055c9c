// What the differential tests share: their command line, the generated
// inputs and the comparison of the uvo-url tool's answers with the
// reference's. The inputs stress domain-to-ASCII: deviation characters,
// joiners in and out of their contexts, right-to-left labels, "xn--" labels
// valid and not, mixed scripts, full-width forms, combining marks, any code
// point, percent-encoded hosts. A fixed seed makes every run the same.

import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";

// node SCRIPT ORACLE_DIR COUNT SEED -- TOOL [ARGS...]: `require` loads from
// the reference's folder (ORACLE_DIR/node_modules).
export function commandLine(script) {
  const separator = process.argv.indexOf("--");
  if (separator < 5) {
    console.error(`usage: node ${script} ORACLE_DIR COUNT SEED -- TOOL [ARGS...]`);
    process.exit(2);
  }
  const [oracleDir, countText, seedText] = process.argv.slice(2, 5);
  return {
    require: createRequire(path.join(path.resolve(oracleDir), "index.js")),
    count: Number(countText),
    seed: Number(seedText),
    tool: process.argv.slice(separator + 1),
  };
}

// The generator of a seed: `domain()` gives a domain as domain-to-ASCII gets
// it, `input()` a URL and its base as the parser gets them. `punycode` makes
// "xn--" labels of generated text.
export function generator(seed, punycode) {
  // mulberry32: small, fast, and the same everywhere.
  let state = seed >>> 0;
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

  // A domain as domain-to-ASCII gets it: labels and separators, now and then
  // a trailing dot.
  function domain() {
    const labels = [];
    const count = 1 + below(4);
    for (let i = 0; i < count; ++i) labels.push(random() < 0.2 ? aceLabel() : plainLabel());
    let text = labels[0];
    for (let i = 1; i < labels.length; ++i) text += pick([".", ".", ".", "。", "．", "｡"]) + labels[i];
    if (random() < 0.1) text += ".";
    return text;
  }

  // A host as a URL carries it: a domain, sometimes percent-encoded whole.
  function host() {
    const text = domain();
    return random() < 0.05 ? encodeURIComponent(text) : text;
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

  return { domain, input };
}

// Sends each case to the tool, one JSON line each, and compares each answer
// with the reference's JSON; prints the first differences and the counts,
// then exits, 1 when any differ.
export function compareWithTool(cases, reference, tool, noun) {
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
    console.error(`the tool gave ${answers.length} answers for ${cases.length} ${noun}`);
    process.exit(1);
  }

  let differences = 0;
  let failures = 0;
  let nonAscii = 0;
  for (let i = 0; i < cases.length; ++i) {
    const want = JSON.stringify(reference(cases[i]));
    if (want === '{"failure":true}') ++failures;
    if (/[^\x00-\x7F]/u.test(JSON.stringify(cases[i]))) ++nonAscii;
    if (answers[i] !== want) {
      if (++differences <= 20) {
        console.log(`difference: ${JSON.stringify(cases[i])}`);
        console.log(`  reference: ${want}`);
        console.log(`  uvo-url:   ${answers[i]}`);
      }
    }
  }
  console.log(`${cases.length} ${noun} (${nonAscii} with non-ASCII text, ${failures} failing), ${differences} differences`);
  process.exit(differences === 0 ? 0 : 1);
}
