// The search form's key, sort order and user, and the page addresses of the
// search buttons and the silo's predefined searches.
import assert from "node:assert/strict";
import { test } from "node:test";

import { logic } from "./logic.mjs";

const L = logic;

const blank = { value: "", match: ":" };
function choices(extra) {
  return {
    status: "all",
    any: blank,
    number: blank,
    title: blank,
    tag: blank,
    propkey: blank,
    propval: blank,
    ...extra,
  };
}

test("the search key joins the chosen parts in the form's order, or is all", () => {
  const cases = [
    [{}, "all"],
    [{ status: "*", title: { value: "disk", match: ":" } }, "s:*: t:disk:"],
    [{ propkey: { value: "Deadline", match: "=" } }, "p=Deadline:"],
    [
      { propkey: { value: "Dead", match: ":" }, propval: { value: "2024", match: "^" } },
      "p:Dead:^2024:",
    ],
    // A value without a key still makes the property part.
    [{ propval: { value: "x", match: "=" } }, "p::=x:"],
    // Values are trimmed; the order is status, any, number, title, tag,
    // property whatever the order of typing.
    [
      {
        status: "no",
        tag: { value: " red ", match: "^" },
        any: { value: "a b", match: "=" },
        number: { value: "0042", match: ":" },
      },
      "s:no: a=a b: n:0042: g^red:",
    ],
    // A search key may hold a slash; it stays as typed here.
    [{ title: { value: "a/b", match: ":" } }, "t:a/b:"],
  ];
  for (const [extra, key] of cases) assert.equal(L.zz_search_key(choices(extra)), key, key);
});

test("sort order, activity user and the date check", () => {
  assert.equal(L.zz_sort_order("s", false), "s");
  assert.equal(L.zz_sort_order("l", true), "!l");
  assert.equal(L.zz_activity_user(""), "any");
  assert.equal(L.zz_activity_user("alice"), "alice");
  assert.equal(L.zz_dates_given("2024-01-01", "2024-01-31"), true);
  assert.equal(L.zz_dates_given("2024-01-01", ""), false);
  assert.equal(L.zz_dates_given("", "2024-01-31"), false);
});

test("search pages and predefined searches go to escaped segments under the root prefix", () => {
  assert.equal(L.zz_list_path("", "s:*: t:a/b:", "!s"), "/list/s:*:%20t:a%5Csb:/!s");
  assert.equal(
    L.zz_calendar_path("/desk", "2024-01-01", "x", "all"),
    "/desk/calendar/2024-01-01/x/all",
  );
  assert.equal(
    L.zz_activity_path("", "2024-01-01", "2024-01-31", "any", "all"),
    "/activity/2024-01-01/2024-01-31/any/all",
  );
  const search = {
    description: "d",
    selector: "s:*: t:x.y:",
    sort: "s!lt",
    date1: "-7",
    date2: "0",
    username: "bob smith",
  };
  const cases = [
    ["search", "/p/list/s:*:%20t:x%5Cfy:/s!lt"],
    ["calendar", "/p/calendar/-7/0/s:*:%20t:x%5Cfy:"],
    ["activity", "/p/activity/-7/0/bob%20smith/s:*:%20t:x%5Cfy:"],
    ["other", "/p/list/s:*:%20t:x%5Cfy:"],
  ];
  for (const [stype, path] of cases) {
    assert.equal(L.zz_silo_search_path("/p", { ...search, stype }), path, stype);
  }
  assert.equal(L.zz_silo_search_path("", { stype: "search" }), "/list//");
});
