/*
 * Builds the ticket data pages as empty skeletons: no ticket is read here, and the request's
 * arguments travel to the browser in the data attributes of one container division. Each public
 * function picks a fixed body, makes container, title and heading from its arguments, and hands
 * them to data_page, which joins them with the common frame. Text for titles and headings must be
 * escaped before data_page gets it, while container takes raw values and escapes them itself. The
 * bodies hold no request data, so each is built on first use and then shared by all threads
 * without a lock.
 */
#include "web/pages/data_pages.hpp"

#include <string>

#include "web/pages/page_frame.hpp"

namespace tw::assets2 {

namespace {

// Comes first in each body, and is what the reader sees until a script replaces it.
constexpr std::string_view k_not_loading_messages =
    "<div id=\"messages\" class=\"messages\">Not loading yet…</div>\n";

// Used by the ticket list only. The buttons start disabled, so a press does nothing until a script
// enables them.
constexpr std::string_view k_export_buttons =
    "<div>\n"
    "<button id=\"ss_csv_listing\" disabled>CSV</button>\n"
    "<button id=\"ss_json_listing\" disabled>JSON</button>\n"
    "<button id=\"ss_fulljson_listing\" disabled>JSON (full)</button>\n"
    "</div>\n";

// The body of the list, calendar and activity pages: Reload_Id names the
// reload button, Listing_Class the result division's classes.
std::string listing_body(std::string_view reload_id, bool export_buttons,
                         std::string_view listing_class) {
  // The arguments go into the markup unescaped, which suits the literals that the three callers
  // pass; request text must not come this way. The result division has the id ss_listing on all
  // three pages, so they can be told apart only by its classes, the reload button or the
  // container.
  std::string out(k_not_loading_messages);
  out += fault_div_html();
  out += "<div id=\"validation\" class=\"validation\"></div>\n";
  out += "<div class=\"buttons1\"><button id=\"" + std::string(reload_id) +
         "\" class=\"hwre\">&#x1f5d8;</button></div>\n";
  // Without the buttons their ids are absent from the page, so a script shared by the three pages
  // must not count on finding them.
  if (export_buttons) out += k_export_buttons;
  out += "<div class=\"break\"></div>\n";
  out += "<div id=\"ss_listing\" class=\"" + std::string(listing_class) + "\"></div>\n";
  return out;
}

std::string make_ticket_body_html() {
  // Takes no ticket number: the same text serves every ticket, and the number stands only in the
  // container, title and heading around it.
  std::string out(k_not_loading_messages);
  out += working_div_html();
  out += "<div id=\"attachCounter\" class=\"attachCounter\"></div>\n";
  out += fault_div_html();
  // Scripts and styles can find these elements only by id or class, so a renamed one must be
  // changed there too. Each list attribute must equal the id of its datalist, as tt_tag_input does
  // with tt_tag_suggestions, or the input offers no suggestions. Every division opened here must
  // also be closed here, since data_page adds just one closing tag, the container's.
  out +=
      "<div id=\"validation\" class=\"validation\"></div>\n"
      "<div class=\"buttons1\">\n"
      "<button id=\"tt_reload\" class=\"hwre\">&#x1f5d8;</button>\n"
      "<button id=\"tt_expandReduceMerged\" class=\"hwre\">?</button>\n"
      "<button id=\"tt_expandReduceBoring\" class=\"hwre\">?</button>\n"
      "</div>\n"
      "<div class=\"break\"></div>\n"
      "<div id=\"tt_num_title\" class=\"tt_numTitle\">\n"
      "<button id=\"tt_copy_number\" class=\"clipboard_button tt_copyNumber\" "
      "disabled>&#x1f4cb;</button>\n"
      "<div id=\"tt_number\" class=\"tt_ticketNumber\"></div>\n"
      "<div id=\"tt_status\"></div>\n"
      "<div id=\"tt_title\" class=\"tt_ticketTitle\"></div>\n"
      "</div>\n"
      "<div id=\"tt_summary\" class=\"summary\"></div>\n"
      "<div id=\"tt_edit_title\" class=\"tt_edit_title\">\n"
      "<input type=\"text\" id=\"tt_title_input\" class=\"inhbt\">\n"
      "<button id=\"tt_title_change\" class=\"inhbt\" disabled>Change title</button>\n"
      "</div>\n"
      "<div id=\"tt_status_buttons\" class=\"tt_status_buttons\"></div>\n"
      "<div id=\"tt_edit_summary\" class=\"tt_edit_summary\">\n"
      "<textarea id=\"tt_summary_input\" name=\"tt_summary_input\" rows=\"10\" cols=\"80\" "
      "class=\"inhbt\"></textarea>\n"
      "<button id=\"tt_summary_change\" class=\"inhbt\" disabled>Change summary</button>\n"
      "</div>\n"
      "<div id=\"tt_tp\" class=\"tp\"></div>\n"
      "<div id=\"tt_tp_add\" class=\"tt_tp_add\">\n"
      "<div id=\"tt_tag_new\" class=\"tt_tag_add\">\n"
      "<button id=\"tt_tag_clear\" class=\"hwre inhbt\">&#x239A;</button>\n"
      "<input type=\"text\" id=\"tt_tag_input\" class=\"inhbt\" list=\"tt_tag_suggestions\">\n"
      "<datalist id=\"tt_tag_suggestions\"></datalist>\n"
      "<button id=\"tt_tag_add\" class=\"inhbt\" disabled>Add tag</button>\n"
      "</div>\n"
      "<div id=\"tt_property_new\" class=\"tt_tp_edit\">\n"
      "<button id=\"tt_property_clear\" class=\"hwre inhbt\">&#x239A;</button>\n"
      "<input type=\"text\" id=\"tt_property_key_input\" class=\"inhbt\" "
      "list=\"tt_property_key_suggestions\">\n"
      "<datalist id=\"tt_property_key_suggestions\"></datalist>\n"
      "<input type=\"text\" id=\"tt_property_value_input\" class=\"inhbt\" "
      "list=\"tt_property_value_suggestions\">\n"
      "<datalist id=\"tt_property_value_suggestions\"></datalist>\n"
      "<button id=\"tt_property_value_date_picker_toggle\" class=\"datePickerToggle inhbt\" "
      "disabled>&#x1f4c5;</button>\n"
      "<button id=\"tt_property_add\" class=\"inhbt\" disabled>Add property</button>\n"
      "</div>\n"
      "</div>\n"
      "<div id=\"tt_listing\" class=\"tt_listing listing\"></div>\n"
      "<div id=\"tt_new_entry\" class=\"tt_add_entry\">\n"
      "<textarea id=\"tt_entry_input\" name=\"tt_entry_input\" rows=\"10\" cols=\"80\" "
      "class=\"inhbt\"></textarea>\n"
      "<button id=\"tt_add_entry\" class=\"inhbt\" disabled>Add entry</button>\n"
      "</div>\n"
      "<div id=\"tt_see_attachments\" class=\"tt_view_attachments\">\n"
      "<button id=\"tt_view_attachments\" class=\"notweb\" disabled>View attachments</button>\n"
      "<button id=\"tt_zip_attachments\" class=\"notuws\" disabled>Download all attachments "
      "(ZIP file)</button>\n"
      "</div>\n"
      "<div id=\"tt_new_attachments\" class=\"tt_add_attachments\">\n"
      "<button id=\"tt_add_attachments\" class=\"notweb inhbt\" disabled>Add attachments via "
      "file explorer</button>\n"
      "</div>\n"
      "<div id=\"tt_alt_attachments\">\n"
      "<form>\n"
      "<p id=\"tt_pick_comment\">Select files via file picker</p>\n"
      "<label for=\"tt_filepicker\">Select files:</label>\n"
      "<input type=\"file\" id=\"tt_filepicker\" name=\"filepicker\" multiple class=\"inhbt\">\n"
      "<button id=\"tt_pick_attachments\" class=\"inhbt\" disabled>Attach selected "
      "files</button>\n"
      "</form>\n"
      "</div>\n"
      "<div id=\"tt_drop_zone\">\n"
      "<p id=\"tt_drop_comment\">Drag one or more files to this drop zone…</p>\n"
      "</div>\n";
  return out;
}

std::string make_attach_files_body_html() {
  // Has the working and fault divisions of the ticket page but no validation division or
  // attachment counter. Its single button starts disabled, so it cannot be pressed before a script
  // enables it.
  std::string out(k_not_loading_messages);
  out += working_div_html();
  out += fault_div_html();
  out +=
      "<div id=\"aa_num_title\" class=\"aa_numTitle\">\n"
      "<div id=\"aa_status\" class=\"aa_status status\"></div>\n"
      "<div id=\"aa_title\" class=\"aa_ticketTitle\"></div>\n"
      "</div>\n"
      "<div>\n"
      "<div id=\"aa_instructions\">\n"
      "<p>A file browser should appear (or have already appeared).  Drag or copy the files you "
      "want to attach to this ticket into that file browser window.</p>\n"
      "<p>When you have finished, press the button below.</p>\n"
      "<p>Important!  The files will be removed from this directory and moved into the "
      "ticket's attachments directory.</p>\n"
      "<p>If you decide you don't want to add any files, press the button without adding any "
      "files.</p>\n"
      "</div>\n"
      "<button id=\"aa_add_files\" disabled>Attach the files!</button>\n"
      "</div>\n";
  return out;
}

// Title (escaped) to the end of the page around Container_Open (the
// container's opening tag), Heading (escaped) and Body.
std::string data_page(const Client_Context_R& ctx, const std::string& title,
                      const std::string& container_open, const std::string& heading,
                      std::string_view body) {
  // The closing tag after body belongs to container_open, so body must close whatever it opens.
  // Top_Links stands before the container, User_Header and heading inside it. The heading is
  // inserted as it is: request text that a caller forgot to escape would become markup.
  return Page_Head(ctx) + title_and_body(title) + Top_Links(ctx, Page_Kind::OTHER_PAGE) +
         container_open + User_Header(ctx) + heading + std::string(body) + "</div>\n" +
         Page_Footer();
}

// id="Name" class="Name" and the data- attributes, values escaped.
std::string container(std::string_view name,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> data) {
  // One name serves as id and class. Name "tt_container" with ticket 12 gives id="tt_container"
  // class="tt_container" data-ticket="12"; an empty number still writes data-ticket="". Names are
  // literals and go in unescaped, but values come from the request, and an unescaped quotation
  // mark would end the attribute early.
  std::string out = "<div id=\"" + std::string(name) + "\" class=\"" + std::string(name) + "\"";
  for (const auto& [attribute, value] : data) {
    out += " data-" + std::string(attribute) + "=\"" + html_escape(value) + "\"";
  }
  return out + ">\n";
}

// “Text”, escaped.
std::string quoted(std::string_view text) { return "“" + html_escape(text) + "”"; }

// Empty places behind the two dates for a script to fill. They belong in headings only: a title
// holds plain text, and a tag there would show as characters.
constexpr std::string_view k_date_spans_from = "<span id=\"ss_df\"></span>";
constexpr std::string_view k_date_spans_to = "<span id=\"ss_dt\"></span>";

}  // namespace

UBS List_Page(const Client_Context_R& ctx, std::string_view filter, std::string_view sort) {
  // Already escaped by quoted, so title and heading can share it. The container takes filter and
  // sort raw; handing it escaped text would escape twice, and a script would read entities instead
  // of the filter.
  const std::string args = "filter " + quoted(filter) + ", sort " + quoted(sort);
  // The language guarantees a single initialisation even when several requests arrive together.
  // data_page gets a view of the string, which stays valid because the static outlives the call
  // and is const.
  static const std::string body = listing_body("ss_reload", true, "ss_listing listing");
  return data_page(ctx, "List tickets with " + args,
                   container("ss_container", {{"filter", filter}, {"sort", sort}}),
                   "<h1>Search with " + args + "</h1>\n", body);
}

UBS Calendar_Page(const Client_Context_R& ctx, std::string_view from, std::string_view to,
                  std::string_view filter) {
  // Escaped copies for title and heading, while the container gets the raw dates. The two texts
  // differ only by the date spans, so a change of wording belongs in both.
  const std::string f = html_escape(from), t = html_escape(to);
  static const std::string body = listing_body("ssc_reload", false, "cal_listing listing");
  return data_page(ctx, "Calendar from " + f + " to " + t + " with filter " + quoted(filter),
                   container("ssc_container", {{"filter", filter}, {"dfrom", from}, {"dto", to}}),
                   "<h1>Calendar from " + f + std::string(k_date_spans_from) + " to " + t +
                       std::string(k_date_spans_to) + " with filter " + quoted(filter) + "</h1>\n",
                   body);
}

UBS Activity_Page(const Client_Context_R& ctx, std::string_view from, std::string_view to,
                  std::string_view user, std::string_view filter) {
  // All arguments are string views, so the compiler does not notice a swap: the parameters have
  // user before filter, while the text and the data attributes name the filter first.
  const std::string f = html_escape(from), t = html_escape(to);
  const std::string tail = " with filter " + quoted(filter) + " for user " + quoted(user);
  static const std::string body = listing_body("ssa_reload", false, "ss_listing listing");
  return data_page(
      ctx, "Activity from " + f + " to " + t + tail,
      container("ssa_container", {{"filter", filter}, {"dfrom", from}, {"dto", to}, {"sun", user}}),
      "<h1>Activity from " + f + std::string(k_date_spans_from) + " to " + t +
          std::string(k_date_spans_to) + tail + "</h1>\n",
      body);
}

UBS Ticket_Page(const Client_Context_R& ctx, std::string_view number) {
  static const std::string body = make_ticket_body_html();
  // An empty number is accepted: the heading then reads "Ticket" with nothing after it, and
  // data-ticket is present but empty, which a script can tell from a missing attribute.
  const std::string n = html_escape(number);
  return data_page(ctx, "Ticket " + n, container("tt_container", {{"ticket", number}}),
                   "<h1 id=\"tt_h1\">Ticket " + n + "</h1>\n", body);
}

UBS Attach_Files_Page(const Client_Context_R& ctx, std::string_view number) {
  static const std::string body = make_attach_files_body_html();
  const std::string n = html_escape(number);
  // The heading links back to the ticket through page_url, so this code does not assume where the
  // server's root lies. Unlike the ticket page's heading it has no id.
  return data_page(ctx, "Attach files for ticket " + n,
                   container("aa_container", {{"ticket", number}}),
                   "<h1><a href=\"" + page_url(ctx, "/ticket/" + std::string(number)) +
                       "\">Ticket " + n + "</a></h1>\n",
                   body);
}

}  // namespace tw::assets2
