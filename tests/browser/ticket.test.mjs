// The ticket page in chromium against twdesk. The first tests give the page
// a fixed ticket answer (the API route intercepted) that holds what a
// fixture silo cannot easily produce: a deadline warning, a relation to an
// unknown ticket, removed and unknown history items, attachment previews
// with an earlier date. The last tests use twdesk's own API on a silo made
// with the command line.
import assert from "node:assert/strict";
import { test } from "node:test";

import { desk_with_browser, watched_page, local_date } from "./support/desk.mjs";

const desk = desk_with_browser({
  config: {
    srules_t_colour: [{ tag: "URGENT", fg: "white", bg: "rgb(200, 0, 0)" }],
    srules_pk_colour: [{ key: "owner", fg: "blue" }],
    srules_pkv_colour: [{ key: "Owner", value: "ALICE", bg: "yellow" }],
  },
  fill: fill_silo,
});

// The fixture's tickets, made before twdesk starts.
async function fill_silo(desk) {
  const t = (...args) => desk.run("tidewell", ...args);
  await t("newticket", "Paint the fence", "task", "Two coats.");
  await t("newticket", "Buy paint", "task", "White.");
  await t("newticket", "Old fence ticket", "task", "Same thing.");
  await t("addtag", "0001", "urgent");
  await t("addproperty", "0001", "Owner", "alice");
  await t("addproperty", "0001", "Deadline", local_date(-1));
  await t("addproperty", "0001", "Relates_To", "0002");
  await t("setstatus", "0002", "waiting");
  await t("addentry", "0001", "First coat done.");
  await t("addentry", "0003", "Fence is old.");
  await t("setstatus", "0003", "merged", "0001");
}

const iso = (day, hour) =>
  "2024-03-" + String(day).padStart(2, "0") + "T" + String(hour).padStart(2, "0") + ":00:00";
const item = (change, day, what, extra = {}) => ({
  "timestamp-iso8601": iso(day, 9),
  "timestamp-locale": "locale",
  "timestamp-short": "0" + day + " Mar 09:00",
  number: "0042",
  change,
  who: "alice",
  what,
  num2: 0,
  ...extra,
});

function ticket_answer() {
  return {
    result: "ticket",
    ticket: {
      number: "0042",
      title: "Paint <b>the</b> fence",
      summary: "Two coats.",
      status: "Open",
      tags: ["urgent", "garden"],
      entries: [
        { text: "First coat done.", who: "bob", hidden: false },
        { text: "secret", who: "bob", hidden: true },
      ],
      properties: [
        { key: "Deadline", value: local_date(-1) },
        { key: "Scheduled", value: local_date(0) },
        { key: "Review", value: "next week" },
        { key: "Deadline_Warning", value: "2" },
        { key: "Owner", value: "alice" },
        { key: "Relates_To", value: "0007" },
        { key: "Requires", value: "0099" },
        { key: "Cloned_From", value: "../sc/stop_twdesk?x" },
        { key: "Wiki", value: "page" },
      ],
      attachments: [
        {
          original_filename: "a.jpg",
          stored_basename: "a",
          who: "carol",
          comment: "before",
          hidden: false,
        },
        {
          original_filename: "b.jpg",
          stored_basename: "b",
          who: "carol",
          comment: "after",
          hidden: false,
        },
      ],
    },
    history: [
      item("created", 1, "Created ticket"),
      item("add_entry", 2, "Add entry number 1", { num2: 1 }),
      item("add_entry", 3, "Add entry number 2", { num2: 2 }),
      item("add_attachment", 4, "Add attachment number 1", { num2: 1 }),
      item("add_attachment", 5, "Add attachment number 2", { num2: 2 }),
      item("(ERR450)", 6, "gone"),
      item("mystery", 7, "unknown kind"),
    ],
    merged_ticket_nums: ["0043"],
    merged_tickets: [
      {
        number: "0043",
        title: "Old",
        summary: "",
        status: "Merged",
        tags: [],
        properties: [],
        attachments: [],
        entries: [{ text: "merged text", who: "dave", hidden: false }],
      },
    ],
    merged_history: [
      [
        item("created", 1, "Created ticket", { number: "0043" }),
        item("add_entry", 2, "Add entry number 1", { number: "0043", num2: 1 }),
      ],
    ],
    acl: "lrtueahx",
    ticket_relation_data: [
      { number: "0005", status: "Open", title: "Five" },
      { number: "0007", status: "Done", title: "Buy paint" },
    ],
    attachment_metadata: [],
    attachment_content: [],
    render_pkv_hyperlinks: [{ key: "Wiki", value: "page", href: "https://wiki.example/page" }],
    validation: ["Needs an owner"],
    srules_t_colour: [{ tag: "URGENT", fg: "white", bg: "rgb(200, 0, 0)" }],
    srules_pk_colour: [{ key: "owner", fg: "blue" }],
    srules_pkv_colour: [{ key: "Owner", value: "ALICE", bg: "yellow" }],
    irules_pkv_date: [],
    irules_pkv_org_date: ["Scheduled", "Deadline", "Review"],
    suggested_tags: ["urgent"],
    suggested_property_keys: ["Owner"],
    suggested_property_kv: [{ key: "Owner", value: "bob" }],
    msgs: [{ mtype: "    ", text: "Shown \u201c0042\u201d" }],
  };
}

// A page on the fixed ticket; Gai answers the previews (in the order asked)
// and Thl the polls.
const k_no_preview = {
  result: "gai",
  ticketnum: "0042",
  attachmentnum: 1,
  attachmentmeta: "",
  attachmentcontent: "",
  attachmentdate: "",
};

async function fixture_page(
  context,
  {
    gai = [k_no_preview, k_no_preview],
    thl = () => ({ result: "thl", history_length: 7, merged_history_length: [2] }),
  } = {},
) {
  const w = await watched_page(context);
  w.gai_asked = [];
  w.gai_answered = 0;
  await w.page.route("**/api/**", async (route) => {
    const path = new URL(route.request().url()).pathname;
    let body;
    if (path === "/api/ticket/0042") body = ticket_answer();
    else if (path.startsWith("/api/thl/")) body = thl();
    else if (path.startsWith("/api/gai/")) {
      // Each asks after the previous one was answered.
      w.gai_asked.push(path + " after " + w.gai_answered);
      const answer = gai[w.gai_asked.length - 1];
      await new Promise((r) => setTimeout(r, 100));
      w.gai_answered += 1;
      body = answer;
    } else body = { result: "error (ERR049)", msgs: [] };
    await route.fulfill({ contentType: "application/json", body: JSON.stringify(body) });
  });
  await w.page.goto(desk.url("/ticket/0042"));
  await w.page.waitForFunction(() => document.getElementById("working")?.style.display === "none");
  return w;
}

const shown = (page, selector) =>
  page.$eval(selector, (el) => getComputedStyle(el).display !== "none");

test("a ticket renders its heading, status buttons, tags and properties with colours, links and date marks", async () => {
  const context = await desk.admitted_context();
  const w = await fixture_page(context);
  const { page } = w;
  assert.equal(await page.title(), "(0042) Paint <b>the</b> fence");
  assert.equal(await page.textContent("#tt_h1"), "0042 \u2014 Paint <b>the</b> fence");
  assert.equal(await page.$$eval("#tt_container b", (b) => b.length), 0);
  assert.equal(await page.textContent("#tt_number"), "0042");
  assert.equal(await page.getAttribute("#tt_copy_number", "data-clipboard-text"), "0042");
  assert.equal(await page.getAttribute("#tt_status", "class"), "tt_status status Open");
  assert.equal(await page.inputValue("#tt_title_input"), "Paint <b>the</b> fence");
  assert.equal(await page.textContent("#tt_summary"), "Two coats.");
  assert.deepEqual(await page.$$eval("#validation > div", (d) => d.map((x) => x.textContent)), [
    "Needs an owner",
  ]);

  const buttons = await page.$$eval("#tt_status_buttons > *", (els) =>
    els.map((b) => b.tagName + ":" + (b.textContent || b.id) + (b.disabled ? "*" : "")),
  );
  assert.deepEqual(buttons, [
    "BUTTON:New",
    "BUTTON:Open*",
    "BUTTON:Waiting",
    "BUTTON:Deferred",
    "BUTTON:Done",
    "BUTTON:Cancelled",
    "BUTTON:Abandoned",
    "INPUT:tt_other_ticket_num",
    "BUTTON:\u2139",
    "BUTTON:Duplicate",
    "BUTTON:Merged",
  ]);
  await page.click("#tt_status_buttons .tt_help");
  assert.match(w.dialogs.at(-1), /^When marking a ticket as a duplicate or merged/);

  const tag = await page.$eval("#tt_tp .tags .tpi span", (s) => [
    s.textContent,
    getComputedStyle(s).color,
    getComputedStyle(s).backgroundColor,
  ]);
  assert.deepEqual(tag, ["urgent", "rgb(255, 255, 255)", "rgb(200, 0, 0)"]);

  const props = await page.$$eval("#tt_tp .pn > .tpi", (items) =>
    items.map((i) => {
      const [key, , value] = i.children;
      return {
        key: key.textContent,
        key_class: key.className,
        value: value.textContent,
        value_class: value.className,
        href: value.getAttribute("href"),
        colours: getComputedStyle(key).color + "/" + getComputedStyle(value).backgroundColor,
      };
    }),
  );
  const by_key = Object.fromEntries(props.map((p) => [p.key, p]));
  assert.equal(by_key.Deadline.key_class, "kx Deadline Overdue");
  assert.equal(by_key.Deadline.value_class, "Deadline Overdue");
  assert.equal(by_key.Scheduled.value_class, "Scheduled Today");
  assert.equal(by_key.Review.value_class, "");
  assert.equal(by_key.Deadline_Warning.value_class, "Deadline_Warning");
  assert.equal(by_key.Owner.colours, "rgb(0, 0, 255)/rgb(255, 255, 0)");
  assert.equal(by_key.Wiki.href, "https://wiki.example/page");
  assert.ok(
    w.console.includes(
      "FormatException thrown while considering highlighting Scheduled/Review/Deadline.  Ticket 0042.  (ERR146)",
    ),
  );

  // Relations: the unknown partners (n/k, index 0) sort before the known
  // one. A hand-edited value stays one segment of a ticket link, even in the
  // address the browser resolves.
  const relations = await page.$$eval("#tt_tp .pr > .tpi", (items) =>
    items.map((i) => [
      i.getAttribute("data-trdindex"),
      i.querySelector("a")?.getAttribute("href"),
      new URL(i.querySelector("a")?.href ?? "").pathname,
      i.querySelector("a")?.textContent,
      i.querySelector(".vx")?.className,
      i.querySelector(".vx")?.textContent,
      i.querySelector(".vx2")?.textContent,
    ]),
  );
  const hostile = "/ticket/..%2Fsc%2Fstop_twdesk%3Fx";
  assert.deepEqual(relations, [
    ["0", "/ticket/0099", "/ticket/0099", "0099", "vx status n/k", "n/k", "n/k"],
    ["0", hostile, hostile, "../sc/stop_twdesk?x", "vx status n/k", "n/k", "n/k"],
    ["1", "/ticket/0007", "/ticket/0007", "0007", "vx status Done", "Done", "Buy paint"],
  ]);
  assert.equal(
    await page.textContent("#tt_tp .pa"),
    "Opened 01 Mar 09:00last update 07 Mar 09:00 by alice",
  );

  // Editing controls: the edit button shows the value editor.
  const owner = page.locator("#tt_tp .pn > .tpi", { hasText: "Owner" });
  assert.equal(await owner.locator("input").inputValue(), "");
  assert.equal(await owner.locator("input").getAttribute("data-unchanged"), "alice");
  assert.equal(await owner.locator(".tpiChange").isVisible(), false);
  await owner.locator(".property_edit").click();
  assert.equal(await owner.locator(".tpiChange").isVisible(), true);
  assert.equal(await owner.locator(".property_edit").isVisible(), false);

  assert.deepEqual(await message_texts(page), [["    ", "Shown \u201c0042\u201d", ""]]);
  w.assert_clean();
  await context.close();
});

function message_texts(page) {
  return page.$$eval("#messages > div", (rows) =>
    rows.map((r) => [r.children[0]?.textContent, r.children[1]?.textContent, r.className]),
  );
}

test("history rows, the boring and merged toggles, and previews fetched one at a time that reorder the rows", async () => {
  const context = await desk.admitted_context();
  const w = await fixture_page(context, {
    gai: [
      {
        result: "gai",
        ticketnum: "0042",
        attachmentnum: 1,
        attachmentmeta: "JPEG 10x10",
        attachmentcontent: "",
        attachmentdate: "",
      },
      {
        result: "gai",
        ticketnum: "0042",
        attachmentnum: 2,
        attachmentmeta: "",
        attachmentcontent: "EXIF <x>",
        attachmentdate: "2024-02-20T08:00:00",
      },
    ],
  });
  const { page } = w;
  await page.waitForFunction(() => document.querySelectorAll(".attcontent").length === 1);
  assert.deepEqual(w.gai_asked, ["/api/gai/0042/1 after 0", "/api/gai/0042/2 after 1"]);
  assert.equal(await shown(page, "#attachCounter"), false);

  const rows = () =>
    page.$$eval("#tt_listing > div", (divs) =>
      divs.map((d) => [
        d.id,
        d.className,
        getComputedStyle(d).display === "none" ? "hidden" : "shown",
        d.textContent,
      ]),
    );
  // The attachment dated 20 February moved before everything else; the rows
  // of both tickets are in time order (equal times keep their order).
  assert.deepEqual(
    (await rows()).map((r) => r[0]),
    ["ohr-4", "ohr-0", "ohr-0-0", "ohr-1", "ohr-0-1", "ohr-2", "ohr-3", "ohr-6"],
  );
  const by_id = Object.fromEntries((await rows()).map((r) => [r[0], r]));
  assert.deepEqual(by_id["ohr-0"].slice(1, 3), ["entry boringEntry", "hidden"]);
  assert.deepEqual(by_id["ohr-1"].slice(1, 3), ["entry textEntry", "shown"]);
  assert.equal(by_id["ohr-2"][3], "Hidden entry");
  assert.deepEqual(by_id["ohr-6"].slice(1, 4), ["entry", "shown", ""]);
  assert.deepEqual(by_id["ohr-0-1"].slice(1, 3), ["entry mergedEntry textEntry", "shown"]);
  assert.equal(await page.textContent("#ohr-1 .entrytext"), "First coat done.");
  assert.equal(await page.textContent("#ohr-1 .entryNum"), "1");
  assert.equal(await page.$$eval("#ohr-1 .entry_remove", (b) => b.length), 1);
  assert.equal(await page.$$eval("#ohr-0-1 .entry_remove", (b) => b.length), 0);
  assert.equal(await page.getAttribute("#ohr-0-1 a.mergedNum", "href"), "/ticket/0043");
  assert.equal(await page.textContent("#ohr-3 .attmetadata"), "JPEG 10x10");
  assert.equal(await page.textContent("#ohr-4 .attcontent"), "EXIF <x>");
  assert.equal(await page.textContent("#ohr-4 .filename"), "b.jpg");
  assert.equal(await page.$eval("#tt_view_attachments", (b) => b.disabled), false);
  assert.equal(await shown(page, "#tt_zip_attachments"), false);

  assert.equal(await page.textContent("#tt_expandReduceBoring"), "\u25bd 3");
  assert.equal(await page.textContent("#tt_expandReduceMerged"), "\u25b3");
  await page.click("#tt_expandReduceBoring");
  assert.equal(await page.textContent("#tt_expandReduceBoring"), "\u25b3");
  assert.equal(await shown(page, "#ohr-0"), true);
  assert.equal(await shown(page, "#ohr-0-0"), true);
  await page.click("#tt_expandReduceMerged");
  assert.equal(await page.textContent("#tt_expandReduceMerged"), "\u25bd 1");
  assert.equal(await shown(page, "#ohr-0-0"), false);
  assert.equal(await shown(page, "#ohr-0-1"), false);
  assert.equal(await shown(page, "#ohr-0"), true);
  w.assert_clean();
  await context.close();
});

test("the poll lights the reload button when the history grows and puts it out when it no longer differs", async () => {
  const context = await desk.admitted_context();
  await context.clock.install({ time: Date.now() });
  let length = 7;
  const w = await fixture_page(context, {
    thl: () => ({ result: "thl", history_length: length, merged_history_length: [2], msgs: [] }),
  });
  const { page } = w;
  const lit = () => page.$eval("#tt_reload", (b) => b.classList.contains("reloadNeeded"));
  let asked = 0;
  page.on("request", (r) => {
    if (r.url().includes("/api/thl/")) asked += 1;
  });
  await page.clock.runFor(29_000);
  assert.equal(asked, 0);
  const polled = page.waitForResponse((r) => r.url().includes("/api/thl/0042"));
  await page.clock.runFor(1_500);
  await polled;
  assert.equal(asked, 1);
  assert.equal(await lit(), false);
  length = 8;
  await page.clock.runFor(30_000);
  await page.waitForFunction(() =>
    document.getElementById("tt_reload")?.classList.contains("reloadNeeded"),
  );
  length = 7;
  await page.clock.runFor(30_000);
  await page.waitForFunction(
    () => !document.getElementById("tt_reload")?.classList.contains("reloadNeeded"),
  );
  w.assert_clean();
  await context.close();
});

test("against twdesk's API: the ticket with colours from the silo's rules, its relation, overdue deadline, entries and merged rows", async () => {
  const context = await desk.admitted_context();
  const w = await watched_page(context);
  const { page } = w;
  await page.goto(desk.url("/ticket/0001"));
  await page.waitForFunction(() => document.getElementById("working")?.style.display === "none");
  assert.equal(await page.textContent("#tt_number"), "0001");
  assert.equal(await page.textContent("#tt_title"), "Paint the fence");
  assert.equal(await page.textContent("#tt_h1"), "0001 \u2014 Paint the fence");
  const disabled = await page.$$eval("#tt_status_buttons button.changestatus", (bs) =>
    bs.filter((b) => b.disabled).map((b) => b.textContent),
  );
  assert.deepEqual(disabled, [await page.textContent("#tt_status")]);

  const tag = page.locator("#tt_tp .tags .tpi span", { hasText: "urgent" });
  assert.equal(await tag.evaluate((s) => getComputedStyle(s).backgroundColor), "rgb(200, 0, 0)");
  const owner = page.locator("#tt_tp .pn > .tpi", {
    has: page.locator(".kx", { hasText: "Owner" }),
  });
  assert.equal(
    await owner.locator(".kx").evaluate((s) => getComputedStyle(s).color),
    "rgb(0, 0, 255)",
  );
  assert.equal(
    await owner
      .locator(".kx ~ span")
      .first()
      .evaluate((s) => getComputedStyle(s).backgroundColor),
    "rgb(255, 255, 0)",
  );
  const deadline = page.locator("#tt_tp .pn > .tpi", {
    has: page.locator(".kx", { hasText: /^Deadline$/ }),
  });
  assert.equal(await deadline.locator(".kx").getAttribute("class"), "kx Deadline Overdue");

  const relation = page.locator("#tt_tp .pr > .tpi", {
    has: page.locator(".kx", { hasText: "Relates_To" }),
  });
  assert.equal(await relation.locator("a").getAttribute("href"), "/ticket/0002");
  assert.equal(await relation.locator(".vx").textContent(), "Waiting");
  assert.equal(await relation.locator(".vx").getAttribute("class"), "vx status Waiting");
  assert.equal(await relation.locator(".vx2").textContent(), "Buy paint");

  const entries = await page.$$eval("#tt_listing .textEntry:not(.mergedEntry) .entrytext", (e) =>
    e.map((x) => x.textContent),
  );
  assert.ok(entries.includes("First coat done."), JSON.stringify(entries));
  const merged = page.locator("#tt_listing .mergedEntry");
  assert.ok((await merged.count()) > 0);
  assert.equal(
    await page
      .locator("#tt_listing .mergedEntry.textEntry .entrytext", { hasText: "Fence is old." })
      .isVisible(),
    true,
  );
  const merged_boring = page.locator("#tt_listing .mergedEntry.boringEntry").first();
  assert.equal(await merged_boring.isVisible(), false);
  await page.click("#tt_expandReduceBoring");
  assert.equal(await merged_boring.isVisible(), true);
  assert.equal(await merged_boring.locator("a.mergedNum").textContent(), "0003");
  w.assert_clean();
  await context.close();
});

test("against twdesk's API: a change made on the command line lights the reload button at the next poll", async () => {
  const context = await desk.admitted_context();
  await context.clock.install({ time: Date.now() });
  const w = await watched_page(context);
  const { page } = w;
  await page.goto(desk.url("/ticket/0002"));
  await page.waitForFunction(() => document.getElementById("working")?.style.display === "none");
  let polled = page.waitForResponse((r) => r.url().includes("/api/thl/0002"));
  await page.clock.runFor(30_000);
  await polled;
  assert.equal(await page.$eval("#tt_reload", (b) => b.classList.contains("reloadNeeded")), false);

  await desk.run("tidewell", "addentry", "0002", "Bought two tins.");
  // Another reader's request makes twdesk's search cache take the change in
  // (the poll itself reads the cache without checking it).
  await fetch(desk.url("/api/list/all/n"), {
    headers: { Cookie: "tidewell_" + desk.port + "_pin=" + desk.pin },
  });
  polled = page.waitForResponse((r) => r.url().includes("/api/thl/0002"));
  await page.clock.runFor(30_000);
  await polled;
  await page.waitForFunction(() =>
    document.getElementById("tt_reload")?.classList.contains("reloadNeeded"),
  );
  await page.click("#tt_reload");
  await page.waitForFunction(() => document.getElementById("working")?.style.display === "none");
  assert.ok((await page.textContent("#tt_listing")).includes("Bought two tins."));
  assert.equal(await page.$eval("#tt_reload", (b) => b.classList.contains("reloadNeeded")), false);
  w.assert_clean();
  await context.close();
});
