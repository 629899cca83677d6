// Date marks, deadline warnings and calendar day classes. Now is fixed; the
// dates are local, as the client's are.
import assert from "node:assert/strict";
import { test } from "node:test";

import { logic } from "./logic.mjs";

const { zz_parse_iso, zz_date_mark, zz_deadline_warning, zz_ymd, zz_day_class, Bad_Date } = logic;

const now = new Date(2024, 2, 15, 14, 30); // 15 March 2024, 14:30 local

test("ISO 8601 dates and date-times read as local time unless they carry a zone", () => {
  const cases = [
    ["2024-03-15", new Date(2024, 2, 15)],
    ["20240315", new Date(2024, 2, 15)],
    ["2024-03-15T09:05", new Date(2024, 2, 15, 9, 5)],
    ["2024-03-15 09:05:07", new Date(2024, 2, 15, 9, 5, 7)],
    ["2024-03-15T09:05:07.250", new Date(2024, 2, 15, 9, 5, 7, 250)],
    ["2024-02-29", new Date(2024, 1, 29)],
    ["2024-03-15T09:05Z", new Date(Date.UTC(2024, 2, 15, 9, 5))],
    ["2024-03-15T09:05+02:00", new Date(Date.UTC(2024, 2, 15, 7, 5))],
  ];
  for (const [text, moment] of cases)
    assert.equal(zz_parse_iso(text).getTime(), moment.getTime(), text);
  for (const text of [
    "",
    "soon",
    "2024-3-15",
    "2023-02-29",
    "2024-13-01",
    "2024-03-15T25:00",
    "2024-03-15Z",
    " 2024-03-15",
  ]) {
    assert.throws(() => zz_parse_iso(text), Bad_Date, text);
  }
});

test("a date on today's calendar day is Today, an earlier one Overdue, a later one unmarked", () => {
  const cases = [
    ["2024-03-15", "Today"],
    ["2024-03-15T23:59", "Today"],
    ["2024-03-14", "Overdue"],
    ["2024-03-15T14:29", "Today"],
    ["2024-03-16", null],
    ["2025-01-01", null],
  ];
  for (const [value, mark] of cases) assert.equal(zz_date_mark(value, now), mark, value);
  assert.throws(() => zz_date_mark("next week", now), Bad_Date);
});

test("a deadline warning of N days shows from N days before the deadline", () => {
  const cases = [
    ["2", "2024-03-20", false], // five days ahead
    ["2", "2024-03-17", true], // two days ahead
    ["2", "2024-03-18", false], // three days ahead
    ["0", "2024-03-15", true],
    ["0", "2024-03-16", false],
    ["5", "2024-03-10", true], // already past
  ];
  for (const [warning, deadline, shown] of cases) {
    assert.equal(zz_deadline_warning(warning, deadline, now), shown, warning + " " + deadline);
  }
  assert.throws(() => zz_deadline_warning("two", "2024-03-20", now), Bad_Date);
  assert.throws(() => zz_deadline_warning("2.5", "2024-03-20", now), Bad_Date);
  assert.throws(() => zz_deadline_warning("2", "March", now), Bad_Date);
});

test("calendar days are past, today or future by their eight digits", () => {
  assert.equal(zz_ymd(now), "20240315");
  assert.equal(zz_ymd(new Date(987, 0, 5)), "09870105");
  assert.equal(zz_day_class("20240315", "20240315"), "date_today");
  assert.equal(zz_day_class("20240314", "20240315"), "date_past");
  assert.equal(zz_day_class("20240316", "20240315"), "date_future");
  assert.equal(zz_day_class("20231231", "20240101"), "date_past");
});
