/*
 * Parses a small, strict form of HTML into a tree of elements and text, and answers queries on
 * that tree. A cursor moves forward once over the input; each element is read by a recursive call,
 * and text runs and attribute values are decoded as they are met. Input that breaks the rules is
 * not repaired: the first violation throws std::runtime_error with its byte offset. The queries
 * walk the tree depth first, so results come in document order, and they return pointers into the
 * tree, which must outlive them.
 */
#include "support/html_tree.hpp"

#include <cctype>
#include <cstdint>
#include <set>
#include <stdexcept>

namespace tw::test {

namespace {

// These have no content and take no end tag: a "</br>" is left for the enclosing element, which
// rejects it as a mismatch. The lookup is case-sensitive.
const std::set<std::string, std::less<>> k_void_elements = {
    "area",  "base", "br",   "col",    "embed", "hr", "img",
    "input", "link", "meta", "source", "track", "wbr"};

// Callers rely on this not returning: they use positions right after a check without testing them
// again.
[[noreturn]] void fail(std::size_t offset, const std::string& what) {
  throw std::runtime_error("HTML at offset " + std::to_string(offset) + ": " + what);
}

// Picks the sequence length by the size of the code point and puts six bits in each continuation
// byte. For example 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes Text, which starts at Base in the document (for the offsets of
// failures).
std::string decode(std::string_view text, std::size_t base) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // The name is whatever stands before the next ';', however far off, so a bare '&' fails either
    // here or as an unknown name: "a & b;" yields the name " b".
    const std::size_t end = text.find(';', i);
    if (end == std::string_view::npos) fail(base + i, "'&' starts no character reference");
    const std::string_view name = text.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "#39") {
      // The length test sends a bare "#x" to the decimal branch, which rejects the 'x' as no
      // digit.
      out += '\'';
    } else if (name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
      std::uint32_t cp = 0;
      for (char c : name.substr(2)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) fail(base + i, "bad hex reference");
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        // For "&#x27;" this goes 2, then 2 * 16 + 7 = 39, the apostrophe.
        cp = cp * 16 + static_cast<std::uint32_t>(digit);
      }
      append_utf8(out, cp);
    } else if (name.size() > 1 && name[0] == '#') {
      std::uint32_t cp = 0;
      for (char c : name.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) fail(base + i, "bad reference");
        cp = cp * 10 + static_cast<std::uint32_t>(c - '0');
      }
      append_utf8(out, cp);
    } else {
      fail(base + i, "unknown character reference &" + std::string(name) + ";");
    }
    // The loop's own increment then steps over the ';'. Decoded output is not scanned again, so
    // "&amp;lt;" becomes "&lt;" and not "<".
    i = end;
  }
  return out;
}

bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Holds a view of the input and a cursor that is never reset, so an object serves for one read()
// while the input lives.
class Reader {
 public:
  explicit Reader(std::string_view html) : html_(html) {}

  Html_Document read() {
    Html_Document doc;
    skip_blanks();
    // A leading "<!" passes this test and is refused in read_element.
    if (!starts_with("<") || starts_with("</")) fail(pos_, "no root element");
    read_element(doc.root);
    skip_blanks();
    if (pos_ != html_.size()) fail(pos_, "text after the root element");
    return doc;
  }

 private:
  bool starts_with(std::string_view s) const { return html_.substr(pos_).starts_with(s); }

  void skip_blanks() {
    while (pos_ < html_.size() && std::isspace(static_cast<unsigned char>(html_[pos_]))) ++pos_;
  }

  std::string read_name() {
    const std::size_t start = pos_;
    while (pos_ < html_.size() && name_char(html_[pos_])) ++pos_;
    if (pos_ == start) fail(pos_, "name expected");
    return std::string(html_.substr(start, pos_ - start));
  }

  // Expects the cursor on '<' and leaves it just past the element: after the end tag, or after the
  // start tag for a void element. Nesting depth costs stack, one call per level.
  void read_element(Html_Element& element) {
    ++pos_;  // '<'
    if (starts_with("!")) fail(pos_, "comment or declaration");
    element.tag = read_name();
    for (;;) {
      // Remembered to tell whether a blank was skipped: in a="x"b="y" the cursor has not moved
      // before b, which is an error. The same test refuses "<br/>".
      const std::size_t before = pos_;
      skip_blanks();
      if (pos_ >= html_.size()) fail(pos_, "start tag not closed");
      if (html_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (pos_ == before) fail(pos_, "blank expected before an attribute");
      const std::string name = read_name();
      if (element.has(name)) fail(pos_, "attribute " + name + " given twice");
      // Stays empty for an attribute without '=', which is still recorded as present.
      std::string value;
      if (starts_with("=")) {
        ++pos_;
        if (!starts_with("\"")) fail(pos_, "attribute value not in double quotes");
        const std::size_t end = html_.find('"', pos_ + 1);
        if (end == std::string_view::npos) fail(pos_, "attribute value not closed");
        const std::string_view raw = html_.substr(pos_ + 1, end - pos_ - 1);
        // Checked on the raw text, before decoding, so that "&lt;" remains allowed.
        if (raw.find('<') != std::string_view::npos) fail(pos_, "'<' inside an attribute value");
        value = decode(raw, pos_ + 1);
        pos_ = end + 1;
      }
      element.attributes.emplace_back(name, std::move(value));
    }
    if (k_void_elements.contains(element.tag)) return;
    for (;;) {
      const std::size_t lt = html_.find('<', pos_);
      if (lt == std::string_view::npos) fail(pos_, "element " + element.tag + " not closed");
      if (lt > pos_) {
        const std::string_view raw = html_.substr(pos_, lt - pos_);
        if (raw.find('>') != std::string_view::npos) fail(pos_, "'>' in text");
        // Blanks are kept, so a run of white space between two tags becomes a text node of its
        // own.
        element.children.push_back({decode(raw, pos_), nullptr});
      }
      pos_ = lt;
      if (starts_with("</")) {
        pos_ += 2;
        const std::string name = read_name();
        if (name != element.tag) fail(pos_, "</" + name + "> closes <" + element.tag + ">");
        if (!starts_with(">")) fail(pos_, "end tag not closed");
        ++pos_;
        return;
      }
      // '!' is let through so that read_element can report it as a comment or declaration.
      if (pos_ + 1 >= html_.size() ||
          !(std::isalpha(static_cast<unsigned char>(html_[pos_ + 1])) || html_[pos_ + 1] == '!')) {
        fail(pos_, "'<' starts no tag");
      }
      auto child = std::make_unique<Html_Element>();
      read_element(*child);
      element.children.push_back({{}, std::move(child)});
    }
  }

  std::string_view html_;
  std::size_t pos_ = 0;
};

// Adds a child before that child's own descendants, which gives document order; the starting
// element is left out.
void collect(const Html_Element& element, std::vector<const Html_Element*>& out) {
  for (const Html_Node& node : element.children) {
    if (node.element) {
      out.push_back(node.element.get());
      collect(*node.element, out);
    }
  }
}

}  // namespace

// Null means absent; a pointer to an empty string means present without a value. attr() gives ""
// for both.
const std::string* Html_Element::attribute(std::string_view name) const {
  for (const auto& [n, v] : attributes) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::string Html_Element::attr(std::string_view name) const {
  const std::string* v = attribute(name);
  return v ? *v : std::string();
}

// Joins the pieces without separators: <p>a<b>b</b></p> gives "ab".
std::string Html_Element::text() const {
  std::string out;
  for (const Html_Node& node : children) out += node.element ? node.element->text() : node.text;
  return out;
}

std::vector<const Html_Element*> Html_Element::descendants() const {
  std::vector<const Html_Element*> out;
  collect(*this, out);
  return out;
}

std::vector<std::string> Html_Element::classes() const {
  std::vector<std::string> out;
  std::string current;
  // The added blank flushes the last name. Only ' ' separates, and the empty test drops the gaps
  // left by repeated blanks.
  for (char c : attr("class") + " ") {
    if (c == ' ') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

std::vector<const Html_Element*> Html_Document::elements() const {
  std::vector<const Html_Element*> out{&root};
  collect(root, out);
  return out;
}

// Gives the first match in document order; all_by_id shows whether an id is repeated.
const Html_Element* Html_Document::by_id(std::string_view id) const {
  for (const Html_Element* e : elements()) {
    if (const std::string* v = e->attribute("id"); v && *v == id) return e;
  }
  return nullptr;
}

std::vector<const Html_Element*> Html_Document::all_by_id(std::string_view id) const {
  std::vector<const Html_Element*> out;
  for (const Html_Element* e : elements()) {
    if (const std::string* v = e->attribute("id"); v && *v == id) out.push_back(e);
  }
  return out;
}

std::vector<const Html_Element*> Html_Document::by_tag(std::string_view tag) const {
  std::vector<const Html_Element*> out;
  for (const Html_Element* e : elements()) {
    if (e->tag == tag) out.push_back(e);
  }
  return out;
}

Html_Document Parse_Html(std::string_view html) { return Reader(html).read(); }

// The bans on raw '<' and '>' belong to the reader, so both pass unchanged here.
std::string Decode_Html_Text(std::string_view text) { return decode(text, 0); }

}  // namespace tw::test
