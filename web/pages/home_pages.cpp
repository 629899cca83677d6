/*
 * Builds the HTML of the entry pages by joining fixed fragments with parts that depend on the
 * request context. Each page starts with page_start, which yields the head, the top links and the
 * title division, then adds its own body and ends with Page_Footer. Some fragments open an element
 * that another one closes, so their order within a page matters. The search form does not depend
 * on the context and is built once, then shared by all requests.
 */
#include "web/pages/home_pages.hpp"

#include <array>
#include <string>

#include "web/pages/page_frame.hpp"

namespace tw::assets2 {

namespace {

// Path is passed through page_url before it becomes a link target; text goes into the page
// unescaped, so it must be valid HTML.
struct Link {
  std::string_view path;
  std::string_view text;
};

constexpr std::array<Link, 3> k_builtin_searches = {{
    {"/list/s:*: p:earliest:/est",
     "List open tickets with/by earliest deadline/scheduled/review, then status, then title"},
    {"/list/s:*: !p:earliest:/lst",
     "List open tickets without deadline/scheduled/review by last activity, then status, then "
     "title"},
    {"/list/all/s!lt", "List all tickets by status, (reverse) last entry date, then title"},
}};

// As delivered, the creation rule list has no options and the submit button is disabled, so both
// must be changed in the browser before a ticket can be created. The ids are what such code can
// hold on to.
constexpr std::string_view k_new_ticket_form_html =
    "<div id=\"new_ticket\">\n"
    "<table class=\"newticket\">\n"
    "<tr><td colspan=\"2\" id=\"nt_title\">New ticket</td></tr>\n"
    "<tr><td>Title</td><td><input type=\"text\" class=\"nt_input\" id=\"title\" name=\"title\" "
    "size=\"80\"></td></tr>\n"
    "<tr><td>Creation rule</td><td><select id=\"nt_crules\" name=\"crule\"></select></td></tr>\n"
    "<tr><td>Summary</td><td><textarea class=\"nt_input\" id=\"summary\" name=\"summary\" "
    "rows=\"10\" cols=\"80\"></textarea></td></tr>\n"
    "<tr><td colspan=\"2\"><input type=\"submit\" id=\"nt_submit\" disabled "
    "value=\"Create this ticket\"></td></tr>\n"
    "</table>\n"
    "</div>\n";

// Starts by closing the list that special_commands_list leaves open, so it must come directly
// after it.
constexpr std::string_view k_batch_form_html =
    "</ul>\n"
    "<div id=\"batchOuter\">\n"
    "<p>&#x2620; Batch commands &#x2620;</p>\n"
    "<p>Input — multiline commands will not work here!  Use double-quote (\") for arguments "
    "involving spaces.</p>\n"
    "<textarea id=\"batch_input\" rows=\"20\" cols=\"80\"></textarea>\n"
    "<button id=\"runbatch\" class=\"hwre\">&#x2620; Run batch commands &#x2620;</button>\n"
    "<div id=\"batch_output\"></div>\n"
    "</div>\n";

// Closes a division that no fragment in this file opens. It is used only on pages that include
// Status_Divs_HTML, and exactly once on each; the result and search pages have neither.
constexpr std::string_view k_close_frontpage2 = "</div>\n";

struct Choice {
  std::string_view value;
  std::string_view label;
  bool checked;
};

// One radio button with its label; Id names the button for its label only.
std::string radio(std::string_view name, std::string_view id, const Choice& c) {
  std::string out = "<input type=\"radio\" name=\"" + std::string(name) + "\" id=\"" +
                    std::string(id) + "\" value=\"" + std::string(c.value) + "\"";
  if (c.checked) out += " checked";
  return out + "><label for=\"" + std::string(id) + "\">" + std::string(c.label) + "</label>\n";
}

// Spans both columns that row fills. The text is deliberately not escaped, since some callers pass
// input elements in it.
std::string section_row(std::string_view text) {
  return "<tr><td colspan=\"2\" class=\"sq_sec\">" + std::string(text) + "</td></tr>\n";
}

std::string row(std::string_view label, const std::string& controls) {
  return "<tr><td>" + std::string(label) + "</td><td>\n" + controls + "</td></tr>\n";
}

// A field row: the match group sq_<Field>_match and the text input
// sq_<Field>_value with id sq_<Field>_v.
std::string match_row(std::string_view label, std::string_view field) {
  static constexpr std::array<Choice, 3> k_matches = {{
      {":", "Substring", true},
      {"=", "Exact", false},
      {"^", "Prefix", false},
  }};
  // Runs parallel to k_matches by index and must keep its order and length. The ids use these
  // words because the values are punctuation: for field title and i = 1 the button has name
  // sq_title_match, id sq_title_m_exact and value "=".
  static constexpr std::array<std::string_view, 3> k_suffixes = {"sub", "exact", "prefix"};
  const std::string f(field);
  std::string controls;
  for (std::size_t i = 0; i < k_matches.size(); ++i) {
    controls +=
        radio("sq_" + f + "_match", "sq_" + f + "_m_" + std::string(k_suffixes[i]), k_matches[i]);
  }
  controls += "<input type=\"text\" name=\"sq_" + f + "_value\" id=\"sq_" + f + "_v\">\n";
  return row(label, controls);
}

// The button's data-inputfield repeats the id of the text input, which ties the two together:
// sq_dpt_from carries sq_date_from. Input_id also serves as the field's name.
std::string date_row(std::string_view label, std::string_view input_id,
                     std::string_view toggle_id) {
  const std::string in(input_id);
  return row(label, "<input type=\"text\" id=\"" + in + "\" name=\"" + in + "\">\n" +
                        "<button id=\"" + std::string(toggle_id) +
                        "\" class=\"date_picker_toggle\" data-inputfield=\"" + in +
                        "\">&#x1f4c5;</button>\n");
}

std::string make_search_form_html() {
  // The ids are written out beside the choices because they cannot all be derived from the values:
  // the default, Open, has the value "*" but the id sq_s_open. The sort buttons below do derive
  // theirs, so value "t" gives sq_sort_t.
  static constexpr std::array<std::pair<std::string_view, Choice>, 7> k_status = {{
      {"sq_s_all", {"all", "All", false}},
      {"sq_s_open", {"*", "Open (new, open, waiting, deferred)", true}},
      {"sq_s_no", {"no", "New or open", false}},
      {"sq_s_n", {"n", "New", false}},
      {"sq_s_o", {"o", "Open", false}},
      {"sq_s_w", {"w", "Waiting", false}},
      {"sq_s_f", {"f", "Deferred", false}},
  }};
  static constexpr std::array<Choice, 8> k_sort = {{
      {"t", "Title", false},
      {"s", "Status", true},
      {"d", "Deadline", false},
      {"h", "Scheduled", false},
      {"r", "Review", false},
      {"e", "Earliest (of deadline, scheduled or review)", false},
      {"f", "Opened", false},
      {"l", "Last update", false},
  }};
  std::string status;
  for (const auto& [id, choice] : k_status) status += radio("sq_status", id, choice);
  std::string sort;
  for (const Choice& c : k_sort) sort += radio("sq_sort", "sq_sort_" + std::string(c.value), c);

  // The search page does not include Status_Divs_HTML, so the fault division and the messages
  // division are supplied here.
  std::string out(fault_div_html());
  out +=
      "<div class=\"searchq\">\n"
      "<div id=\"messages\" class=\"messages\"></div>\n"
      "<div id=\"new_search\">\n"
      "<table class=\"newsearch\">\n"
      "<tr><td colspan=\"2\">Search tickets</td></tr>\n";
  out += section_row("Ticket selection/filtering");
  out += row("Status", status);
  out += match_row("Any searchable field", "any");
  out += match_row("Ticket number", "number");
  out += match_row("Title", "title");
  out += match_row("Tag", "tag");
  out += match_row("Property key", "propkey");
  out += match_row("Property value", "propval");
  out += section_row("Result ordering (ignored for calendar and activity searches)");
  out += row("Sort key", sort);
  out += row("Reversed?", "<input type=\"checkbox\" name=\"sq_reverse\" id=\"sq_reverse\">\n");
  // This button starts enabled, while the calendar and activity buttons further down start
  // disabled.
  out += section_row("<input type=\"submit\" id=\"sq_submit\" value=\"Search!\">");
  out += section_row("Date range (only for activity and calendar searches)");
  out += date_row("From", "sq_date_from", "sq_dpt_from");
  out += date_row("To", "sq_date_to", "sq_dpt_to");
  out += section_row("User (only for activity searches)");
  out += row("Username (exact or leave empty)",
             "<input type=\"text\" id=\"sq_username\" name=\"sq_username\">\n");
  out += section_row(
      "<input type=\"submit\" id=\"sq_calendar\" value=\"Calendar search!\" disabled>\n"
      "<input type=\"submit\" id=\"sq_activity\" value=\"Activity search!\" disabled>");
  // Closes the table, new_search and searchq, in that order.
  out +=
      "</table>\n"
      "</div>\n"
      "</div>\n";
  return out;
}

// Built on the first call and kept for the life of the process; C++ makes that initialisation safe
// when several threads arrive together. Nothing that varies by request may go into the form, or
// every later user would get the first one's version.
const std::string& search_form_html() {
  static const std::string text = make_search_form_html();
  return text;
}

// The list keeps the order of k_builtin_searches.
std::string builtin_searches(const Client_Context_R& ctx) {
  std::string out = "<ul id=\"nt_searches\">\n";
  for (const Link& l : k_builtin_searches) {
    out += "<li><a href=\"" + page_url(ctx, l.path) + "\">" + std::string(l.text) + "</a></li>\n";
  }
  return out + "</ul>\n";
}

// The search and manual links, and the closing of frontpage2.
std::string front_links(const Client_Context_R& ctx) {
  return "<ul>\n<li><a href=\"" + page_url(ctx, "/search") + "\">Search</a></li>\n<li><a href=\"" +
         page_url(ctx, "/doc/manual") + "\">Manual</a></li>\n</ul>\n" +
         std::string(k_close_frontpage2);
}

// The special-commands list, left open: the batch form closes it.
std::string special_commands_list(const Client_Context_R& ctx) {
  // Page_url is applied to each command, as for the other links. The list lacks its closing tag,
  // so nothing but further items may come between it and the batch form.
  return "<ul id=\"nt_special_commands\">\n<li><a href=\"" + page_url(ctx, "/sc/silo_reload") +
         "\">Reload silo configuration (for updated tags, ACLs, etc.)</a></li>\n<li><a href=\"" +
         page_url(ctx, "/sc/revisit_cache") +
         "\">Reload cache (push pending writes and re-read)</a></li>\n<li><a href=\"" +
         page_url(ctx, "/sc/stop_twdesk") +
         "\">&#x26A0; Stop Tidewell server &#x26A0;</a> (only for twdesk, not twhall)</li>\n";
}

// Everything up to and including the frontpage1 division.
std::string page_start(const Client_Context_R& ctx, Page_Kind kind, std::string_view title,
                       std::string_view heading) {
  // Kind affects only the top links. Heading goes in unescaped, so pass fixed text and never user
  // input. The frontpage1 division is closed here, so callers start their body outside it.
  return Page_Head(ctx) + title_and_body(title) + Top_Links(ctx, kind) +
         "<div class=\"frontpage1\">\n" + User_Header(ctx) + "<h1>" + std::string(heading) +
         "</h1>\n</div>\n";
}

constexpr std::string_view k_home_heading = "Tidewell ticketing system";

}  // namespace

// No separate closing fragment is needed, because front_links already ends with
// k_close_frontpage2; adding one would close a division too many.
UBS Front_Page(const Client_Context_R& ctx) {
  return page_start(ctx, Page_Kind::HOME_PAGE, "Tidewell ticketing system", k_home_heading) +
         std::string(Status_Divs_HTML()) + builtin_searches(ctx) +
         std::string(k_new_ticket_form_html) + front_links(ctx) + Page_Footer();
}

// Leaves out front_links, so it must append k_close_frontpage2 itself, as the new-ticket page
// does.
UBS Predefined_Searches_Page(const Client_Context_R& ctx) {
  return page_start(ctx, Page_Kind::HOME_PAGE_SEARCHES_ONLY, "Predefined Tidewell searches",
                    k_home_heading) +
         std::string(Status_Divs_HTML()) + builtin_searches(ctx) + std::string(k_close_frontpage2) +
         Page_Footer();
}

UBS New_Ticket_Page(const Client_Context_R& ctx) {
  return page_start(ctx, Page_Kind::HOME_PAGE_NEW_TICKET_ONLY, "New Tidewell ticket",
                    k_home_heading) +
         std::string(Status_Divs_HTML()) + std::string(k_new_ticket_form_html) +
         std::string(k_close_frontpage2) + Page_Footer();
}

// The order is fixed: the batch form first ends the open command list, then adds its own division,
// and only then is the outer division closed.
UBS Special_Commands_Page(const Client_Context_R& ctx) {
  return page_start(ctx, Page_Kind::SPECIAL_COMMANDS_PAGE, "Special commands for Tidewell",
                    k_home_heading) +
         std::string(Status_Divs_HTML()) + special_commands_list(ctx) +
         std::string(k_batch_form_html) + std::string(k_close_frontpage2) + Page_Footer();
}

// Result is the one page argument that is not fixed text, so it is escaped: a result of "<b>" is
// shown as those characters and not taken as markup. There are no status divisions here, hence no
// k_close_frontpage2.
UBS Special_Command_Result_Page(const Client_Context_R& ctx, std::string_view result) {
  return page_start(ctx, Page_Kind::OTHER_PAGE, "Result of Tidewell special command",
                    k_home_heading) +
         "<div class=\"sc_result\">" + html_escape(result) + "</div>\n" + Page_Footer();
}

// The form brings its own message divisions and closes all it opens, so only the footer follows.
UBS Search_Page(const Client_Context_R& ctx) {
  return page_start(ctx, Page_Kind::SEARCH_PAGE, "Search Tidewell tickets",
                    "Search Tidewell tickets") +
         search_form_html() + Page_Footer();
}

}  // namespace tw::assets2
