// The ticket page's editing rules: commit buttons, unsaved property values,
// the status request and whether an update's answer shows the change made.
import assert from "node:assert/strict";
import { test } from "node:test";

import { logic } from "./logic.mjs";

const L = logic;

test("a field's commit button is disabled when it holds nothing to commit", () => {
  const cases = [
    // field, value, reference, second, disabled
    ["title", "", "Old", "", true],
    ["title", "   ", "Old", "", true],
    ["title", " Old ", "Old", "", true],
    ["title", "New", "Old", "", false],
    ["summary", "", "Old", "", false],
    ["summary", "Old  ", "Old", "", true],
    ["summary", "", "", "", true],
    ["tag", " ", "", "", true],
    ["tag", "red", "", "", false],
    ["entry", "\n\t", "", "", true],
    ["entry", "Done.", "", "", false],
    ["property", " ", "", " ", true],
    ["property", "", "", "2024", false],
    ["property", "Owner", "", "", false],
    ["existing", "alice ", "alice", "", true],
    ["existing", "bob", "alice", "", false],
  ];
  for (const [field, value, reference, second, disabled] of cases) {
    assert.equal(
      L.zz_commit_disabled(field, value, reference, second),
      disabled,
      field + " " + JSON.stringify(value),
    );
  }
});

test("an existing property's input is unsaved unless unchanged, or empty with suggestions", () => {
  assert.equal(L.zz_property_unsaved("alice", "alice", 0), false);
  assert.equal(L.zz_property_unsaved("", "alice", 2), false);
  assert.equal(L.zz_property_unsaved("", "alice", 0), true);
  assert.equal(L.zz_property_unsaved("bob", "alice", 2), true);
  assert.equal(L.zz_property_unsaved("alice ", "alice", 0), true);
});

test("status requests carry the other ticket only for Merged and Duplicate", () => {
  const body = (status) =>
    JSON.parse(L.zz_write_request(L.zz_status_request("0001", status, "0002")));
  assert.equal(body("Merged").other_ticket, "0002");
  assert.equal(body("Duplicate").other_ticket, "0002");
  assert.equal(body("Done").other_ticket, null);
  assert.deepEqual(
    [body("Abandoned").operation, body("Abandoned").number, body("Abandoned").status],
    ["setstatus", "0001", "Abandoned"],
  );
});

test("an update's answer shows the change made by the entries for an entry, else by the history", () => {
  const before = { history: 5, entries: 2 };
  const cases = [
    ["addentry", { history: 6, entries: 3 }, true],
    ["addentry", { history: 6, entries: 2 }, false],
    ["addentry", { history: 5, entries: 2 }, false],
    ["addtag", { history: 6, entries: 2 }, true],
    ["addtag", { history: 5, entries: 2 }, false],
    ["settitle", { history: 7, entries: 2 }, true],
  ];
  for (const [operation, after, made] of cases) {
    assert.equal(
      L.zz_change_made(operation, before, after),
      made,
      operation + JSON.stringify(after),
    );
  }
});
