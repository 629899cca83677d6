// Path segments, header values and export addresses of the browser client.
import assert from "node:assert/strict";
import { test } from "node:test";

import { logic } from "./logic.mjs";

const { zz_escape_URI, zz_encode_header, zz_segments, zz_export_path } = logic;

// What the request handler does to a segment: percent-decoding, then the
// backslash codes.
function server_decode(segment) {
  const text = decodeURIComponent(segment);
  return text.replace(/\\([bpsf])/g, (_, c) => ({ b: "\\", p: "+", s: "/", f: "." })[c]);
}

test("a path segment takes the backslash codes, then percent-encoding", () => {
  const cases = [
    ["s:*: t:a/b:", "s:*:%20t:a%5Csb:"],
    ["a+b.c\\d", "a%5Cpb%5Cfc%5Cbd"],
    ["s!lt", "s!lt"],
    ["-_~!$&'()*,;=:@", "-_~!$&'()*,;=:@"],
    ["\u201cx\u201d", "%E2%80%9Cx%E2%80%9D"],
    ["?#%", "%3F%23%25"],
    ["", ""],
  ];
  for (const [text, segment] of cases) {
    assert.equal(zz_escape_URI(text), segment, text);
    assert.equal(server_decode(segment), text, text);
  }
});

test("segments are escaped one by one and joined with slashes", () => {
  assert.equal(zz_segments(["s:*: p:earliest:", "est"]), "s:*:%20p:earliest:/est");
  assert.equal(zz_segments(["a/b", "c.d"]), "a%5Csb/c%5Cfd");
});

test("header values keep the full-address characters and encode the rest as UTF-8", () => {
  const cases = [
    ["012345", "012345"],
    ["12 34x", "12%2034x"],
    ["p&+/w", "p&+/w"],
    ["!#$&'()*+,-./:;=?@_~", "!#$&'()*+,-./:;=?@_~"],
    ["100%", "100%25"],
    ["Jörg", "J%C3%B6rg"],
    ['"<>\\', "%22%3C%3E%5C"],
  ];
  for (const [text, encoded] of cases) {
    assert.equal(zz_encode_header(text), encoded, text);
    assert.equal(decodeURIComponent(encoded), text, text);
  }
});

test("export buttons keep the list path's segments and refuse other paths", () => {
  assert.equal(zz_export_path("/list/s:*:%20p:x:/est", "", "csvlist"), "/csvlist/s:*:%20p:x:/est");
  assert.equal(
    zz_export_path("/desk/list/all/s!lt", "/desk", "jsonlistfull"),
    "/desk/jsonlistfull/all/s!lt",
  );
  assert.equal(zz_export_path("/list/all/s!lt", "/desk", "jsonlist"), null);
  assert.equal(zz_export_path("/calendar/a/b/c", "", "csvlist"), null);
});
