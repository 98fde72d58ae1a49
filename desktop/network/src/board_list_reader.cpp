// A single pass over the board list text straight into the records: no JSON tree is built.
// It accepts exactly the texts the service-body reader accepts (strict JSON, UTF-8 checked,
// at most 127 levels, a finite value for every number) and gives the same records as reading
// the tree would, a repeated key keeping its last value; any fault gives the empty list.
#include <cstring>
#include <string>

#include "tarvel/desktop/network/board_items.hpp"
#include "tarvel/desktop/network/record_readers.hpp"
#include "tarvel/utils/json_scan.hpp"

namespace tarvel::desktop {
namespace {

constexpr int kMaxDepth = 127;

// The fields of one list element, each as its last occurrence left it.
struct ElementFields {
  BoardListItem item;
  bool id_is_string = false;
  bool title_is_string = false;
  bool preview_is_string = false;
  std::string updated_at;
};

enum class Field { None, Id, Title, CreatedAt, UpdatedAt, ProjectId, OwnerId, OwnerName, PreviewUrl, Favorite };

Field field_of(std::string_view key) {
  switch (key.size()) {
    case 2: return key == "id" ? Field::Id : Field::None;
    case 5: return key == "title" ? Field::Title : Field::None;
    case 8: return key == "owner_id" ? Field::OwnerId : Field::None;
    case 10:
      return key == "created_at"   ? Field::CreatedAt
             : key == "updated_at" ? Field::UpdatedAt
             : key == "project_id" ? Field::ProjectId
                                   : Field::None;
    case 11: return key == "preview_url" ? Field::PreviewUrl : key == "is_favorite" ? Field::Favorite : Field::None;
    case 14: return key == "owner_username" ? Field::OwnerName : Field::None;
    default: return Field::None;
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The whole text: the items, or none on any fault.
  std::vector<BoardListItem> read() {
    std::vector<BoardListItem> items;
    p_ = utils::skip_json_bom(p_, end_);
    if (!p_) return {};
    skip_space();
    if (p_ == end_) return {};
    bool ok = false;
    if (*p_ == '[') {
      ok = read_list(items, 1);
    } else if (*p_ == '{') {
      ok = read_wrapper(items);
    } else {
      ok = skip_value(0);
    }
    skip_space();
    if (!ok || p_ != end_) return {};
    return items;
  }

 private:
  void skip_space() { p_ = utils::skip_json_space(p_, end_); }

  bool expect(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // {"boards": [...], ...}: the last "boards" member decides.
  bool read_wrapper(std::vector<BoardListItem>& items) {
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == '}') return ++p_, true;
    for (;;) {
      if (!read_key()) return false;
      skip_space();
      if (key_ == "boards" && p_ != end_ && *p_ == '[') {
        items.clear();
        if (!read_list(items, 2)) return false;
      } else {
        if (key_ == "boards") items.clear();
        if (!skip_value(1)) return false;
      }
      if (!next_member('}')) return false;
      if (p_[-1] == '}') return true;
    }
  }

  // After a member or element: "," (more follow) or the closing bracket.
  bool next_member(char close) {
    skip_space();
    if (p_ == end_) return false;
    const char c = *p_++;
    return c == ',' || c == close;
  }

  // The array of elements at `depth`; each object element read into a record.
  bool read_list(std::vector<BoardListItem>& items, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == ']') return ++p_, true;
    for (;;) {
      skip_space();
      if (p_ != end_ && *p_ == '{') {
        if (!read_element(items, depth + 1)) return false;
      } else if (!skip_value(depth)) {
        return false;
      }
      if (!next_member(']')) return false;
      if (p_[-1] == ']') return true;
    }
  }

  bool read_element(std::vector<BoardListItem>& items, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;
    ElementFields f;
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!read_key()) return false;
      skip_space();
      if (p_ == end_) return false;
      const Field field = field_of(key_);
      const bool is_string = *p_ == '"';
      switch (field) {
        case Field::None: if (!skip_value(depth)) return false; break;
        case Field::Favorite:
          if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
            p_ += 4;
            f.item.favorite = true;
          } else {
            f.item.favorite = false;
            if (!skip_value(depth)) return false;
          }
          break;
        default: {
          std::string& target = field == Field::Id          ? f.item.id
                                : field == Field::Title     ? f.item.title
                                : field == Field::CreatedAt ? f.item.created_at
                                : field == Field::UpdatedAt ? f.updated_at
                                : field == Field::ProjectId ? f.item.project_id
                                : field == Field::OwnerId   ? f.item.owner_id
                                : field == Field::OwnerName ? f.item.owner_name
                                                            : preview_;
          if (is_string) {
            if (!read_string(target)) return false;
          } else {
            target.clear();
            if (!skip_value(depth)) return false;
          }
          if (field == Field::Id) f.id_is_string = is_string;
          if (field == Field::Title) f.title_is_string = is_string;
          if (field == Field::PreviewUrl) f.preview_is_string = is_string;
        }
      }
      if (!next_member('}')) return false;
      if (p_[-1] == '}') break;
    }
    if (!f.id_is_string) return true;
    BoardListItem& b = f.item;
    if (!f.title_is_string || b.title.empty()) b.title = std::string(network::kUntitled);
    b.created_display = network::format_iso_date_dmy(b.created_at);
    b.changed_display = f.updated_at.empty() ? b.created_display : network::format_iso_date_time_dmy(f.updated_at);
    if (f.preview_is_string && !preview_.empty()) b.preview_url = preview_;
    items.push_back(std::move(b));
    return true;
  }

  // A member name and its ":" into key_.
  bool read_key() {
    skip_space();
    if (p_ == end_ || *p_ != '"') return false;
    return read_string(key_) && expect(':');
  }

  // Any value, checked and thrown away; `depth` is that of the container holding it.
  bool skip_value(int depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': return skip_string();
      case '{': {
        if (depth + 1 > kMaxDepth) return false;
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == '}') return ++p_, true;
        for (;;) {
          skip_space();
          if (p_ == end_ || *p_ != '"' || !skip_string() || !expect(':') || !skip_value(depth + 1)) return false;
          if (!next_member('}')) return false;
          if (p_[-1] == '}') return true;
        }
      }
      case '[': {
        if (depth + 1 > kMaxDepth) return false;
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == ']') return ++p_, true;
        for (;;) {
          if (!skip_value(depth + 1)) return false;
          if (!next_member(']')) return false;
          if (p_[-1] == ']') return true;
        }
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return skip_number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  bool skip_number() {
    const char* next = utils::scan_json_number(p_, end_, nullptr);
    if (!next) return false;
    p_ = next;
    return true;
  }

  // The string at p_ (its opening quote) decoded into `out`, or only checked when null.
  bool scan_string(std::string* out) {
    const char* next = utils::scan_json_string(p_, end_, out);
    if (!next) return false;
    p_ = next;
    return true;
  }

  bool read_string(std::string& out) { return scan_string(&out); }
  bool skip_string() { return scan_string(nullptr); }

  const char* p_;
  const char* end_;
  std::string key_;
  std::string preview_;
};

}  // namespace

std::vector<BoardListItem> board_items_from_text(std::string_view text) { return Reader(text).read(); }

}  // namespace tarvel::desktop
