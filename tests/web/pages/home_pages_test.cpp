/*
 * Builds the home, search and special-command pages as strings, parses each into an element tree
 * and compares ids, links, texts and attributes with literal expectations. The helpers at the top
 * flatten a tree into vectors of strings, so that one comparison settles content, order and
 * absence together. Each test sets a server kind through a scope object before it builds a page,
 * because the page's top bar cannot be made without one. Element pointers belong to the parsed
 * document, which therefore has to stay alive while they are in use.
 */
#include "web/pages/home_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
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

// The ids of a document in order, for checking what a page holds and where.
std::vector<std::string> Ids(const Html_Document& doc) {
  std::vector<std::string> out;
  for (const Html_Element* e : doc.elements()) {
    // Elements without an id are skipped, and a repeated id is listed each time it occurs, so a
    // duplicate shows up in a comparison.
    if (e->has("id")) out.push_back(e->attr("id"));
  }
  return out;
}

// The ids that matter for the order of the front page's parts.
std::vector<std::string> Part_Ids(const Html_Document& doc) {
  const std::vector<std::string> parts = {"working",     "fault",      "messages",
                                          "nt_searches", "new_ticket", "nt_special_commands",
                                          "batchOuter"};
  std::vector<std::string> out;
  for (const std::string& id : Ids(doc)) {
    // Ids outside the list are dropped, so a control such as nt_title does not disturb the result,
    // while a missing, moved or repeated part does.
    if (std::find(parts.begin(), parts.end(), id) != parts.end()) out.push_back(id);
  }
  return out;
}

// Href and text of every link inside an element.
std::vector<std::string> Links(const Html_Element* e) {
  std::vector<std::string> out;
  for (const Html_Element* a : e->descendants()) {
    // Address and text are joined by one blank, so a link to /r/search with the text Search
    // becomes "/r/search Search".
    if (a->tag == "a") out.push_back(a->attr("href") + " " + a->text());
  }
  return out;
}

// The division of a class that is a direct part of the body.
const Html_Element* Body_Division(const Html_Document& doc, std::string_view cls) {
  const Html_Element* body = doc.by_tag("body").at(0);
  for (const auto& node : body->children) {
    // Text nodes carry no element, so the null check has to come first. The class attribute must
    // equal cls as a whole, and a division nested deeper in the body is not found. The pointer
    // returned is owned by doc.
    if (node.element && node.element->attr("class") == cls) return node.element.get();
  }
  return nullptr;
}

// The front page holds both the search list and the new-ticket form, while the other three pages
// hold one main part each. Comparing the complete id list also proves absence: "hso" fails as soon
// as new_ticket appears on it.
TEST(Home_Pages, EachFrontPageFormHoldsItsPartsInOrderInsideFrontpage2) {
  struct Case {
    const char* name;
    std::function<std::string(const Client_Context_R&)> build;
    std::vector<std::string> parts;
    bool front_links;
  };
  const std::vector<Case> cases = {
      {"front", Front_Page, {"working", "fault", "messages", "nt_searches", "new_ticket"}, true},
      {"hso", Predefined_Searches_Page, {"working", "fault", "messages", "nt_searches"}, false},
      {"hnt", New_Ticket_Page, {"working", "fault", "messages", "new_ticket"}, false},
      {"sc",
       Special_Commands_Page,
       {"working", "fault", "messages", "nt_special_commands", "batchOuter"},
       false},
  };
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  Client_Context_R ctx;
  // A prefix that is not empty makes the link check below cover it too: "/r" and "/search" must
  // come out as "/r/search".
  ctx.Request.Path_Prefix = "/r";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Html_Document doc = Parse_Html(c.build(ctx));
    EXPECT_EQ(Part_Ids(doc), c.parts);
    const Html_Element* first = Body_Division(doc, "frontpage1");
    // The pointer is used right after this, so a missing division has to end the test here and not
    // just record a failure.
    ASSERT_NE(first, nullptr);
    // Descendants come in document order, so these two lines pin the user header to the start of
    // the division and the heading to its end.
    EXPECT_EQ(first->descendants().at(0)->attr("class"), "ushead");
    EXPECT_EQ(first->descendants().back()->tag, "h1");
    const Html_Element* second = Body_Division(doc, "frontpage2");
    ASSERT_NE(second, nullptr);
    for (const std::string& id : c.parts) {
      // These two parts are checked for their order only; where they stand relative to frontpage2
      // is left open.
      if (id == "working" || id == "fault") continue;
      bool inside = false;
      // The flag collects over all descendants, so a part counts as inside at whatever depth it is
      // nested.
      for (const Html_Element* e : second->descendants()) inside |= e->attr("id") == id;
      EXPECT_TRUE(inside) << id;
    }
    const std::vector<std::string> front = {"/r/search Search", "/r/doc/manual Manual"};
    const std::vector<std::string> links = Links(second);
    // The size is tested first, since end() - 2 on a shorter vector would point before its
    // beginning. Only the last two links are compared, so the search links that precede them on
    // the front page do not matter; on "hso" the tail is two search links and the result is false.
    const bool has_front_links =
        links.size() >= 2 && std::equal(front.begin(), front.end(), links.end() - 2);
    EXPECT_EQ(has_front_links, c.front_links);
  }
}

TEST(Home_Pages, BuiltinSearchesAndNewTicketForm) {
  test::Server_Kind_Scope scope(Server_T::S_WEB);
  Client_Context_R ctx;
  ctx.Request.Path_Prefix = "/r";
  const Html_Document doc = Parse_Html(Front_Page(ctx));
  const Html_Element* searches = doc.by_id("nt_searches");
  ASSERT_NE(searches, nullptr);
  EXPECT_EQ(searches->tag, "ul");
  // The filter in an address can contain a blank itself, so the joined string does not mark where
  // the address ends. In the first entry the address is "/r/list/s:*: p:earliest:/est" and the
  // text starts at "List".
  EXPECT_EQ(Links(searches),
            (std::vector<std::string>{
                "/r/list/s:*: p:earliest:/est List open tickets with/by earliest "
                "deadline/scheduled/review, then status, then title",
                "/r/list/s:*: !p:earliest:/lst List open tickets without "
                "deadline/scheduled/review by last activity, then status, then title",
                "/r/list/all/s!lt List all tickets by status, (reverse) last entry date, then "
                "title",
            }));

  struct Control {
    const char* id;
    const char* tag;
    // Attributes that must be present with exactly these values; further ones on the element are
    // not rejected.
    std::vector<std::pair<std::string, std::string>> attributes;
  };
  const std::vector<Control> controls = {
      {"nt_title", "td", {{"colspan", "2"}}},
      {"title",
       "input",
       {{"type", "text"}, {"class", "nt_input"}, {"name", "title"}, {"size", "80"}}},
      {"nt_crules", "select", {{"name", "crule"}}},
      {"summary",
       "textarea",
       {{"class", "nt_input"}, {"name", "summary"}, {"rows", "10"}, {"cols", "80"}}},
      {"nt_submit",
       "input",
       {{"type", "submit"}, {"disabled", ""}, {"value", "Create this ticket"}}},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.id);
    const Html_Element* e = doc.by_id(c.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tag, c.tag);
    for (const auto& [name, value] : c.attributes) {
      // Presence is a condition of its own, because disabled is expected with an empty value and
      // comparing values alone would say little about whether the attribute is there.
      ASSERT_TRUE(e->has(name)) << name;
      EXPECT_EQ(e->attr(name), value) << name;
    }
  }
  EXPECT_EQ(doc.by_id("nt_title")->text(), "New ticket");
  // Children include text as well as elements, so the select has to arrive with neither options
  // nor text in it.
  EXPECT_TRUE(doc.by_id("nt_crules")->children.empty());
  EXPECT_EQ(doc.by_id("new_ticket")->descendants().at(0)->attr("class"), "newticket");
}

TEST(Home_Pages, SpecialCommandsListTheStopCommandOnBothServersAndTheBatchForm) {
  for (Server_T server : {Server_T::S_UWS, Server_T::S_WEB}) {
    SCOPED_TRACE(global_server::Server_T_Images[int(server)]);
    test::Server_Kind_Scope scope(server);
    Client_Context_R ctx;
    const Html_Document doc = Parse_Html(Special_Commands_Page(ctx));
    const Html_Element* list = doc.by_id("nt_special_commands");
    ASSERT_NE(list, nullptr);
    // The tree holds decoded text, so an expected label written with character references is
    // decoded before the comparison. The context has no prefix set here, hence the addresses start
    // directly at /sc.
    EXPECT_EQ(Links(list),
              (std::vector<std::string>{
                  "/sc/silo_reload Reload silo configuration (for updated tags, ACLs, etc.)",
                  "/sc/revisit_cache Reload cache (push pending writes and re-read)",
                  "/sc/stop_twdesk " + Decode_Html_Text("&#x26A0; Stop Tidewell server &#x26A0;"),
              }));
    std::vector<const Html_Element*> items;
    for (const Html_Element* e : list->descendants()) {
      if (e->tag == "li") items.push_back(e);
    }
    ASSERT_EQ(items.size(), 3u);
    // The text of an item spans the link and the words after it, which is why the remark in
    // brackets appears here but not among the links above.
    EXPECT_EQ(items[2]->text(), Decode_Html_Text("&#x26A0; Stop Tidewell server &#x26A0; (only "
                                                 "for twdesk, not twhall)"));
    const auto parts = doc.by_id("batchOuter")->descendants();
    // The exact count guards the indexes 0 to 4 below and also rules out an extra wrapper element
    // among the five parts.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0]->text(), Decode_Html_Text("&#x2620; Batch commands &#x2620;"));
    EXPECT_EQ(parts[1]->text(),
              "Input — multiline commands will not work here!  Use double-quote (\") for "
              "arguments involving spaces.");
    EXPECT_EQ(parts[2]->attr("id"), "batch_input");
    EXPECT_EQ(parts[2]->tag, "textarea");
    EXPECT_EQ(parts[2]->attr("rows") + "x" + parts[2]->attr("cols"), "20x80");
    EXPECT_EQ(parts[3]->attr("id"), "runbatch");
    EXPECT_EQ(parts[3]->attr("class"), "hwre");
    EXPECT_FALSE(parts[3]->has("disabled"));
    EXPECT_EQ(parts[3]->text(), Decode_Html_Text("&#x2620; Run batch commands &#x2620;"));
    EXPECT_EQ(parts[4]->attr("id"), "batch_output");
  }
}

TEST(Home_Pages, ResultPageShowsTheTextRightAfterTheTitleDivision) {
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  Client_Context_R ctx;
  // The text contains markup characters and quotes. It has to be escaped in the page for the
  // parsed text at the end of the test to equal it again.
  const std::string html = Special_Command_Result_Page(ctx, "OK, <stopping> & \"done\"");
  const Html_Document doc = Parse_Html(html);
  EXPECT_EQ(doc.by_id("messages"), nullptr);
  EXPECT_EQ(doc.by_id("working"), nullptr);
  const Html_Element* body = doc.by_tag("body").at(0);
  std::vector<std::string> classes;
  for (const auto& node : body->children) {
    if (node.element) classes.push_back(node.element->attr("class"));
  }
  // The list covers each direct child element of the body in order, so nothing can slip in between
  // the title division and the result.
  EXPECT_EQ(classes, (std::vector<std::string>{"toplink", "frontpage1", "sc_result", "footer"}));
  EXPECT_EQ(Body_Division(doc, "sc_result")->text(), "OK, <stopping> & \"done\"");
}

TEST(Home_Pages, SearchFormStartsWithItsDefaultsAndBothDateSearchesDisabled) {
  test::Server_Kind_Scope scope(Server_T::S_UWS);
  Client_Context_R ctx;
  const Html_Document doc = Parse_Html(Search_Page(ctx));
  EXPECT_EQ(doc.by_id("working"), nullptr);
  ASSERT_NE(doc.by_id("fault"), nullptr);
  const Html_Element* searchq = doc.by_id("messages");
  ASSERT_NE(searchq, nullptr);

  // Radio groups: every value with its label, the checked one marked "*".
  std::map<std::string, std::vector<std::string>> groups;
  const auto all = doc.elements();
  // Walks the elements in document order and relies on each radio button being followed at once by
  // its label, which is read from position i + 1.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Html_Element* e = all[i];
    if (e->tag != "input" || e->attr("type") != "radio") continue;
    ASSERT_LT(i + 1, all.size());
    const Html_Element* label = all[i + 1];
    ASSERT_EQ(label->tag, "label");
    EXPECT_EQ(label->attr("for"), e->attr("id"));
    // The mark comes before the value, so the checked status whose value is itself "*" reads "**
    // Open …", and a checked ":" reads "*: Substring". Buttons are grouped by name, as a browser
    // groups them.
    groups[e->attr("name")].push_back((e->has("checked") ? "*" : "") + e->attr("value") + " " +
                                      label->text());
  }
  const std::vector<std::string> match = {"*: Substring", "= Exact", "^ Prefix"};
  std::map<std::string, std::vector<std::string>> expected = {
      {"sq_status",
       {"all All", "** Open (new, open, waiting, deferred)", "no New or open", "n New", "o Open",
        "w Waiting", "f Deferred"}},
      {"sq_sort",
       {"t Title", "*s Status", "d Deadline", "h Scheduled", "r Review",
        "e Earliest (of deadline, scheduled or review)", "f Opened", "l Last update"}},
  };
  for (const char* field : {"any", "number", "title", "tag", "propkey", "propval"}) {
    // The six text fields follow one naming scheme: for "tag" the radio group is sq_tag_match, the
    // input's id is sq_tag_v and its name is sq_tag_value.
    expected[std::string("sq_") + field + "_match"] = match;
    const Html_Element* input = doc.by_id(std::string("sq_") + field + "_v");
    ASSERT_NE(input, nullptr) << field;
    EXPECT_EQ(input->attr("name"), std::string("sq_") + field + "_value");
  }
  // Comparing whole maps also fails on a radio group that is not expected, and on a second checked
  // button within a group.
  EXPECT_EQ(groups, expected);
  for (const char* id :
       {"sq_s_all", "sq_s_open", "sq_s_no", "sq_s_n", "sq_s_o", "sq_s_w", "sq_s_f"}) {
    EXPECT_NE(doc.by_id(id), nullptr) << id;
  }

  struct Control {
    const char* id;
    std::string shape;  // type, name, value, disabled, checked
  };
  // Condenses a control into one line. A null element gives "(missing)", so an absent control
  // fails with a readable text and the loop goes on. Empty parts keep their blanks: a submit
  // button without a name reads "input submit  Search!" with two blanks.
  auto shape = [](const Html_Element* e) {
    if (!e) return std::string("(missing)");
    return e->tag + " " + e->attr("type") + " " + e->attr("name") + " " + e->attr("value") +
           (e->has("disabled") ? " disabled" : "") + (e->has("checked") ? " checked" : "");
  };
  const std::vector<Control> controls = {
      {"sq_reverse", "input checkbox sq_reverse "},
      {"sq_submit", "input submit  Search!"},
      {"sq_date_from", "input text sq_date_from "},
      {"sq_date_to", "input text sq_date_to "},
      {"sq_username", "input text sq_username "},
      {"sq_calendar", "input submit  Calendar search! disabled"},
      {"sq_activity", "input submit  Activity search! disabled"},
  };
  for (const Control& c : controls) EXPECT_EQ(shape(doc.by_id(c.id)), c.shape) << c.id;
  for (const auto& [toggle, field] :
       {std::pair{"sq_dpt_from", "sq_date_from"}, std::pair{"sq_dpt_to", "sq_date_to"}}) {
    const Html_Element* e = doc.by_id(toggle);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->attr("class"), "date_picker_toggle");
    // The toggle refers to its text field by the field's id, which is the same id the controls
    // table looks up.
    EXPECT_EQ(e->attr("data-inputfield"), field);
    EXPECT_EQ(e->text(), Decode_Html_Text("&#x1f4c5;"));
  }
  // The submit buttons and the section rows span both columns with class sq_sec.
  for (const char* id : {"sq_submit", "sq_calendar"}) {
    bool in_section = false;
    for (const Html_Element* td : doc.by_tag("td")) {
      if (td->attr("class") != "sq_sec" || td->attr("colspan") != "2") continue;
      for (const Html_Element* e : td->descendants()) in_section |= e->attr("id") == id;
    }
    EXPECT_TRUE(in_section) << id;
  }
  const Html_Element* table = doc.by_id("new_search")->descendants().at(0);
  EXPECT_EQ(table->attr("class"), "newsearch");
  EXPECT_EQ(doc.by_tag("td").at(0)->text(), "Search tickets");
  // The title cell is the first cell of the table and, unlike the section cells looked for above,
  // has no class.
  EXPECT_FALSE(doc.by_tag("td").at(0)->has("class"));
}

}  // namespace
}  // namespace tw::assets2
