// The front page, the search form and the special-commands page in chromium
// against twdesk: the creation rules the user may use and the silo's own
// searches from the front-page configuration, a new ticket created and
// opened with its messages, the search buttons' pages, the batch box.
import assert from "node:assert/strict";
import { test } from "node:test";

import { desk_with_browser, watched_page, working_hidden } from "./support/desk.mjs";
import { record_answers } from "./support/stand_in.mjs";

const desk = desk_with_browser({
  config: {
    crules: [
      { name: "task", description: "A piece of work", tags: [], properties: [] },
      { name: "secret", description: "Hidden work", tags: [], properties: [] },
      { name: "bug", description: "A <fault>", tags: ["bug"], properties: [] },
    ],
    acl_creation: [
      { name: "No secrets", group: "owners", crule: "secret", decision: "deny" },
      { name: "Owners create", group: "owners", decision: "allow" },
    ],
    searches: [
      { type: "search", description: "Open by status", selector: "s:*:", sort: "s" },
      {
        type: "calendar",
        description: "Coming days",
        selector: "t:a/b:",
        date1: "2024-01-01",
        date2: "2024-01-31",
      },
      {
        type: "activity",
        description: "Bob's month",
        selector: "all",
        date1: "2024-01-01",
        date2: "2024-01-31",
        username: "bob smith",
      },
    ],
  },
  fill: fill_silo,
});

// The fixture's tickets, made before twdesk starts.
async function fill_silo(desk) {
  await desk.run("tidewell", "newticket", "Paint the fence", "task", "Two coats.");
}

// Opens Path in a new page that records the answers of the POST commands
// Posts.
async function open(context, path, posts = []) {
  const w = await watched_page(context);
  await record_answers(w.page, posts);
  await w.page.goto(desk.url(path));
  return w;
}

const messages = (page) =>
  page.$$eval("#messages > div", (rows) => rows.map((r) => r.children[1]?.textContent));

test("the front page offers the creation rules the user may use and the silo's searches after the built-in ones", async () => {
  const context = await desk.admitted_context();
  const w = await open(context, "/");
  const { page } = w;
  await working_hidden(page);
  assert.deepEqual(
    await page.$$eval("#nt_crules option", (os) =>
      os.map((o) => [o.value, o.textContent, o.selected]),
    ),
    [
      ["task", "A piece of work", true],
      ["bug", "A <fault>", false],
    ],
  );
  const links = await page.$$eval("#nt_searches a", (as) =>
    as.map((a) => [a.textContent, a.getAttribute("href")]),
  );
  assert.equal(links.length, 6);
  assert.deepEqual(links.slice(3), [
    ["Open by status", "/list/s:*:/s"],
    ["Coming days", "/calendar/2024-01-01/2024-01-31/t:a%5Csb:"],
    ["Bob's month", "/activity/2024-01-01/2024-01-31/bob%20smith/all"],
  ]);

  // The links reach their pages with the search's values intact.
  await page.click("#nt_searches a:text-is('Coming days')");
  await page.waitForURL(/calendar/);
  assert.equal(await page.getAttribute("#ssc_container", "data-filter"), "t:a/b:");
  await page.goto(desk.url("/hso"));
  await working_hidden(page);
  await page.click('#nt_searches a:text-is("Bob\'s month")');
  await page.waitForURL(/activity/);
  assert.equal(await page.getAttribute("#ssa_container", "data-sun"), "bob smith");
  assert.equal(await page.getAttribute("#ssa_container", "data-dto"), "2024-01-31");
  w.assert_clean();
  await context.close();
});

test("a new ticket is created under the chosen rule and opened with the answer's messages; a refused one keeps the form", async () => {
  const context = await desk.admitted_context();
  const w = await open(context, "/hnt", ["newticket"]);
  const { page } = w;
  await working_hidden(page);
  const submit_disabled = () => page.$eval("#nt_submit", (b) => b.disabled);
  assert.equal(await submit_disabled(), true);

  // Blanks enable the button; the server refuses the title.
  await page.focus("#title");
  await page.keyboard.type("   ");
  assert.equal(await submit_disabled(), false);
  let answered = page.waitForResponse((r) => r.url().endsWith("/api/newticket"));
  await page.click("#nt_submit");
  assert.equal(JSON.parse((await answered).request().postData()).title, "   ");
  await working_hidden(page);
  assert.equal(page.url(), desk.url("/hnt"));
  assert.ok((await messages(page)).length > 0);
  assert.equal(await page.inputValue("#title"), "   ");

  await page.fill("#title", "");
  await page.keyboard.type("Fix the gate");
  await page.selectOption("#nt_crules", "bug");
  await page.fill("#summary", "It squeaks.");
  answered = page.waitForResponse((r) => r.url().endsWith("/api/newticket"));
  await page.click("#nt_submit");
  const answer = await answered;
  const sent = JSON.parse(answer.request().postData());
  assert.deepEqual(
    [sent.operation, sent.title, sent.crule, sent.summary],
    ["newticket", "Fix the gate", "bug", "It squeaks."],
  );
  const { new_number, msgs } = JSON.parse(page.answers.newticket.at(-1));
  await page.waitForURL(desk.url("/ticket/" + new_number));
  await working_hidden(page);
  assert.equal(await page.textContent("#tt_title"), "Fix the gate");
  assert.deepEqual(desk.ticket(new_number).tags, ["bug"]);
  const shown = await messages(page);
  assert.ok(msgs.length > 0);
  assert.deepEqual(
    shown.slice(0, msgs.length),
    msgs.map((m) => m.text),
  );
  w.assert_clean();
  await context.close();
});

test("the search form opens the list, calendar and activity pages with the keys it makes", async () => {
  const context = await desk.admitted_context();
  const w = await open(context, "/search");
  const { page } = w;
  const type = async (selector, text) => {
    await page.focus(selector);
    await page.keyboard.type(text);
  };
  const container = (id) =>
    page.$eval("#" + id, (c) =>
      Object.fromEntries(
        c
          .getAttributeNames()
          .filter((n) => n.startsWith("data-"))
          .map((n) => [n, c.getAttribute(n)]),
      ),
    );

  // Nothing chosen with status "all": the key "all".
  await page.check("#sq_s_all");
  await page.click("#sq_submit");
  await page.waitForURL(desk.url("/list/all/s"));

  // Status open, a title holding a slash, reversed sort, by Enter.
  await page.goto(desk.url("/search"));
  await type("#sq_title_v", "a/b disk");
  await page.check("input[name='sq_sort'][value='l']");
  await page.check("#sq_reverse");
  await page.focus("#sq_title_v");
  await page.keyboard.press("Enter");
  await page.waitForURL(/\/list\//);
  assert.deepEqual(await container("ss_container"), {
    "data-filter": "s:*: t:a/b disk:",
    "data-sort": "!l",
  });

  // The date searches wait for both dates.
  await page.goto(desk.url("/search"));
  const disabled = () =>
    page.$$eval("#sq_calendar, #sq_activity", (bs) => bs.map((b) => b.disabled));
  assert.deepEqual(await disabled(), [true, true]);
  await type("#sq_date_from", "2024-01-01");
  assert.deepEqual(await disabled(), [true, true]);
  await type("#sq_date_to", "2024-01-31");
  assert.deepEqual(await disabled(), [false, false]);
  await page.focus("#sq_date_from");
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Backspace");
  assert.deepEqual(await disabled(), [true, true]);
  await type("#sq_date_from", "2024-01-01");
  await page.check("input[name='sq_propkey_match'][value='=']");
  await type("#sq_propkey_v", "Deadline");
  await page.check("#sq_s_all");
  await page.click("#sq_activity");
  await page.waitForURL(/\/activity\//);
  assert.deepEqual(await container("ssa_container"), {
    "data-filter": "p=deadline:",
    "data-dfrom": "2024-01-01",
    "data-dto": "2024-01-31",
    "data-sun": "any",
  });
  await page.goto(desk.url("/search"));
  await type("#sq_date_from", "2024-02-01");
  await type("#sq_date_to", "2024-01-31");
  await type("#sq_tag_v", "red");
  await page.click("#sq_calendar");
  await page.waitForURL(/\/calendar\//);
  assert.deepEqual(await container("ssc_container"), {
    "data-filter": "s:*: g:red:",
    "data-dfrom": "2024-02-01",
    "data-dto": "2024-01-31",
  });

  // The date-picker toggles switch their input between date and text.
  await page.goto(desk.url("/search"));
  await page.click("#sq_dpt_to");
  assert.equal(await page.getAttribute("#sq_date_to", "type"), "date");
  await page.click("#sq_dpt_to");
  assert.equal(await page.getAttribute("#sq_date_to", "type"), "text");
  w.assert_clean();
  await context.close();
});

test("the batch box runs two command lines and shows their output", async () => {
  const context = await desk.admitted_context();
  const w = await open(context, "/sc", ["batch"]);
  const { page } = w;
  await working_hidden(page);
  await page.fill("#batch_input", "addtag 0001 fence\n\n  listtags all\n");
  const answered = page.waitForResponse((r) => r.url().endsWith("/api/batch"));
  await page.click("#runbatch");
  await answered;
  await working_hidden(page);
  const output = await page.textContent("#batch_output");
  const first = output.indexOf("Command: \u201caddtag 0001 fence\u201d");
  const second = output.indexOf("Command: \u201clisttags all\u201d");
  assert.ok(first >= 0 && second > first, output);
  assert.ok(output.substring(second).includes("fence"), output);
  assert.deepEqual(desk.ticket("0001").tags, ["fence"]);
  assert.equal(await page.$eval("#runbatch", (b) => b.disabled), false);
  w.assert_clean();
  await context.close();
});
