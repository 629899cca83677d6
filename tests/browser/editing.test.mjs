// Editing on the ticket page in chromium against twdesk: every update
// action changes the ticket in the silo and the page shows the new state;
// the unsaved-changes guard; a commit button that a paste or a fill enables
// at once; removals that ask first; a refused entry that keeps its text;
// merge and duplicate through the status buttons.
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { desk_with_browser, watched_page, working_hidden } from "./support/desk.mjs";

const desk = desk_with_browser({ fill: fill_silo });

// The fixture's tickets and attachments, made before twdesk starts.
async function fill_silo(desk) {
  const t = (...args) => desk.run("tidewell", ...args);
  await t("newticket", "Paint the fence", "task", "Two coats.");
  await t("newticket", "Buy paint", "task", "White.");
  await t("newticket", "Old fence ticket", "task", "Same thing.");
  await t("newticket", "Buy more paint", "task", "Again.");
  await t("addtag", "0001", "urgent");
  await t("addproperty", "0001", "Owner", "alice");
  await t("addentry", "0001", "First coat done.");
  writeFileSync(join(desk.dir, "photo.txt"), "a photo\n");
  await t("copyfile", "0001", join(desk.dir, "photo.txt"), "before");
  await t("addentry", "0002", "Shop is open.");
  await t("addproperty", "0002", "Owner", "carol");
  await t("copyfile", "0002", join(desk.dir, "photo.txt"), "receipt");
}

// A ticket page; Updates collects the update bodies sent.
async function ticket_page(context, number) {
  const w = await watched_page(context);
  w.updates = [];
  w.page.on("request", (r) => {
    if (r.url().endsWith("/api/update")) w.updates.push(JSON.parse(r.postData()));
  });
  await w.page.goto(desk.url("/ticket/" + number));
  await working_hidden(w.page);
  return w;
}

// Runs Act, which sends an update, and waits until its answer is rendered.
async function committed(page, act) {
  const answered = page.waitForResponse((r) => r.url().endsWith("/api/update"));
  await act();
  await answered;
  await working_hidden(page);
}

// Types Text at the end of the field Selector (key events, as a user does).
async function type_into(page, selector, text) {
  await page.focus(selector);
  await page.keyboard.press("End");
  await page.keyboard.type(text);
}

const property_item = (page, key) =>
  page.locator("#tt_tp .tpi", {
    has: page.locator(".kx", { hasText: new RegExp("^" + key + "$") }),
  });

test("each update action changes the ticket in the silo and the page shows the new state", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0001");
  const { page } = w;
  w.accept_dialogs = true;
  const tags = () => page.$$eval("#tt_tp .tags .tpi > span", (s) => s.map((x) => x.textContent));
  const entries = () =>
    page.$$eval("#tt_listing .textEntry .entrytext", (e) => e.map((x) => x.textContent));

  const steps = [
    {
      name: "settitle",
      act: async () => {
        await page.fill("#tt_title_input", "");
        await type_into(page, "#tt_title_input", " Paint the garden fence ");
        await page.click("#tt_title_change");
      },
      check: async (t) => {
        assert.equal(t.title, "Paint the garden fence");
        assert.equal(await page.textContent("#tt_title"), "Paint the garden fence");
        assert.equal(await page.title(), "(0001) Paint the garden fence");
      },
    },
    {
      name: "setsummary",
      act: async () => {
        await type_into(page, "#tt_summary_input", "\nThen a third.");
        await page.click("#tt_summary_change");
      },
      check: async (t) => {
        assert.equal(t.summary, "Two coats.\nThen a third.");
        assert.equal(await page.textContent("#tt_summary"), "Two coats.\nThen a third.");
      },
    },
    {
      name: "setstatus",
      act: () => page.click("#tt_status_buttons button.changestatus:text-is('Waiting')"),
      check: async (t) => {
        assert.equal(t.status, "Waiting");
        assert.equal(await page.textContent("#tt_status"), "Waiting");
        assert.equal(
          await page.$eval("#tt_status_buttons button:text-is('Waiting')", (b) => b.disabled),
          true,
        );
      },
    },
    {
      name: "addtag",
      act: async () => {
        await type_into(page, "#tt_tag_input", "garden");
        await page.click("#tt_tag_add");
      },
      check: async (t) => {
        assert.deepEqual(t.tags, ["urgent", "garden"]);
        assert.deepEqual(await tags(), ["urgent", "garden"]);
      },
    },
    {
      name: "removetag",
      act: () => page.click("#tt_tp .tag_remove[data-tag='urgent']"),
      check: async (t) => {
        assert.deepEqual(t.tags, ["garden"]);
        assert.deepEqual(await tags(), ["garden"]);
      },
    },
    {
      name: "addproperty",
      act: async () => {
        await type_into(page, "#tt_property_key_input", "Colour");
        await type_into(page, "#tt_property_value_input", "white");
        await page.click("#tt_property_add");
      },
      check: async (t) => {
        assert.ok(t.properties.some((p) => p.key === "Colour" && p.value === "white"));
        assert.equal(
          await property_item(page, "Colour").locator(".kx ~ span").first().textContent(),
          "white",
        );
      },
    },
    {
      name: "changeproperty",
      act: async () => {
        const owner = property_item(page, "Owner");
        await owner.locator(".property_edit").click();
        await owner.locator("input").fill("");
        await owner.locator("input").pressSequentially("bob");
        await owner.locator("button:text-is('Change value')").click();
      },
      check: async (t) => {
        assert.deepEqual(
          t.properties.filter((p) => p.key === "Owner").map((p) => p.value),
          ["bob"],
        );
        assert.equal(
          await property_item(page, "Owner").locator(".kx ~ span").first().textContent(),
          "bob",
        );
      },
    },
    {
      name: "removepropertykv",
      act: () => property_item(page, "Colour").locator(".property_remove").click(),
      check: async (t) => {
        assert.equal(
          t.properties.some((p) => p.key === "Colour"),
          false,
        );
        assert.equal(await property_item(page, "Colour").count(), 0);
      },
    },
    {
      name: "addentry",
      act: async () => {
        await type_into(page, "#tt_entry_input", "Second coat done.");
        await page.click("#tt_add_entry");
      },
      check: async (t) => {
        assert.deepEqual(
          t.entries.slice(1).map((e) => e.text),
          ["First coat done.", "Second coat done."],
        );
        assert.deepEqual((await entries()).slice(1), ["First coat done.", "Second coat done."]);
        assert.equal(await page.inputValue("#tt_entry_input"), "");
      },
    },
    {
      name: "removeentry",
      act: () => page.click("#tt_listing .entry_remove[data-entrynum='2']"),
      check: async (t) => {
        assert.equal(t.entries[1].hidden, true);
        assert.deepEqual((await entries()).slice(1), ["Second coat done."]);
        assert.equal(w.dialogs.at(-1), "Really remove this entry?");
      },
    },
    {
      name: "removefile",
      act: () => page.click("#tt_listing .attachment_remove[data-attachmentnum='1']"),
      check: async (t) => {
        assert.equal(t.attachments[0].hidden, true);
        assert.equal(await page.locator("#tt_listing .attachmentEntry").count(), 0);
        assert.equal(await page.$eval("#tt_view_attachments", (b) => b.disabled), true);
        assert.equal(w.dialogs.at(-1), "Really remove this attachment?");
      },
    },
  ];
  for (const step of steps) {
    await committed(page, step.act);
    assert.equal(w.updates.at(-1).operation, step.name);
    await step.check(desk.ticket("0001"));
    assert.equal(await page.title(), "(0001) Paint the garden fence", step.name);
  }

  // Values go as typed; the status request names no other ticket.
  const sent = Object.fromEntries(w.updates.map((u) => [u.operation, u]));
  assert.equal(sent.settitle.title, " Paint the garden fence ");
  assert.equal(sent.setstatus.status, "Waiting");
  assert.equal(sent.setstatus.other_ticket, null);
  assert.deepEqual(
    [sent.changeproperty.key, sent.changeproperty.old_value, sent.changeproperty.new_value],
    ["Owner", "alice", "bob"],
  );
  assert.equal(sent.removefile.file_num, 1);
  w.assert_clean();
  await context.close();
});

test("the guard marks the title, disables the other controls, and asks before reloading or leaving", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0002");
  const { page } = w;
  const enabled = () =>
    page.$$eval("button.inhbt, input.inhbt, textarea.inhbt", (els) =>
      els.filter((e) => !e.disabled).map((e) => e.id || e.className),
    );
  const before_typing = await enabled();
  assert.ok(before_typing.includes("tt_tag_input") && before_typing.includes("tt_entry_input"));

  await type_into(page, "#tt_title_input", "!");
  assert.equal(await page.title(), "(*)(0002) Buy paint");
  assert.deepEqual(await enabled(), ["tt_title_input", "tt_title_change"]);
  assert.equal(
    await page.$eval("#tt_drop_zone", (z) => z.classList.contains("tt_drop_zone_inactive")),
    true,
  );
  // Deleting the typed text restores everything.
  await page.keyboard.press("Backspace");
  assert.equal(await page.title(), "(0002) Buy paint");
  assert.deepEqual(await enabled(), before_typing);

  // A title of blanks cannot be committed; an emptied summary can.
  await page.fill("#tt_title_input", "");
  await page.keyboard.type("   ");
  assert.equal(await page.$eval("#tt_title_change", (b) => b.disabled), true);
  assert.equal(await page.title(), "(0002) Buy paint");
  await page.fill("#tt_title_input", "Buy paint");
  await page.focus("#tt_summary_input");
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  assert.equal(await page.$eval("#tt_summary_change", (b) => b.disabled), false);
  assert.equal(await page.title(), "(*)(0002) Buy paint");
  await page.keyboard.type("White.");
  assert.equal(await page.title(), "(0002) Buy paint");

  // Pending entry text: reloading asks, and a refusal sends nothing.
  await type_into(page, "#tt_entry_input", "Half done");
  let loads = 0;
  page.on("request", (r) => {
    if (r.url().includes("/api/ticket/")) loads += 1;
  });
  await page.click("#tt_reload");
  assert.equal(w.dialogs.at(-1), "There are unsaved changes.  Really reload this ticket?");
  assert.equal(loads, 0);
  assert.equal(await page.inputValue("#tt_entry_input"), "Half done");

  // Leaving asks too; staying keeps the page.
  await page.close({ runBeforeUnload: true });
  await page.waitForFunction(() => true);
  assert.equal(w.dialogs.at(-1), "beforeunload");
  assert.equal(page.isClosed(), false);

  await page.fill("#tt_entry_input", "");
  await page.keyboard.press("Backspace");
  assert.equal(await page.title(), "(0002) Buy paint");

  // An existing property's value input guards its own change button.
  const owner = property_item(page, "Owner");
  await owner.locator(".property_edit").click();
  await owner.locator("input").press("End");
  await owner.locator("input").pressSequentially("s");
  const [input_id, button_id] = await owner.evaluate((item) => [
    item.querySelector("input").id,
    item.querySelector("input").getAttribute("data-kebid"),
  ]);
  assert.deepEqual(await enabled(), [input_id]);
  assert.equal(await page.$eval("#" + button_id, (b) => b.disabled), false);
  assert.equal(await page.title(), "(*)(0002) Buy paint");
  await page.keyboard.press("Backspace");
  assert.equal(await page.title(), "(0002) Buy paint");
  assert.deepEqual(await enabled(), before_typing);
  assert.equal(await page.$eval("#" + button_id, (b) => b.disabled), true);

  // A reload the user confirms renders the ticket and lifts the guard.
  await type_into(page, "#tt_entry_input", "Draft");
  w.accept_dialogs = true;
  await page.click("#tt_reload");
  await page.waitForFunction(() => document.getElementById("working")?.style.display === "none");
  assert.equal(loads, 1);
  assert.equal(await page.title(), "(0002) Buy paint");
  assert.equal(await page.$eval("#tt_tag_input", (i) => i.disabled), false);
  w.assert_clean();
  await context.close();
});

test("a pasted or filled-in tag enables its button at once, without a key-up or a blur", async () => {
  const context = await desk.admitted_context();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: desk.url("") });
  const w = await ticket_page(context, "0002");
  const { page } = w;
  const ways = [
    {
      // A paste from the clipboard, looked at before its key-up: what a
      // paste from the context menu leaves, which has no key events at all.
      name: "paste",
      act: async () => {
        await page.evaluate(() => navigator.clipboard.writeText("shed"));
        await page.focus("#tt_tag_input");
        await page.keyboard.down("Control");
        await page.keyboard.down("v");
      },
      done: async () => {
        await page.keyboard.up("v");
        await page.keyboard.up("Control");
      },
    },
    { name: "fill", act: () => page.fill("#tt_tag_input", "shed"), done: async () => {} },
  ];
  for (const way of ways) {
    await way.act();
    assert.equal(await page.inputValue("#tt_tag_input"), "shed", way.name);
    assert.equal(await page.$eval("#tt_tag_add", (b) => b.disabled), false, way.name);
    assert.equal(await page.title(), "(*)(0002) Buy paint", way.name);
    await way.done();
    await page.fill("#tt_tag_input", "");
    assert.equal(await page.$eval("#tt_tag_add", (b) => b.disabled), true, way.name);
    assert.equal(await page.title(), "(0002) Buy paint", way.name);
  }
  w.assert_clean();
  await context.close();
});

test("removals ask first and send nothing when the question is dismissed", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0002");
  const { page } = w;
  await page.click("#tt_listing .entry_remove[data-entrynum='2']");
  assert.equal(w.dialogs.at(-1), "Really remove this entry?");
  await page.click("#tt_listing .attachment_remove[data-attachmentnum='1']");
  assert.equal(w.dialogs.at(-1), "Really remove this attachment?");
  // A request would have left by now; none did, and nothing changed.
  await page.waitForTimeout(200);
  assert.deepEqual(w.updates, []);
  assert.equal(await page.$eval("#working", (el) => el.style.display), "none");
  const t = desk.ticket("0002");
  assert.equal(t.entries.some((e) => e.hidden) || t.attachments.some((a) => a.hidden), false);
  w.assert_clean();
  await context.close();
});

test("a refused entry keeps its text and its unsaved mark; once added, the field empties", async () => {
  const context = await desk.admitted_context();
  const w = await ticket_page(context, "0002");
  const { page } = w;
  const marker = join(desk.silo, "meta", "readonly");
  const reload_silo = () =>
    fetch(desk.url("/sc/silo_reload"), { headers: { Cookie: desk.cookie() } });
  writeFileSync(marker, "");
  await reload_silo();
  try {
    await type_into(page, "#tt_entry_input", "Bought two tins.");
    await committed(page, () => page.click("#tt_add_entry"));
    assert.equal(desk.ticket("0002").entries.length, 2);
    assert.equal(await page.inputValue("#tt_entry_input"), "Bought two tins.");
    assert.equal(await page.title(), "(*)(0002) Buy paint");
    assert.equal(await page.$eval("#tt_add_entry", (b) => b.disabled), false);
    assert.equal(await page.$eval("#tt_tag_input", (i) => i.disabled), true);
    assert.notEqual(await page.textContent("#messages"), "");
  } finally {
    rmSync(marker);
    await reload_silo();
  }
  await committed(page, () => page.click("#tt_add_entry"));
  assert.deepEqual(
    desk
      .ticket("0002")
      .entries.slice(1)
      .map((e) => e.text),
    ["Shop is open.", "Bought two tins."],
  );
  assert.equal(await page.inputValue("#tt_entry_input"), "");
  assert.equal(await page.title(), "(0002) Buy paint");
  // Editing and reverting the title afterwards lifts the guard completely.
  await type_into(page, "#tt_title_input", "s");
  await page.keyboard.press("Backspace");
  assert.equal(await page.title(), "(0002) Buy paint");
  assert.equal(await page.$eval("#tt_entry_input", (i) => i.disabled), false);
  assert.equal(await page.$eval("#tt_tag_input", (i) => i.disabled), false);
  w.assert_clean();
  await context.close();
});

test("a merge and a duplicate through the status buttons link both tickets", async () => {
  const context = await desk.admitted_context();
  const cases = [
    { number: "0003", other: "0001", button: "Merged" },
    { number: "0004", other: "0002", button: "Duplicate" },
  ];
  for (const c of cases) {
    const w = await ticket_page(context, c.number);
    const { page } = w;
    await page.fill("#tt_other_ticket_num", c.other);
    await committed(page, () =>
      page.click("#tt_status_buttons button.changestatus:text-is('" + c.button + "')"),
    );
    assert.equal(w.updates[0].other_ticket, c.other);
    const closed = desk.ticket(c.number);
    assert.equal(closed.status, c.button);
    assert.ok(
      closed.properties.some((p) => p.value === c.other),
      JSON.stringify(closed.properties),
    );
    const kept = desk.ticket(c.other);
    assert.ok(
      kept.properties.some((p) => p.value === c.number),
      JSON.stringify(kept.properties),
    );
    assert.equal(await page.textContent("#tt_status"), c.button);
    assert.equal(
      await page.getAttribute("#tt_tp .pr a[href='/ticket/" + c.other + "']", "href"),
      "/ticket/" + c.other,
    );
    w.assert_clean();
    await page.close();
  }
  await context.close();
});
