// The rules behind the ticket and listing views, and the password checks.
import assert from "node:assert/strict";
import { test } from "node:test";

import { logic } from "./logic.mjs";

const L = logic;

test("the status row lists every status with the current one disabled", () => {
  const row = L.zz_status_buttons("Waiting");
  assert.deepEqual(
    row.map((i) => (i.kind === "status" ? i.status + (i.disabled ? "*" : "") : i.kind)),
    [
      "New",
      "Open",
      "Waiting*",
      "Deferred",
      "Done",
      "Cancelled",
      "Abandoned",
      "other_ticket",
      "help",
      "Duplicate",
      "Merged",
    ],
  );
  assert.equal(L.zz_status_buttons("Merged").filter((i) => i.disabled).length, 1);
  assert.equal(L.zz_status_buttons("Unknown").filter((i) => i.disabled).length, 0);
});

test("colour rules match ignoring letter case and a later match overrides", () => {
  const tags = [
    { tag: "urgent", fg: "white", bg: "red" },
    { tag: "other", fg: "blue" },
    { tag: "URGENT", bg: "black" },
  ];
  assert.deepEqual(L.zz_tag_colours("Urgent", tags), { fg: "white", bg: "black" });
  assert.deepEqual(L.zz_tag_colours("none", tags), {});
  assert.deepEqual(L.zz_tag_colours("x", undefined), {});
  assert.deepEqual(L.zz_key_colours("owner", [{ key: "Owner", fg: "green" }]), { fg: "green" });
  const values = [
    { key: "Risk", value: "HIGH", fg: "red" },
    { key: "risk", value: "low", fg: "grey" },
  ];
  assert.deepEqual(L.zz_value_colours("RISK", "high", values), { fg: "red" });
  assert.deepEqual(L.zz_value_colours("Risk", "medium", values), {});
});

test("relation data gives the partner's status, title and position, or n/k", () => {
  const data = [
    { number: "0003", status: "Open", title: "Three" },
    { number: "0007", status: "Done", title: "Seven" },
  ];
  assert.deepEqual(L.zz_relation_info("0007", data), { index: 1, status: "Done", title: "Seven" });
  assert.deepEqual(L.zz_relation_info("0009", data), { index: 0, status: "n/k", title: "n/k" });
  assert.deepEqual(L.zz_relation_info("0003", undefined), {
    index: 0,
    status: "n/k",
    title: "n/k",
  });
  assert.deepEqual(["2", undefined, "x", "0", " 10 "].map(L.zz_trd_order), [2, 9999, 9999, 0, 10]);
  assert.ok(L.zz_is_relation_key("Merged"));
  assert.ok(!L.zz_is_relation_key("merged"));
});

test("a property is a hyperlink only for an exact rule, with the first case-blind rule's target", () => {
  const rules = [
    { key: "WWW", value: "example", href: "https://a.example/" },
    { key: "www", value: "example", href: "https://b.example/" },
    { key: "Bug", value: "12" },
  ];
  assert.equal(L.zz_hyperlink("www", "example", rules), "https://a.example/");
  assert.equal(L.zz_hyperlink("Www", "example", rules), null);
  assert.equal(L.zz_hyperlink("WWW", "Example", rules), null);
  assert.equal(L.zz_hyperlink("Bug", "12", rules), "ERROR");
  assert.equal(L.zz_hyperlink("Bug", "12", undefined), null);
});

test("history texts for added entries and attachments set their word and number apart", () => {
  assert.deepEqual(L.zz_what_parts("Add entry number 3"), [
    { text: "Add " },
    { text: "entry", cls: "entryMsg" },
    { text: " " },
    { text: "3", cls: "entryNum" },
  ]);
  assert.deepEqual(L.zz_what_parts("Add attachment number 12 (a.txt)")[3], {
    text: "12 (a.txt)",
    cls: "attachmentNum",
  });
  assert.deepEqual(L.zz_what_parts("Set title"), [{ text: "Set title" }]);
});

test("expand and reduce labels and row visibility", () => {
  assert.equal(L.zz_boring_label(true, 3), "\u25bd 3");
  assert.equal(L.zz_boring_label(true, 0), "\u25bd");
  assert.equal(L.zz_boring_label(false, 3), "\u25b3");
  assert.equal(L.zz_merged_label(false, 2), "\u25bd 2");
  assert.equal(L.zz_merged_label(true, 2), "\u25b3");
  // boring, merged, boring hidden, merged shown -> shown
  const cases = [
    [false, false, true, false, true],
    [true, false, true, true, false],
    [true, false, false, true, true],
    [false, true, true, false, false],
    [true, true, false, true, true],
    [true, true, false, false, false],
    [true, true, true, true, false],
  ];
  for (const [boring, merged, hidden, shown, expected] of cases) {
    assert.equal(
      L.zz_row_shown(boring, merged, hidden, shown),
      expected,
      JSON.stringify([boring, merged, hidden, shown]),
    );
  }
});

test("polls tell a change by history lengths or by the selection token", () => {
  assert.equal(L.zz_history_changed(5, [], 5, []), false);
  assert.equal(L.zz_history_changed(5, [], 6, []), true);
  assert.equal(L.zz_history_changed(5, [3, 5], 5, [3, 5]), false);
  assert.equal(L.zz_history_changed(5, [3, 5], 5, [3, 6]), true);
  assert.equal(L.zz_history_changed(5, [3], 5, [3, 1]), true);
  assert.equal(L.zz_history_changed(5, [3], 5, undefined), false);
  assert.equal(L.zz_token_changed(":0001:3:", ":0001:3:"), false);
  assert.equal(L.zz_token_changed(":0001:3:", ":0001:4:"), true);
  assert.equal(L.zz_token_changed(":", undefined), true);
});

test("a new password is checked on the client before any call", () => {
  const cases = [
    ["old", "short", "short", "Choose a better password"],
    ["old", "abcdef", "abcdeg", "New passwords don't match"],
    [
      "abcdef",
      "abcdef",
      "abcdef",
      "You actually have to use different passwords when changing passwords\u2026",
    ],
    ["old", "abcdef", "abcdef", null],
    ["old", "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", null],
  ];
  for (const [current, fresh, check, problem] of cases) {
    assert.equal(L.zz_password_problem(current, fresh, check), problem, fresh);
  }
  assert.equal(L.zz_password_changed('{"result": "changepw", "changepw": true, "msgs": []}'), true);
  for (const body of [
    '{"result": "changepw", "changepw": false}',
    '{"result": "changepw"}',
    '{"changepw": "true"}',
    "oops",
    "true",
  ]) {
    assert.equal(L.zz_password_changed(body), false, body);
  }
});
