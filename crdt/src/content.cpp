/*
 * Builds, reads, splits, joins, copies and frees the payload of a Content. kind_ says what the
 * payload is, and for strings and value lists aux_ says how it is held: inline in bytes_, or
 * behind a pointer kept at kWord. The factories pick the form, so value(), write_any_values(),
 * clone() and release() must know the same set of forms, and a new one has to be added to them
 * together.
 */
#include "content.hpp"

#include <algorithm>
#include <new>

#include "any_codec.hpp"
#include "lib0.hpp"

namespace tarvel::crdt::detail {

namespace {

// A long string: its capacity, then the units.
struct StrBlock {
  // Room in units; the length in use is kept in the Content, at kSize.
  std::uint32_t cap;
  std::uint32_t unused;
  char16_t* units() { return reinterpret_cast<char16_t*>(this + 1); }
};

// cap counts units, not bytes, and the units are left unset. The raw allocation pairs with the
// operator delete in free_block.
StrBlock* new_block(std::size_t cap) {
  void* p = ::operator new(sizeof(StrBlock) + cap * sizeof(char16_t));
  auto* b = static_cast<StrBlock*>(p);
  b->cap = static_cast<std::uint32_t>(cap);
  b->unused = 0;
  return b;
}

void free_block(StrBlock* b) { ::operator delete(b); }

// An array of numbers (a point, a size, a stroke's coordinates): its count, then the doubles,
// in one block rather than an Any per number.
struct NumberBlock {
  std::uint64_t count;
  double* values() { return reinterpret_cast<double*>(this + 1); }
};

// Each element must be a Number, since as_number() is read without a test; any_one() asks
// all_numbers() first.
NumberBlock* new_numbers(const AnyArray& numbers) {
  void* p = ::operator new(sizeof(NumberBlock) + numbers.size() * sizeof(double));
  auto* b = static_cast<NumberBlock*>(p);
  b->count = numbers.size();
  for (std::size_t i = 0; i < numbers.size(); ++i) b->values()[i] = *numbers[i].as_number();
  return b;
}

// The doubles sit right behind the count, so a single memcpy takes both.
NumberBlock* copy_numbers(NumberBlock* from) {
  const std::size_t bytes = sizeof(NumberBlock) + from->count * sizeof(double);
  void* p = ::operator new(bytes);
  std::memcpy(p, from, bytes);
  return static_cast<NumberBlock*>(p);
}

Any numbers_value(NumberBlock* b) {
  AnyArray out;
  out.reserve(b->count);
  for (std::size_t i = 0; i < b->count; ++i) out.emplace_back(b->values()[i]);
  return Any(std::move(out));
}

// An empty array gives false, so any_one() keeps it as a plain Any.
bool all_numbers(const Any& value) {
  const AnyArray* a = value.as_array();
  return a != nullptr && !a->empty() &&
         std::ranges::all_of(*a, [](const Any& x) { return x.kind() == Any::Kind::Number; });
}

}  // namespace

Content Content::deleted(std::uint64_t len) {
  Content c;
  c.set_deleted(len);
  return c;
}

Content Content::string(std::u16string_view s) {
  Content c;
  c.kind_ = ContentKind::String;
  c.aux_ = 0;
  c.assign_str(s);
  return c;
}

Content Content::string_from_utf8(std::string_view s) {
  // UTF-8 never gives more units than bytes, so 64 units are enough for 64 bytes.
  if (s.size() <= 64) {  // short texts (most items, any script) go through the stack
    char16_t units[64];
    return string({units, static_cast<std::size_t>(write_utf16(s, units) - units)});
  }
  unsigned char any = 0;  // a plain OR, so that the check runs a block at a time
  for (unsigned char ch : s) any |= ch;
  if (any & 0x80) return string(utf8_to_utf16(s));
  // The text is now known to be ASCII, where one byte is one unit. The length is thus fixed before
  // anything is written, and the units go straight to their final place without a string in
  // between.
  Content c;
  c.kind_ = ContentKind::String;
  char16_t* out;
  if (s.size() <= kInline) {
    c.aux_ = static_cast<std::uint8_t>(s.size());
    out = reinterpret_cast<char16_t*>(c.bytes_);
  } else {
    StrBlock* b = new_block(s.size());
    c.store<StrBlock*>(kWord, b);
    c.store<std::uint32_t>(kSize, static_cast<std::uint32_t>(s.size()));
    c.aux_ = kHeap;
    out = b->units();
  }
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  return c;
}

// The pointer is borrowed: release() does not free the branch, and clone() shares it.
Content Content::type(Branch* b) {
  Content c;
  c.kind_ = ContentKind::Type;
  c.store<Branch*>(kWord, b);
  return c;
}

Content Content::json(std::vector<Any> values) { return boxed<std::vector<Any>>(ContentKind::Json, std::move(values)); }
// One value takes a form chosen by any_one(); none or several stay a list. json() keeps a list
// even for one value.
Content Content::any(std::vector<Any> values) {
  if (values.size() == 1) return any_one(std::move(values[0]));
  return boxed<std::vector<Any>>(ContentKind::Any, std::move(values));
}

Content Content::any_one(Any value) {
  Content c;
  c.kind_ = ContentKind::Any;
  switch (value.kind()) {
    case Any::Kind::Number:
      c.aux_ = kNumber;
      c.store<double>(kWord, *value.as_number());
      return c;
    case Any::Kind::Bool:
      c.aux_ = kBool;
      c.bytes_[kWord] = *value.as_bool() ? 1 : 0;
      return c;
    case Any::Kind::Null: c.aux_ = kNull; return c;
    case Any::Kind::Undefined: c.aux_ = kUndefined; return c;
    case Any::Kind::String:
      // The text stays UTF-8, with its length in the first byte: "hi" is stored as 2, 'h', 'i'.
      // Longer strings go on to the heap Any at the end.
      if (const std::string& t = *value.as_string(); t.size() <= kShortTextMax) {
        c.aux_ = kShortText;
        c.bytes_[0] = static_cast<unsigned char>(t.size());
        if (!t.empty()) std::memcpy(c.bytes_ + 1, t.data(), t.size());
        return c;
      }
      break;
    default:
      // An array such as [1.5, 2] becomes one block of doubles; mixed arrays, maps and big
      // integers go on to the heap Any.
      if (all_numbers(value)) {
        c.aux_ = kNumbers;
        c.store<NumberBlock*>(kWord, new_numbers(*value.as_array()));
        return c;
      }
      break;
  }
  c.aux_ = kOne;
  c.store<Any*>(kWord, new Any(std::move(value)));
  return c;
}

// i matters for a list only, since the other forms hold one value. The default branch is the short
// text, so a form without its own case would be misread as one.
Any Content::value(std::size_t i) const {
  switch (aux_) {
    case kList: return list()[i];
    case kOne: return *load<Any*>(kWord);
    case kNumbers: return numbers_value(load<NumberBlock*>(kWord));
    case kNumber: return Any(load<double>(kWord));
    case kBool: return Any(bytes_[kWord] != 0);
    case kNull: return Any(nullptr);
    case kUndefined: return Any(Undefined{});
    default: return Any(std::string_view(reinterpret_cast<const char*>(bytes_ + 1), bytes_[0]));
  }
}

// Writes the values from index from onward, with no count in front. The compact forms must give
// the same bytes as write_any would for value(0), but get there without building an Any.
void Content::write_any_values(Encoder& e, std::size_t from) const {
  if (aux_ == kList) {
    const std::vector<Any>& v = list();
    for (std::size_t i = from; i < v.size(); ++i) write_any(e, v[i]);
    return;
  }
  // A single value has index 0, so a later start leaves nothing to write.
  if (from > 0) return;
  switch (aux_) {
    case kOne: write_any(e, *load<Any*>(kWord)); break;
    case kNumbers: {  // as write_any writes the array
      NumberBlock* b = load<NumberBlock*>(kWord);
      e.u8(117);
      e.var_uint(b->count);
      for (std::size_t i = 0; i < b->count; ++i) write_any_number(e, b->values()[i]);
      break;
    }
    case kNumber: write_any_number(e, load<double>(kWord)); break;
    case kBool: e.u8(bytes_[kWord] != 0 ? 120 : 121); break;
    case kNull: e.u8(126); break;
    case kUndefined: e.u8(127); break;
    default:
      e.u8(119);
      e.var_string(std::string_view(reinterpret_cast<const char*>(bytes_ + 1), bytes_[0]));
  }
}

// Moves a list or heap Any out but leaves aux_ and the pointer as they were, so release() still
// finds the emptied holder to free.
std::vector<Any> Content::take_values() {
  if (aux_ == kList) return std::move(*load<std::vector<Any>*>(kWord));
  std::vector<Any> v;
  if (aux_ == kOne) v.push_back(std::move(*load<Any*>(kWord)));
  else v.push_back(value(0));
  return v;
}
Content Content::binary(Binary data) { return boxed<Binary>(ContentKind::Binary, std::move(data)); }
Content Content::embed(Any value) { return boxed<Any>(ContentKind::Embed, std::move(value)); }
Content Content::format(std::string key, Any value) {
  return boxed<ContentFormat>(ContentKind::Format, std::move(key), std::move(value));
}
Content Content::doc(std::string guid, Any opts) {
  return boxed<ContentDoc>(ContentKind::Doc, std::move(guid), std::move(opts));
}

// Frees each form the way it was made: raw blocks with operator delete, boxed values with delete.
// The fields are not reset, so a second call on the same content would free the block again.
void Content::release() {
  switch (kind_) {
    case ContentKind::String:
      if (heap_str()) free_block(load<StrBlock*>(kWord));
      break;
    case ContentKind::Json:
    case ContentKind::Any:
      if (aux_ == kList) delete load<std::vector<Any>*>(kWord);
      else if (aux_ == kOne) delete load<Any*>(kWord);
      else if (aux_ == kNumbers) ::operator delete(load<NumberBlock*>(kWord));
      break;
    case ContentKind::Binary: delete load<Binary*>(kWord); break;
    case ContentKind::Embed: delete load<Any*>(kWord); break;
    case ContentKind::Format: delete load<ContentFormat*>(kWord); break;
    case ContentKind::Doc: delete load<ContentDoc*>(kWord); break;
    case ContentKind::Deleted:
    case ContentKind::Type: break;
  }
}

// For an inline string the pointer leads into this object, so it holds only while the object stays
// in place and unchanged.
const char16_t* Content::str_data() const {
  if (heap_str()) return load<StrBlock*>(kWord)->units();
  return reinterpret_cast<const char16_t*>(bytes_);
}

// Replaces the units of a string content (which holds no block).
void Content::assign_str(std::u16string_view s) {
  if (s.size() <= kInline) {
    aux_ = static_cast<std::uint8_t>(s.size());
    if (!s.empty()) std::memcpy(bytes_, s.data(), s.size() * sizeof(char16_t));
    return;
  }
  StrBlock* b = new_block(s.size());
  std::memcpy(b->units(), s.data(), s.size() * sizeof(char16_t));
  store<StrBlock*>(kWord, b);
  store<std::uint32_t>(kSize, static_cast<std::uint32_t>(s.size()));
  aux_ = kHeap;
}

void Content::append_str(std::u16string_view s) {
  std::size_t n = str_size();
  std::size_t total = n + s.size();
  // A string already in a block stays there, even if a split has left it short enough to be
  // inline.
  if (!heap_str() && total <= kInline) {
    std::memcpy(bytes_ + n * sizeof(char16_t), s.data(), s.size() * sizeof(char16_t));
    aux_ = static_cast<std::uint8_t>(total);
    return;
  }
  StrBlock* b = heap_str() ? load<StrBlock*>(kWord) : nullptr;
  // With 100 units in a full block and one added, the new block has room for max(101, 200) = 200,
  // so the next 99 single units need no allocation.
  if (!b || b->cap < total) {
    // typing appends a unit at a time: grow geometrically
    StrBlock* nb = new_block(std::max<std::size_t>(total, 2 * n));
    // The copy comes first because str_data() still reads the old place; freeing the old block or
    // storing the new pointer earlier would lose the units.
    std::memcpy(nb->units(), str_data(), n * sizeof(char16_t));
    if (b) free_block(b);
    b = nb;
    store<StrBlock*>(kWord, b);
    aux_ = kHeap;
  }
  std::memcpy(b->units() + n, s.data(), s.size() * sizeof(char16_t));
  store<std::uint32_t>(kSize, static_cast<std::uint32_t>(total));
}

// Keeps the part before offset here and returns the rest. offset must not exceed the length.
Content Content::split(std::uint64_t offset) {
  switch (kind_) {
    case ContentKind::Deleted: {
      // The rest is worked out before the stored length is overwritten: 10 split at 4 returns 6
      // and keeps 4.
      Content r = deleted(deleted_len() - offset);
      store<std::uint64_t>(kWord, offset);
      return r;
    }
    case ContentKind::String: {
      // The right part is copied before the left is cut. A heap string then only lowers its size
      // and keeps its block.
      Content r = string(str().substr(offset));
      char16_t* left = str_data_mut();
      if (heap_str()) store<std::uint32_t>(kSize, static_cast<std::uint32_t>(offset));
      else aux_ = static_cast<std::uint8_t>(offset);
      // never leave half a surrogate pair on either side
      if (offset > 0 && left[offset - 1] >= 0xd800 && left[offset - 1] <= 0xdbff) {
        // Splitting U+1F600 (d83d de00) at 1 turns both halves into U+FFFD, so the two lengths
        // still add up to the old one.
        left[offset - 1] = u'\xfffd';
        if (r.str_size() > 0) r.str_data_mut()[0] = u'\xfffd';
      }
      return r;
    }
    case ContentKind::Json:
    case ContentKind::Any: {
      if (aux_ != kList) return clone();  // one value: not splittable
      auto& v = *load<std::vector<Any>*>(kWord);
      std::vector<Any> rest(std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(offset)),
                            std::make_move_iterator(v.end()));
      // Drops the moved-from values. The left side stays a list even with one value, while any()
      // may give the right side a compact form.
      v.resize(offset);
      return kind_ == ContentKind::Json ? json(std::move(rest)) : any(std::move(rest));
    }
    default: return clone();  // not splittable (length 1)
  }
}

// On false nothing has changed; on true this content holds both parts in order.
bool Content::merge(Content& right) {
  if (kind_ != right.kind_) return false;
  switch (kind_) {
    case ContentKind::Deleted: store<std::uint64_t>(kWord, deleted_len() + right.deleted_len()); return true;
    case ContentKind::String: append_str(right.str()); return true;
    case ContentKind::Json:
    case ContentKind::Any: {
      // take_values() evens out the forms: the number 1 joined with the list 2, 3 becomes a list
      // of three.
      std::vector<Any> a = take_values();
      std::vector<Any> b = right.take_values();
      a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
      ContentKind k = kind_;
      *this = boxed<std::vector<Any>>(k, std::move(a));
      right = any(std::move(b));  // emptied: what is left of it is not read again
      return true;
    }
    default: return false;
  }
}

Content Content::clone() const {
  switch (kind_) {
    case ContentKind::Deleted: return deleted(deleted_len());
    // Copies just the units in use, so spare room is not carried over and a short string in a
    // block becomes inline again.
    case ContentKind::String: return string(str());
    case ContentKind::Json:
    case ContentKind::Any: {
      if (aux_ == kList) return boxed<std::vector<Any>>(kind_, list());
      if (aux_ == kOne) return any_one(*load<Any*>(kWord));
      Content c;
      if (aux_ == kNumbers) {
        c.kind_ = kind_;
        c.aux_ = kNumbers;
        // The block has one owner, so the copy needs its own; sharing the pointer would have
        // release() free it twice.
        c.store<NumberBlock*>(kWord, copy_numbers(load<NumberBlock*>(kWord)));
        return c;
      }
      std::memcpy(static_cast<void*>(&c), this, sizeof(Content));  // inline: nothing behind a pointer
      return c;
    }
    case ContentKind::Binary: return binary(binary());
    case ContentKind::Embed: return embed(embed());
    case ContentKind::Format: return format(format().key, format().value);
    case ContentKind::Type: return type(type());
    case ContentKind::Doc: return doc(doc().guid, doc().opts);
  }
  return {};
}

}  // namespace tarvel::crdt::detail
