/*
 * Builds the list, calendar, activity, ticket and attachment pages and checks the skeleton that
 * the client script later fills. The arguments of a page travel to the client as data- attributes
 * on its container, so their names, order and exact values are tested, along with the ids, classes
 * and initial disabled state of the controls. Pages are parsed into a tree, which decodes
 * character references, and the raw text is searched just where the escaped bytes matter. The
 * server kind is set before a page is built.
 */
#include "web/pages/data_pages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/html_tree.hpp"
#include "support/server_kind.hpp"

namespace tw::assets2 {
namespace {

using global_server::Server_T;
using test::Decode_Html_Text;
using test::Html_Document;
using test::Html_Element;
using test::Parse_Html;

// The data- attributes of an element in written order, as name=value.
std::vector<std::string> Data_Attributes(const Html_Element* e) {
  // The attributes are kept as a sequence, so the result also shows the order in which the page
  // wrote them.
  std::vector<std::string> out;
  for (const auto& [name, value] : e->attributes) {
    if (name.starts_with("data-")) out.push_back(name + "=" + value);
  }
  return out;
}

// The data pages hold one container of their own, holding the user header,
// the heading and the whole body.
TEST(Data_Pages, ContainersCarryTheArgumentsUnchangedAsDataAttributes) {
  // The characters with a meaning in HTML text and attributes. An argument made of them comes back
  // equal after parsing only if the page escaped it properly.
  const std::string q = "\"<&'>";
  // One page call, the container it must produce and the data that container must carry. An empty
  // raw_title means that the title isn't checked for that row.
  struct Case {
    const char* name;
    std::function<std::string(const Client_Context_R&)> build;
    const char* container;
    std::vector<std::string> data;
    std::string raw_title;  // bytes of the title element's text where the examples fix them
  };
  // Arguments and attributes differ in order: Calendar_Page takes from, to and filter, but the
  // filter is written first. Activity_Page takes the user before the filter, and the user becomes
  // data-sun. The row with both set to the same text can't reveal a swap of those two, but the row
  // with an empty user and the filter "all" can.
  const std::vector<Case> cases = {
      {"list example",
       [](auto& c) { return List_Page(c, "all", "s!lt"); },
       "ss_container",
       {"data-filter=all", "data-sort=s!lt"},
       "List tickets with filter “all”, sort “s!lt”"},
      {"list",
       [&](auto& c) { return List_Page(c, q + "f", "s:*: " + q); },
       "ss_container",
       {"data-filter=" + q + "f", "data-sort=s:*: " + q},
       "List tickets with filter “&quot;&lt;&amp;&#39;&gt;f”, sort “s:*: "
       "&quot;&lt;&amp;&#39;&gt;”"},
      {"calendar",
       [&](auto& c) { return Calendar_Page(c, "20240101", q, "t:" + q); },
       "ssc_container",
       {"data-filter=t:" + q, "data-dfrom=20240101", "data-dto=" + q},
       ""},
      {"activity",
       [&](auto& c) { return Activity_Page(c, "-7", "0", q, q); },
       "ssa_container",
       {"data-filter=" + q, "data-dfrom=-7", "data-dto=0", "data-sun=" + q},
       ""},
      {"activity, empty user",
       [](auto& c) { return Activity_Page(c, "a", "b", "", "all"); },
       "ssa_container",
       {"data-filter=all", "data-dfrom=a", "data-dto=b", "data-sun="},
       "Activity from a to b with filter “all” for user “”"},
      {"ticket",
       [&](auto& c) { return Ticket_Page(c, q); },
       "tt_container",
       {"data-ticket=" + q},
       ""},
      {"ticket, empty number",
       [](auto& c) { return Ticket_Page(c, ""); },
       "tt_container",
       {"data-ticket="},
       "Ticket "},
      {"attach",
       [](auto& c) { return Attach_Files_Page(c, "AB12"); },
       "aa_container",
       {"data-ticket=AB12"},
       "Attach files for ticket AB12"},
  };
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  Client_Context_R ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = c.build(ctx);
    const Html_Document doc = Parse_Html(html);
    const Html_Element* container = doc.by_id(c.container);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->tag, "div");
    // The id is written first and the class second with the same name, before the data-
    // attributes.
    EXPECT_EQ(container->attributes.at(0).first, "id");
    EXPECT_EQ(container->attributes.at(1),
              (std::pair<std::string, std::string>{"class", c.container}));
    EXPECT_EQ(Data_Attributes(container), c.data);
    // User header first, then the heading; the footer follows the container.
    const auto inside = container->descendants();
    // The positions count elements inside the container: the heading is found at 3 only while two
    // elements stand between the start of the user header and it. A change to the header therefore
    // shifts this index.
    EXPECT_EQ(inside.at(0)->attr("class"), "ushead");
    EXPECT_EQ(inside.at(3)->tag, "h1");
    std::vector<std::string> body_parts;
    // Looks at direct children and skips text between them, so nothing else may stand beside the
    // top bar, the container and the footer.
    for (const auto& node : doc.by_tag("body").at(0)->children) {
      if (node.element) body_parts.push_back(node.element->attr("class"));
    }
    EXPECT_EQ(body_parts, (std::vector<std::string>{"toplink", c.container, "footer"}));
    // Searched in the raw page because the tree holds decoded text. In the title, a quote must be
    // written as &quot; and an apostrophe as &#39;.
    if (!c.raw_title.empty()) {
      EXPECT_NE(html.find("<title>" + c.raw_title + "</title>"), std::string::npos);
    }
  }
}

// Reduces each page to its sequence of ids and compares that with a layout built from the same
// parts, so the three pages can't drift apart unnoticed.
TEST(Data_Pages, ListingPagesShareOneBodyLayoutAndOnlyTheListHasExports) {
  struct Case {
    const char* name;
    std::function<std::string(const Client_Context_R&)> build;
    const char* reload;
    bool exports;
    const char* listing_class;
  };
  const std::vector<Case> cases = {
      {"list", [](auto& c) { return List_Page(c, "all", "s"); }, "ss_reload", true,
       "ss_listing listing"},
      {"calendar", [](auto& c) { return Calendar_Page(c, "a", "b", "all"); }, "ssc_reload", false,
       "cal_listing listing"},
      {"activity", [](auto& c) { return Activity_Page(c, "a", "b", "u", "all"); }, "ssa_reload",
       false, "ss_listing listing"},
  };
  const std::vector<std::string> exports = {"ss_csv_listing", "ss_json_listing",
                                            "ss_fulljson_listing"};
  // S_WEB here, where the other tests in this suite use S_UWS, so the layout is exercised with
  // that kind too.
  test::Server_Kind_Scope scope(Server_T::S_WEB);
  Client_Context_R ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Html_Document doc = Parse_Html(c.build(ctx));
    std::vector<std::string> ids;
    for (const Html_Element* e : doc.elements()) {
      const std::string id = e->attr("id");
      // Leaves out the ids of the frame around the page, by their prefixes, and elements with no
      // id. What remains is the page's own body in document order.
      if (id.starts_with("zz_") || id.starts_with("ww") || id.empty()) continue;
      if (id == "htmlroot" || id.ends_with("_container")) continue;
      if (id == "ss_df" || id == "ss_dt") continue;  // in the heading
      ids.push_back(id);
    }
    std::vector<std::string> expected = {"messages", "fault", "validation", c.reload};
    // The export buttons belong between the reload button and the listing, so they are added
    // before the final id. The list page thus expects eight ids and the other two five.
    if (c.exports) expected.insert(expected.end(), exports.begin(), exports.end());
    expected.push_back("ss_listing");
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(doc.by_id("messages")->text(), "Not loading yet…");
    const Html_Element* reload = doc.by_id(c.reload);
    EXPECT_EQ(reload->attr("class"), "hwre");
    EXPECT_FALSE(reload->has("disabled"));
    // The tree returns decoded text, so the expected character reference has to be decoded as well
    // before the two can match.
    EXPECT_EQ(reload->text(), Decode_Html_Text("&#x1f5d8;"));
    for (const std::string& id : exports) {
      // On the calendar and activity pages the lookup gives null and the check is skipped. Their
      // absence there was already proved by the comparison of the ids.
      if (const Html_Element* e = doc.by_id(id)) {
        EXPECT_TRUE(e->has("disabled")) << id;
      }
    }
    if (c.exports) {
      EXPECT_EQ(doc.by_id("ss_csv_listing")->text() + "|" + doc.by_id("ss_json_listing")->text() +
                    "|" + doc.by_id("ss_fulljson_listing")->text(),
                "CSV|JSON|JSON (full)");
    }
    EXPECT_EQ(doc.by_id("ss_listing")->attr("class"), c.listing_class);
    // This counter appears in the ticket page's table of elements, and a listing page must not
    // have it.
    EXPECT_EQ(doc.by_id("attachCounter"), nullptr);
    bool has_break = false;
    for (const Html_Element* e : doc.by_tag("div")) has_break |= e->attr("class") == "break";
    EXPECT_TRUE(has_break);
  }
}

TEST(Data_Pages, CalendarAndActivityHeadingsHoldTheDateSpans) {
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  Client_Context_R ctx;
  // Both pages are built before the loop starts and live until it ends, so the reference stays
  // valid.
  for (const std::string& html :
       {Calendar_Page(ctx, "d1", "d2", "f"), Activity_Page(ctx, "d1", "d2", "u", "f")}) {
    const Html_Document doc = Parse_Html(html);
    const Html_Element* h1 = doc.by_tag("h1").at(0);
    // Turns the heading into a flat list with an element shown as # and its id. The result
    // alternates: text, #ss_df, text, #ss_dt, text.
    std::vector<std::string> parts;
    for (const auto& node : h1->children) {
      parts.push_back(node.element ? "#" + node.element->attr("id") : node.text);
    }
    // Stops before the fixed indexes below could read past the end.
    ASSERT_GE(parts.size(), 5u);
    // The two pages open with different words, so just the end of the first text is compared. The
    // last text is tested by its start, since the activity page can go on with the user after the
    // filter.
    EXPECT_TRUE(parts[0].ends_with(" from d1"));
    EXPECT_EQ(parts[1], "#ss_df");
    EXPECT_EQ(parts[2], " to d2");
    EXPECT_EQ(parts[3], "#ss_dt");
    EXPECT_TRUE(parts[4].starts_with(" with filter “f”"));
  }
}

// Checks the ticket page as it leaves the server: which buttons can be pressed, which elements
// exist and in which order, and how the inputs, lists and labels refer to each other.
TEST(Data_Pages, TicketPageStartsWithTheRightControlsDisabled) {
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  Client_Context_R ctx;
  const Html_Document doc = Parse_Html(Ticket_Page(ctx, "42"));
  const Html_Element* heading = doc.by_id("tt_h1");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->tag, "h1");
  EXPECT_EQ(heading->text(), "Ticket 42");

  // Each button goes into one of two sets by its disabled attribute, and both sets are compared in
  // full. A new button therefore fails the test until someone decides its initial state here. A
  // button without an id would add an empty string and fail as well.
  std::set<std::string> disabled, enabled;
  for (const Html_Element* b : doc.by_tag("button")) {
    // The logout button belongs to the frame, not to the ticket, so it is kept out of both sets.
    if (b->attr("id") == "wwlogout") continue;
    (b->has("disabled") ? disabled : enabled).insert(b->attr("id"));
  }
  EXPECT_EQ(enabled,
            (std::set<std::string>{"tt_reload", "tt_expandReduceMerged", "tt_expandReduceBoring",
                                   "tt_tag_clear", "tt_property_clear"}));
  EXPECT_EQ(disabled, (std::set<std::string>{
                          "tt_copy_number", "tt_title_change", "tt_summary_change", "tt_tag_add",
                          "tt_property_value_date_picker_toggle", "tt_property_add", "tt_add_entry",
                          "tt_view_attachments", "tt_zip_attachments", "tt_add_attachments",
                          "tt_pick_attachments"}));

  // Id, tag, classes and text of the elements whose attributes the client
  // or the style sheet relies on.
  struct Element {
    const char* id;
    const char* tag;
    const char* cls;
    // An empty string is a real expectation, that the element has no text yet, while nullptr skips
    // the check.
    const char* text;  // nullptr: not checked
  };
  // Listed in page order, which is checked further down, so a row has to be put where its element
  // stands. Texts are written as in HTML, such as &#x1f4cb;, and are decoded before the
  // comparison.
  const std::vector<Element> elements = {
      {"messages", "div", "messages", "Not loading yet…"},
      {"working", "div", "working", nullptr},
      {"attachCounter", "div", "attachCounter", ""},
      {"fault", "div", "fault", nullptr},
      {"validation", "div", "validation", ""},
      {"tt_reload", "button", "hwre", "&#x1f5d8;"},
      {"tt_expandReduceMerged", "button", "hwre", "?"},
      {"tt_expandReduceBoring", "button", "hwre", "?"},
      {"tt_num_title", "div", "tt_numTitle", nullptr},
      {"tt_copy_number", "button", "clipboard_button tt_copyNumber", "&#x1f4cb;"},
      {"tt_number", "div", "tt_ticketNumber", ""},
      {"tt_status", "div", "", ""},
      {"tt_title", "div", "tt_ticketTitle", ""},
      {"tt_summary", "div", "summary", ""},
      {"tt_edit_title", "div", "tt_edit_title", nullptr},
      {"tt_title_input", "input", "inhbt", nullptr},
      {"tt_title_change", "button", "inhbt", "Change title"},
      {"tt_status_buttons", "div", "tt_status_buttons", ""},
      {"tt_edit_summary", "div", "tt_edit_summary", nullptr},
      {"tt_summary_input", "textarea", "inhbt", ""},
      {"tt_summary_change", "button", "inhbt", "Change summary"},
      {"tt_tp", "div", "tp", ""},
      {"tt_tp_add", "div", "tt_tp_add", nullptr},
      {"tt_tag_new", "div", "tt_tag_add", nullptr},
      {"tt_tag_clear", "button", "hwre inhbt", "&#x239A;"},
      {"tt_tag_input", "input", "inhbt", nullptr},
      {"tt_tag_suggestions", "datalist", "", ""},
      {"tt_tag_add", "button", "inhbt", "Add tag"},
      {"tt_property_new", "div", "tt_tp_edit", nullptr},
      {"tt_property_clear", "button", "hwre inhbt", "&#x239A;"},
      {"tt_property_key_input", "input", "inhbt", nullptr},
      {"tt_property_key_suggestions", "datalist", "", ""},
      {"tt_property_value_input", "input", "inhbt", nullptr},
      {"tt_property_value_suggestions", "datalist", "", ""},
      {"tt_property_value_date_picker_toggle", "button", "datePickerToggle inhbt", "&#x1f4c5;"},
      {"tt_property_add", "button", "inhbt", "Add property"},
      {"tt_listing", "div", "tt_listing listing", ""},
      {"tt_new_entry", "div", "tt_add_entry", nullptr},
      {"tt_entry_input", "textarea", "inhbt", ""},
      {"tt_add_entry", "button", "inhbt", "Add entry"},
      {"tt_see_attachments", "div", "tt_view_attachments", nullptr},
      {"tt_view_attachments", "button", "notweb", "View attachments"},
      {"tt_zip_attachments", "button", "notuws", "Download all attachments (ZIP file)"},
      {"tt_new_attachments", "div", "tt_add_attachments", nullptr},
      {"tt_add_attachments", "button", "notweb inhbt", "Add attachments via file explorer"},
      {"tt_alt_attachments", "div", "", nullptr},
      {"tt_pick_comment", "p", "", "Select files via file picker"},
      {"tt_filepicker", "input", "inhbt", nullptr},
      {"tt_pick_attachments", "button", "inhbt", "Attach selected files"},
      {"tt_drop_zone", "div", "", nullptr},
      {"tt_drop_comment", "p", "", "Drag one or more files to this drop zone…"},
  };
  for (const Element& want : elements) {
    SCOPED_TRACE(want.id);
    const auto found = doc.all_by_id(want.id);
    // Exactly one: a repeated id would leave it open which element a lookup finds. Stopping here
    // also keeps found[0] valid.
    ASSERT_EQ(found.size(), 1u);
    const Html_Element* e = found[0];
    EXPECT_EQ(e->tag, want.tag);
    EXPECT_EQ(e->attr("class"), want.cls);
    if (want.text) {
      EXPECT_EQ(e->text(), Decode_Html_Text(want.text));
    }
  }
  // The elements come in the order of the table.
  std::vector<std::string> wanted_order, page_order;
  for (const Element& want : elements) wanted_order.push_back(want.id);
  // Walks the page and notes the ids that the table knows, so the result is the table's elements
  // in page order. Elements outside the table, such as tt_h1, may stand between them without
  // affecting the comparison.
  for (const Html_Element* e : doc.elements()) {
    for (const Element& want : elements) {
      if (e->attr("id") == want.id) page_order.push_back(want.id);
    }
  }
  EXPECT_EQ(page_order, wanted_order);

  for (const auto& [input, list] :
       {std::pair{"tt_tag_input", "tt_tag_suggestions"},
        std::pair{"tt_property_key_input", "tt_property_key_suggestions"},
        std::pair{"tt_property_value_input", "tt_property_value_suggestions"}}) {
    // A datalist gives suggestions only to an input whose list attribute holds its id, so each
    // pair must match exactly.
    EXPECT_EQ(doc.by_id(input)->attr("list"), list);
  }
  for (const char* area : {"tt_summary_input", "tt_entry_input"}) {
    const Html_Element* e = doc.by_id(area);
    // Joins three attributes for one comparison, for example "tt_summary_input 10 80". The name
    // must repeat the id.
    EXPECT_EQ(e->attr("name") + " " + e->attr("rows") + " " + e->attr("cols"),
              std::string(area) + " 10 80");
  }
  const Html_Element* picker = doc.by_id("tt_filepicker");
  EXPECT_EQ(picker->attr("type"), "file");
  // Here the name differs from the id, unlike the two text areas above.
  EXPECT_EQ(picker->attr("name"), "filepicker");
  EXPECT_TRUE(picker->has("multiple"));
  // The form must be the first element in this division. The label is then looked for inside it.
  const Html_Element* form = doc.by_id("tt_alt_attachments")->descendants().at(0);
  EXPECT_EQ(form->tag, "form");
  // Needed because the loop checks a label only if it meets one: a form without a label would
  // otherwise pass.
  bool label_found = false;
  for (const Html_Element* e : form->descendants()) {
    if (e->tag == "label") {
      label_found = true;
      // The label has to name the id of the file input, not its name attribute, for a click on it
      // to reach the picker.
      EXPECT_EQ(e->attr("for"), "tt_filepicker");
      EXPECT_EQ(e->text(), "Select files:");
    }
  }
  EXPECT_TRUE(label_found);
}

TEST(Data_Pages, AttachFilesPageLinksToTheTicketAndWaitsForTheButton) {
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  Client_Context_R ctx;
  // A prefix that isn't empty shows whether the link in the heading takes it along.
  ctx.Request.Path_Prefix = "/x";
  const Html_Document doc = Parse_Html(Attach_Files_Page(ctx, "7"));
  const Html_Element* h1 = doc.by_tag("h1").at(0);
  const auto links = h1->descendants();
  // Stops here when the heading holds no link, as the next lines read the first one.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]->tag, "a");
  // The address is made of the prefix, /ticket/ and the number: "/x" and "7" give /x/ticket/7.
  EXPECT_EQ(links[0]->attr("href"), "/x/ticket/7");
  EXPECT_EQ(links[0]->text(), "Ticket 7");

  std::vector<std::string> ids;
  // Limited to the container, so the ids of the surrounding frame need no filtering as they do for
  // the listing pages. There is no validation element in this sequence, unlike on the ticket page.
  for (const Html_Element* e : doc.by_id("aa_container")->descendants()) {
    if (e->has("id")) ids.push_back(e->attr("id"));
  }
  EXPECT_EQ(ids,
            (std::vector<std::string>{"messages", "working", "fault", "aa_num_title", "aa_status",
                                      "aa_title", "aa_instructions", "aa_add_files"}));
  EXPECT_EQ(doc.by_id("messages")->text(), "Not loading yet…");
  EXPECT_EQ(doc.by_id("aa_num_title")->attr("class"), "aa_numTitle");
  EXPECT_EQ(doc.by_id("aa_status")->attr("class"), "aa_status status");
  EXPECT_EQ(doc.by_id("aa_title")->attr("class"), "aa_ticketTitle");
  const Html_Element* button = doc.by_id("aa_add_files");
  // The button must not be usable as delivered. The page starts with "Not loading yet…", so this
  // is the state before the client has done anything.
  EXPECT_TRUE(button->has("disabled"));
  EXPECT_EQ(button->text(), "Attach the files!");
  std::vector<std::string> paragraphs;
  // Takes the text of each element inside the instructions, so markup within a paragraph, such as
  // an emphasised word, would add an entry of its own and fail the comparison.
  for (const Html_Element* p : doc.by_id("aa_instructions")->descendants()) {
    paragraphs.push_back(p->text());
  }
  // The double spaces after some sentences are part of the expected text, so the page must keep
  // them.
  EXPECT_EQ(paragraphs,
            (std::vector<std::string>{
                "A file browser should appear (or have already appeared).  Drag or copy the files "
                "you want to attach to this ticket into that file browser window.",
                "When you have finished, press the button below.",
                "Important!  The files will be removed from this directory and moved into the "
                "ticket's attachments directory.",
                "If you decide you don't want to add any files, press the button without adding "
                "any files.",
            }));
}

}  // namespace
}  // namespace tw::assets2
