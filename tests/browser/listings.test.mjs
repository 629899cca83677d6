// The list, calendar and activity pages in chromium against twdesk. The
// first tests give the pages fixed answers (the API route intercepted); the
// last use twdesk's own API on a silo made with the command line.
import assert from "node:assert/strict";
import { test } from "node:test";

import { desk_with_browser, watched_page, local_date } from "./support/desk.mjs";

const desk = desk_with_browser({
  config: {
    vrules_pk_required: [{ selector: "*", key: "Owner" }],
    srules_t_colour: [{ tag: "garden", fg: "green" }],
  },
  fill: fill_silo,
});

// The fixture's tickets, made before twdesk starts.
async function fill_silo(desk) {
  const t = (...args) => desk.run("tidewell", ...args);
  await t("newticket", "Paint the fence", "task", "Two coats.");
  await t("newticket", "Buy paint", "task", "White.");
  await t("newticket", "Mow the lawn", "task", "Weekly.");
  await t("addtag", "0001", "garden");
  await t("addproperty", "0001", "Owner", "alice");
  await t("addproperty", "0001", "Scheduled", local_date(0));
  await t("addproperty", "0001", "Deadline", local_date(-1));
  await t("addproperty", "0002", "Review", local_date(1));
  await t("addentry", "0001", "First coat done.");
}

const history = (who, short) => ({
  "timestamp-iso8601": "2024-03-01T09:00:00",
  "timestamp-locale": "",
  "timestamp-short": short,
  number: "0001",
  change: "created",
  who,
  what: "Created",
  num2: 0,
});

function ticket(number, status, title, extra = {}) {
  return {
    number,
    title,
    summary: "",
    status,
    tags: [],
    entries: [],
    properties: [],
    attachments: [],
    ...extra,
  };
}

const k_list = {
  result: "list",
  selected: [
    {
      t: ticket("0001", "Open", "Paint <i>the</i> fence", {
        tags: ["garden"],
        properties: [
          { key: "Owner", value: "alice" },
          { key: "Relates_To", value: "0002" },
        ],
      }),
      h_first: history("alice", "01 Mar"),
      h_last: history("bob", "05 Mar"),
      e_count: 2,
      a_count: 0,
      h_count: 6,
      validation: ["Owner missing"],
    },
    {
      t: ticket("0002", "New", "Buy paint"),
      h_first: history("alice", "02 Mar"),
      h_last: history("alice", "02 Mar"),
      e_count: 1,
      a_count: 0,
      h_count: 1,
      validation: [],
    },
  ],
  selected_token: ":0001:6:0002:1:",
  invalid_count: 2,
  ticket_relation_data: [{ number: "0002", status: "New", title: "Buy paint" }],
  srules_t_colour: [{ tag: "GARDEN", fg: "green" }],
  srules_pk_colour: [],
  srules_pkv_colour: [],
  msgs: [],
};

// A page on Path whose API answers come from Answer(path) (undefined: the
// real server; {fulfil}: that answer as it stands); Prefix, when given, is
// put into the page as its root prefix.
async function fixture_page(context, path, answer, prefix = "") {
  const w = await watched_page(context);
  w.asked = [];
  await w.page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    const api = url.pathname.indexOf("/api/");
    if (api >= 0) {
      w.asked.push(url.pathname);
      const body = answer(url.pathname.substring(api + 4));
      if (body?.fulfil !== undefined) return route.fulfill(body.fulfil);
      if (body !== undefined) {
        return route.fulfill({ contentType: "application/json", body: JSON.stringify(body) });
      }
    }
    if (/\/(csvlist|jsonlist|jsonlistfull)\//.test(url.pathname)) {
      // An export: no content, so the page stays.
      return route.fulfill({ status: 204 });
    }
    if (prefix !== "" && url.pathname.startsWith(prefix + "/")) {
      // The page under the prefix is twdesk's own page with the prefix set.
      const real = await route.fetch({ url: desk.url(url.pathname.substring(prefix.length)) });
      const html = (await real.text()).replace('data-twroot=""', 'data-twroot="' + prefix + '"');
      return route.fulfill({ response: real, body: html });
    }
    return route.continue();
  });
  await w.page.goto(desk.url(prefix + path));
  await w.page.waitForFunction(
    () => !document.getElementById("messages")?.textContent?.startsWith("Waiting"),
  );
  return w;
}

test("the list page shows each ticket's heading, validation, tags, properties, dates and counts", async () => {
  const context = await desk.admitted_context();
  // The page's filter, "s:*: t:a/b:", reaches the API escaped again.
  const w = await fixture_page(context, "/list/s:*:%20t:a%5Csb:/n", (p) =>
    p.startsWith("/list/") ? k_list : undefined,
  );
  const { page } = w;
  assert.equal(await page.getAttribute("#ss_container", "data-filter"), "s:*: t:a/b:");
  assert.deepEqual(w.asked, ["/api/list/s:*:%20t:a%5Csb:/n"]);
  assert.equal(await page.textContent("#validation"), "2 ticket(s) have validation errors");
  const rows = await page.$$eval("#ss_listing > div", (divs) =>
    divs.map((d) => Array.from(d.children).map((c) => c.className + "=" + c.textContent)),
  );
  assert.deepEqual(rows, [
    [
      "=\u{1f4cb}0001OpenPaint <i>the</i> fence",
      "validation=Owner missing",
      "tp tags=garden",
      "tp pn=Owner\u{1f4cb}alice",
      "tp pr=Relates_To\u{1f4cb}0002NewBuy paint",
      "tp pa=Opened 01 Marlast update 05 Mar by bob",
      "tp pc=Attachments 0entries 2",
    ],
    ["=\u{1f4cb}0002NewBuy paint", "tp pa=Opened 02 Marlast update 02 Mar by alice"],
  ]);
  const heading = page.locator("#ss_listing > div").first().locator("a.numTitle");
  assert.equal(await heading.getAttribute("href"), "/ticket/0001");
  assert.deepEqual(await heading.locator("span").evaluateAll((s) => s.map((x) => x.className)), [
    "ticketNumber",
    "status Open",
    "ticketTitle",
  ]);
  assert.equal(
    await page.locator(".tags span span").evaluate((s) => getComputedStyle(s).color),
    "rgb(0, 128, 0)",
  );
  assert.equal(await page.locator("#ss_listing .property_edit").count(), 0);
  for (const id of ["#ss_csv_listing", "#ss_json_listing", "#ss_fulljson_listing"]) {
    assert.equal(await page.$eval(id, (b) => b.disabled), false);
  }
  w.assert_clean();
  await context.close();
});

test("an empty list says so and disables its exports; behind a root prefix the exports keep the list's segments", async () => {
  const context = await desk.admitted_context();
  const empty = { ...k_list, selected: [], selected_token: ":", invalid_count: 0 };
  let w = await fixture_page(context, "/list/none/n", () => empty);
  assert.equal(await w.page.textContent("#ss_listing"), "No results to return");
  assert.equal(await w.page.textContent("#validation"), "");
  for (const id of ["#ss_csv_listing", "#ss_json_listing", "#ss_fulljson_listing"]) {
    assert.equal(await w.page.$eval(id, (b) => b.disabled), true);
  }
  w.assert_clean();
  await w.page.close();

  w = await fixture_page(context, "/list/s:*:%20p:x:/est", () => k_list, "/desk");
  assert.deepEqual(w.asked, ["/desk/api/list/s:*:%20p:x:/est"]);
  assert.equal(await w.page.getAttribute("#ss_listing a.numTitle", "href"), "/desk/ticket/0001");
  for (const [id, route] of [
    ["#ss_csv_listing", "/desk/csvlist/"],
    ["#ss_json_listing", "/desk/jsonlist/"],
    ["#ss_fulljson_listing", "/desk/jsonlistfull/"],
  ]) {
    const asked = w.page.waitForRequest((r) => r.url().includes(route));
    await w.page.click(id);
    assert.equal(new URL((await asked).url()).pathname, route + "s:*:%20p:x:/est");
  }
  w.assert_clean();
  await context.close();
});

// The server's answer when it has no room for a long list now.
const k_busy = {
  fulfil: {
    status: 503,
    headers: { "Retry-After": "1", "Cache-Control": "no-store" },
    contentType: "application/json",
    body: JSON.stringify({
      result: "error",
      msgs: [
        {
          mtype: "WARN",
          text: "The server is busy sending long lists: try again in a few seconds (WRN624)",
        },
      ],
    }),
  },
};

test("a list refused for room is asked for again after Retry-After; refused each time, the page says the server is busy", async () => {
  const context = await desk.admitted_context();
  let refusals = 2;
  let w = await fixture_page(context, "/list/all/n", (p) =>
    p.startsWith("/list/") ? (refusals-- > 0 ? k_busy : k_list) : undefined,
  );
  await w.page.waitForFunction(() => document.querySelectorAll("#ss_listing > div").length === 2);
  assert.equal(w.asked.length, 3);
  assert.equal(await w.page.isVisible("#fault"), false);
  w.assert_clean();
  await w.page.close();

  const started = Date.now();
  w = await fixture_page(context, "/list/all/n", (p) => (p.startsWith("/list/") ? k_busy : undefined));
  await w.page.waitForFunction(() =>
    document.getElementById("messages")?.textContent?.includes("(WRN624)"),
  );
  assert.equal(w.asked.length, 4);
  assert.ok(Date.now() - started >= 3000);
  assert.equal(await w.page.isVisible("#fault"), false);
  assert.equal(await w.page.textContent("#ss_listing"), "");
  w.assert_clean();
  await context.close();
});

test("the list page polls its token every 30 s and lights the reload button while it differs", async () => {
  const context = await desk.admitted_context();
  await context.clock.install({ time: Date.now() });
  let token = k_list.selected_token;
  const w = await fixture_page(context, "/list/all/n", (p) =>
    p.startsWith("/slt/") ? { result: "slt", selected_token: token, msgs: [] } : k_list,
  );
  const { page } = w;
  const poll = async (ms) => {
    const answered = page.waitForResponse((r) => r.url().includes("/api/slt/all/n"));
    await page.clock.runFor(ms);
    await answered;
  };
  const lit = () => page.$eval("#ss_reload", (b) => b.classList.contains("reloadNeeded"));
  await poll(30_000);
  assert.equal(await lit(), false);
  token = ":0001:7:0002:1:";
  await poll(30_000);
  await page.waitForFunction(() =>
    document.getElementById("ss_reload")?.classList.contains("reloadNeeded"),
  );
  token = k_list.selected_token;
  await poll(30_000);
  await page.waitForFunction(
    () => !document.getElementById("ss_reload")?.classList.contains("reloadNeeded"),
  );
  w.assert_clean();
  await context.close();
});

test("the calendar page marks past, present and future days and shows which date placed each ticket", async () => {
  const ymd = (days) => local_date(days).replaceAll("-", "");
  const answer = {
    result: "calendar",
    dated_tickets: [
      {
        date: "yesterday",
        ymd_date: ymd(-1),
        selected: [{ t: ticket("0001", "Open", "Paint"), d_column: "DEADLINE" }],
      },
      {
        date: "today",
        ymd_date: ymd(0),
        selected: [{ t: ticket("0001", "Open", "Paint"), d_column: "Scheduled" }],
      },
      { date: "tomorrow", ymd_date: ymd(1), selected: [] },
    ],
    selected_token: ":0001:3:0001:3:",
    invalid_count: 0,
    from_time: "2024-03-01",
    to_time: "2024-03-31",
    msgs: [],
  };
  const context = await desk.admitted_context();
  const w = await fixture_page(context, "/calendar/%5Cf/%5Cp1w/all", () => answer);
  const { page } = w;
  assert.equal(await page.getAttribute("#ssc_container", "data-dfrom"), ".");
  assert.deepEqual(w.asked, ["/api/calendar/%5Cf/%5Cp1w/all"]);
  assert.equal(await page.textContent("#ss_df"), " (2024-03-01)");
  assert.equal(await page.textContent("#ss_dt"), " (2024-03-31)");
  const days = await page.$$eval("#ss_listing > div", (divs) =>
    divs.map((d) => [
      d.children[0].className,
      d.children[0].textContent,
      ...Array.from(d.children)
        .slice(1)
        .map((c) => c.className + "=" + c.textContent),
    ]),
  );
  assert.deepEqual(days, [
    ["date date_past", "yesterday", "cl_DEADLINE=DEADLINE\u{1f4cb}0001OpenPaint"],
    ["date date_today", "today", "cl_Scheduled=Scheduled\u{1f4cb}0001OpenPaint"],
    ["date date_future", "tomorrow"],
  ]);
  w.assert_clean();
  await context.close();
});

test("the activity page lists each ticket's history rows in answer order and polls every 120 s", async () => {
  const item = (change, what, num2, iso) => ({
    ...history("alice", "01 Mar"),
    change,
    what,
    num2,
    "timestamp-iso8601": iso,
  });
  const answer = {
    result: "activity",
    selected: [
      {
        t: ticket("0001", "Open", "Paint", {
          entries: [{ text: "Coat one", who: "bob", hidden: false }],
        }),
        h_full: [
          item("add_entry", "Add entry number 1", 1, "2024-03-02T00:00:00"),
          item("title_change", "Title", 0, "2024-03-01T00:00:00"),
        ],
      },
      {
        t: ticket("0002", "New", "Buy", {
          attachments: [{ original_filename: "r.pdf", who: "bob", comment: "", hidden: false }],
        }),
        h_full: [item("add_attachment", "Add attachment number 1", 1, "2024-03-03T00:00:00")],
      },
    ],
    selected_token: ":0001:2:0002:1:",
    invalid_count: 0,
    from_time: "2024-03-01",
    to_time: "2024-03-08",
    msgs: [],
  };
  const context = await desk.admitted_context();
  await context.clock.install({ time: Date.now() });
  const w = await fixture_page(context, "/activity/2024-03-01/%5Cp1w/bob/all", (p) => {
    if (p.startsWith("/gai/")) {
      return {
        result: "gai",
        attachmentmeta: "PDF",
        attachmentcontent: "",
        attachmentdate: "2020-01-01T00:00:00",
      };
    }
    return p.startsWith("/sat/")
      ? { result: "sat", selected_token: ":changed:", msgs: [] }
      : answer;
  });
  const { page } = w;
  assert.equal(await page.getAttribute("#ssa_container", "data-dto"), "+1w");
  assert.deepEqual(w.asked.slice(0, 1), ["/api/activity/2024-03-01/%5Cp1w/bob/all"]);
  await page.waitForFunction(() => document.querySelector(".attmetadata") !== null);
  const children = await page.$$eval("#ss_listing > div", (divs) =>
    divs.map((d) => d.id || d.querySelector("a")?.textContent),
  );
  // The preview's earlier date does not move rows on this page.
  assert.deepEqual(children, [
    "0001OpenPaint",
    "ohr-0001-0",
    "ohr-0001-1",
    "0002NewBuy",
    "ohr-0002-0",
  ]);
  assert.equal(
    await page.$$eval("#ss_listing .entry_remove, #ss_listing .attachment_remove", (b) => b.length),
    0,
  );
  assert.equal(await page.textContent("#ohr-0001-0 .entrytext"), "Coat one");

  await page.clock.runFor(119_000);
  assert.equal(w.asked.filter((p) => p.includes("/sat/")).length, 0);
  const polled = page.waitForResponse((r) => r.url().includes("/api/sat/"));
  await page.clock.runFor(1_500);
  await polled;
  await page.waitForFunction(() =>
    document.getElementById("ssa_reload")?.classList.contains("reloadNeeded"),
  );
  w.assert_clean();
  await context.close();
});

async function real_page(context, path) {
  const w = await watched_page(context);
  await w.page.goto(desk.url(path));
  await w.page.waitForFunction(
    () =>
      !/^(Waiting|Loading|Not loading)/.test(
        document.getElementById("messages")?.textContent ?? "",
      ),
  );
  return w;
}

test("against twdesk's API: the list page's rows and counts, and exports of the same selection", async () => {
  const context = await desk.admitted_context({ acceptDownloads: true });
  const w = await real_page(context, "/list/*/n");
  const { page } = w;
  const numbers = await page.$$eval("#ss_listing .ticketNumber", (s) =>
    s.map((x) => x.textContent),
  );
  assert.deepEqual(numbers, ["0001", "0002", "0003"]);
  // 0002 and 0003 lack an Owner.
  assert.equal(await page.textContent("#validation"), "2 ticket(s) have validation errors");
  const first = page.locator("#ss_listing > div").nth(0);
  assert.equal(await first.locator(".validation").count(), 0);
  assert.equal(await first.locator(".tags").textContent(), "garden");
  assert.equal(await first.locator(".pc").textContent(), "Attachments 0entries 2");
  const second = page.locator("#ss_listing > div").nth(1);
  assert.equal(await second.locator(".validation").count(), 1);
  assert.equal(await second.locator(".pc").count(), 0);

  for (const [id, name, check] of [
    // Fields may run over several lines; a record starts with its number.
    [
      "#ss_csv_listing",
      "tickets.csv",
      (text) => text.match(/^"\d{4}",/gm).map((f) => f.slice(0, -1)),
    ],
    [
      "#ss_json_listing",
      "tickets.json",
      (text) => JSON.parse(text).map((x) => '"' + x.number + '"'),
    ],
  ]) {
    const download = page.waitForEvent("download");
    await page.click(id);
    const file = await download;
    assert.equal(file.suggestedFilename(), name);
    const text = await (
      await file.createReadStream()
    )
      .toArray()
      .then((c) => Buffer.concat(c).toString("utf8"));
    assert.deepEqual(check(text), ['"0001"', '"0002"', '"0003"'], name);
  }
  w.assert_clean();
  await context.close();
});

test("against twdesk's API: the calendar and activity pages", async () => {
  const context = await desk.admitted_context();
  let w = await real_page(context, "/calendar/-3d/+3d/*");
  const days = await w.page.$$eval("#ss_listing > div", (divs) =>
    divs.map((d) => [
      d.children[0].className,
      ...Array.from(d.querySelectorAll(".dcolumn, .ticketNumber")).map((s) => s.textContent),
    ]),
  );
  assert.deepEqual(days, [
    ["date date_past", "DEADLINE", "0001"],
    ["date date_today", "Scheduled", "0001"],
    ["date date_future", "Review", "0002"],
  ]);
  assert.match(await w.page.textContent("#ss_df"), /^ \(\d{4}-\d\d-\d\d\)$/);
  w.assert_clean();
  await w.page.close();

  w = await real_page(context, "/activity/%5Cf/%5Cp1d/tester/s:*:%20n=0001:");
  const listing = await w.page.$$eval("#ss_listing > div", (divs) =>
    divs.map((d) => d.id || d.querySelector(".ticketNumber")?.textContent),
  );
  assert.equal(listing[0], "0001");
  assert.ok(
    listing.length > 2 && listing.slice(1).every((id) => id.startsWith("ohr-0001-")),
    JSON.stringify(listing),
  );
  assert.ok((await w.page.textContent("#ss_listing")).includes("First coat done."));
  w.assert_clean();
  await context.close();
});
