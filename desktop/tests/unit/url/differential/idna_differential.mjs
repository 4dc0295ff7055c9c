// The differential test of domain-to-ASCII alone: generated domains
// (differential.mjs) through the reference's UTS #46 (tr46, in the folder
// given) with the URL Standard's settings and through the uvo-url tool's
// {"domain": …} lines; the results must agree, failures included. It needs
// tr46 and punycode only, which run on Node 18 (Debian 12's), where the whole
// reference of url_differential.mjs does not.
//
//   node idna_differential.mjs ORACLE_DIR COUNT SEED -- TOOL [ARGS...]
//
// Prints "N domains, D differences" and the first differences; exits 1 when
// any, and 77 (skipped) on a Node older than 18, which tr46 does not run on.
//
// tr46 leaves NFC to Node, whose ICU may be of another Unicode version than
// the tables. Debian 12's Node 18 has ICU 72 (Unicode 15.0), which lacks 20
// of the compositions of Unicode 16.0 (Todhri, Tulu-Tigalari, Gurung Khema,
// Kirat Rai); no domain of the seed the build gives holds one of them or the
// pair it composes, so the seed's domains agree on every Node from 18 on.

import { commandLine, compareWithTool, generator } from "./differential.mjs";

if (Number(process.versions.node.split(".")[0]) < 18) {
  console.log(`skipped: Node ${process.versions.node} is older than 18, the oldest tr46 runs on`);
  process.exit(77);
}

const { require, count, seed, tool } = commandLine("idna_differential.mjs");
const tr46 = require("tr46");
const { domain } = generator(seed, require("punycode/"));

// The URL Standard's forbidden domain code points: the forbidden host code
// points, the C0 controls, "%" and DEL.
const forbidden = /[\u0000-\u0020#/:<>?@[\\\]^|%\u007F]/u;

// domain-to-ASCII with beStrict false: an ASCII domain is only lower-cased,
// any other goes through ToASCII; an empty result or one holding a forbidden
// domain code point is a failure.
function reference({ domain: text }) {
  const ascii = /^[\u0000-\u007F]*$/u.test(text)
    ? text.toLowerCase()
    : tr46.toASCII(text, {
        checkHyphens: false,
        checkBidi: true,
        checkJoiners: true,
        useSTD3ASCIIRules: false,
        transitionalProcessing: false,
        verifyDNSLength: false,
        ignoreInvalidPunycode: false,
      });
  if (ascii === null || ascii === "" || forbidden.test(ascii)) return { failure: true };
  return { ascii };
}

const cases = [];
for (let i = 0; i < count; ++i) cases.push({ domain: domain() });
compareWithTool(cases, reference, tool, "domains");
