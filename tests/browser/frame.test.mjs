// The client's frame against twdesk: the message stash across a page
// change, calls without X-CSRF on the personal server, the fault indicator
// for a refused ("wrongPIN", status 400) or unreadable answer with the
// view's console line. Answers that a working server never sends are put in
// place of the real ones by intercepting the API route.
import assert from "node:assert/strict";
import { test } from "node:test";

import { desk_with_browser, watched_page } from "./support/desk.mjs";

const desk = desk_with_browser({ fill: fill_silo });

// The fixture's tickets, made before twdesk starts.
async function fill_silo(desk) {
  await desk.run("tidewell", "newticket", "Paint the fence", "task", "Two coats.");
}

function fault_shown(page) {
  return page.waitForFunction(() => {
    const fault = document.getElementById("fault");
    return fault !== null && getComputedStyle(fault).display !== "none";
  });
}

// The rows of the messages area: [type, text, class].
function message_rows(page) {
  return page.$$eval("#messages > div", (rows) =>
    rows.map((r) => [r.children[0]?.textContent, r.children[1]?.textContent, r.className]),
  );
}

test("stashed messages show first on the next page, once, and the calls carry no X-CSRF", async () => {
  const context = await desk.admitted_context();
  const w = await watched_page(context);
  await w.page.goto(desk.url("/search"));
  await w.page.evaluate(() =>
    sessionStorage.setItem(
      "messageStash",
      JSON.stringify({
        msgs: [
          { mtype: "INFO", text: "Uploading file \u201ca<b>.txt\u201d\u2026" },
          { mtype: "    ", text: "plain answer" },
          { mtype: "ERR ", text: "It broke (ERR999)" },
        ],
      }),
    ),
  );
  const api_headers = [];
  w.page.on("request", (r) => {
    if (r.url().includes("/api/")) api_headers.push(r.headers());
  });

  await w.page.goto(desk.url("/ticket/0001"));
  await w.page.waitForFunction(
    () => !document.getElementById("messages")?.textContent?.startsWith("Waiting"),
  );
  const rows = await message_rows(w.page);
  assert.deepEqual(rows.slice(0, 3), [
    ["INFO", "Uploading file \u201ca<b>.txt\u201d\u2026", "INFO"],
    ["    ", "plain answer", ""],
    ["ERR ", "It broke (ERR999)", "ERR"],
  ]);
  assert.equal(await w.page.$$eval("#messages b", (b) => b.length), 0);
  assert.equal(await w.page.evaluate(() => sessionStorage.getItem("messageStash")), null);
  assert.ok(api_headers.length > 0);
  for (const headers of api_headers) assert.equal(headers["x-csrf"], undefined);

  await w.page.reload();
  await w.page.waitForFunction(
    () => !document.getElementById("messages")?.textContent?.startsWith("Waiting"),
  );
  assert.ok((await message_rows(w.page)).every((r) => !r[1].includes("plain answer")));
  w.assert_clean();
  await context.close();
});

test("an unreadable stash is reported and removed", async () => {
  const context = await desk.admitted_context();
  const w = await watched_page(context);
  await w.page.goto(desk.url("/search"));
  await w.page.evaluate(() => sessionStorage.setItem("messageStash", '{"msgs": [{"text": 5}]}'));
  await w.page.goto(desk.url("/ticket/0001"));
  await w.page.waitForFunction(() => sessionStorage.getItem("messageStash") === null);
  assert.deepEqual(w.claim(/ERR321/), [
    "Caught error \u201cstash.msgs[0].text is not a text\u201d while reading stashed messages (ERR321)",
  ]);
  w.assert_clean();
  await context.close();
});

test("a refused call shows the fault indicator", async () => {
  const context = await desk.admitted_context();
  const w = await watched_page(context);
  await w.page.goto(desk.url("/ticket/0001"));
  await w.page.waitForFunction(() => !document.getElementById("tt_reload")?.disabled);
  await context.clearCookies();
  const answer = w.page.waitForResponse((r) => r.url().includes("/api/ticket/"));
  await w.page.click("#tt_reload");
  assert.equal((await answer).status(), 400);
  await fault_shown(w.page);
  assert.ok(w.console.includes("Something broke!  Perhaps the wrong PIN?"));
  w.assert_clean();
  await context.close();
});

test("an answer of the wrong shape shows the fault indicator and the view's console line", async () => {
  const cases = [
    [
      "/ticket/0001",
      '{"result": "ticket", "ticket": []}',
      "answer.ticket is not an object",
      "viewing ticket (ERR322)",
    ],
    [
      "/ticket/0001",
      '{"result": "ticket", "ticket": {"number": "0001"}, "acl": "lr", "history": []}',
      'the answer lacks "history"',
      "viewing ticket (ERR322)",
    ],
    [
      "/list/all/n",
      '{"result": "list", "selected": [], "msgs": []}',
      'the answer lacks "invalid_count"',
      "viewing search (ERR323)",
    ],
    [
      "/calendar/a/b/all",
      '{"result": "calendar", "invalid_count": 0, "dated_tickets": [{"selected": [{"t": {"number": "1", "status": "Open"}}]}]}',
      'the answer lacks day 0 selected 0 "t" "title"',
      "viewing search (ERR462)",
    ],
    [
      "/activity/a/b/u/all",
      '{"result": "activity", "invalid_count": 0.5}',
      "answer.invalid_count is not an integer",
      "viewing search (ERR463)",
    ],
    ["/list/all/n", "<html>", "not JSON: ", "viewing search (ERR323)"],
  ];
  const context = await desk.admitted_context();
  for (const [path, body, error, where] of cases) {
    const w = await watched_page(context);
    await w.page.route("**/api/**", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body }),
    );
    await w.page.goto(desk.url(path));
    await fault_shown(w.page);
    const lines = w.claim(/^Caught error/);
    assert.equal(lines.length, 1, path);
    assert.ok(lines[0].startsWith("Caught error \u201c" + error), lines[0]);
    assert.ok(lines[0].endsWith("\u201d while " + where), lines[0]);
    w.assert_clean();
    await w.page.close();
  }
  await context.close();
});

test("a listing that reports an error keeps the page and shows its messages", async () => {
  const context = await desk.admitted_context();
  const w = await watched_page(context);
  await w.page.route("**/api/list/**", (route) =>
    route.fulfill({
      contentType: "application/json",
      body: '{"result": "error", "msgs": [{"mtype": "ERR ", "text": "Exception during listing operation \u2014 bad key (ERR164)"}]}',
    }),
  );
  await w.page.goto(desk.url("/list/x/n"));
  await w.page.waitForFunction(() => document.querySelector("#messages > div.ERR") !== null);
  assert.equal(await w.page.$eval("#ss_listing", (l) => l.children.length), 0);
  assert.equal(await w.page.$eval("#fault", (f) => getComputedStyle(f).display), "none");
  w.assert_clean();
  await context.close();
});
