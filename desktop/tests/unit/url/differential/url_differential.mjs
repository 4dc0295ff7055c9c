// The differential test of the URL parser: generated inputs (differential.mjs),
// parsed by the reference implementation of the URL Standard (whatwg-url, in
// the folder given) and by the uvo-url tool (the command after "--", which
// reads JSON lines and answers one JSON line each); every getter must agree,
// failures included.
//
//   node url_differential.mjs ORACLE_DIR COUNT SEED -- TOOL [ARGS...]
//
// Prints "N inputs, D differences" and the first differences; exits 1 when
// any, and 77 (skipped) on a Node older than 20. The reference cannot load
// there: it loads an ES module with require() (@exodus/bytes; Node 18 stops
// with ERR_REQUIRE_ESM) and its webidl-conversions reads
// ArrayBuffer.prototype.resizable, new in Node 20 (it asks for 22.14; 20 is
// the oldest seen to run it here, Debian 12's own is 18). Its releases that
// load on Node 18 (14.x) predate the standard's rule that an ASCII domain is
// only lower-cased. idna_differential.mjs checks domain-to-ASCII there.

import { commandLine, compareWithTool, generator } from "./differential.mjs";

if (Number(process.versions.node.split(".")[0]) < 20) {
  console.log(`skipped: Node ${process.versions.node} is older than 20, the oldest the reference implementation is seen to run on`);
  process.exit(77);
}

const { require, count, seed, tool } = commandLine("url_differential.mjs");
const { URL } = require("whatwg-url");
const { input } = generator(seed, require("punycode/"));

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

const cases = [];
for (let i = 0; i < count; ++i) cases.push(input());
compareWithTool(cases, reference, tool, "inputs");
