// UTF-8 <-> UTF-16 conversion: the block-at-a-time paths must give exactly what
// a plain code-point-at-a-time conversion gives, wherever a run of ASCII ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../src/lib0.hpp"

namespace tarvel::crdt::detail {
namespace {

// Plain reference conversions, one code point at a time.
std::string ref_utf16_to_utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    // The bound on i + 1 is tested before the next unit is read, so a high surrogate at the end of
    // the text falls through to the replacement below. For d83d de00 the sum is 0x10000 + (0x3d <<
    // 10) + 0x200 = 0x1f600, and the extra ++i steps over the low half.
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00u);
      ++i;
    } else if (c >= 0xd800 && c < 0xe000) {
      // Only this one unit is replaced; the next is looked at afresh. So d800 d83d de00 gives
      // U+FFFD and then the intact pair.
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      // U+FFFD itself takes this branch and comes out as ef bf bd, the bytes the surrogate cases
      // expect.
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// A malformed sequence gives one U+FFFD for its lead byte and the
// continuation bytes it took.
std::u16string ref_utf8_to_utf16(std::string_view s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead asks for. 99 marks bytes that cannot lead: 80 to
    // bf, and f8 to ff. The leads c0, c1 and f5 to f7 pass here and are caught by the range check
    // below.
    std::size_t need = b < 0x80 ? 0 : (b & 0xe0) == 0xc0 ? 1 : (b & 0xf0) == 0xe0 ? 2 : (b & 0xf8) == 0xf0 ? 3 : 99;
    if (need == 99) {
      out += u'\xfffd';
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead: 0x1f, 0x0f or 0x07 for one, two or three
    // continuation bytes.
    std::uint32_t cp = need == 0 ? b : b & (0x3fu >> need);
    std::size_t j = 1;
    // Stops at the first byte that is no continuation, without taking it. In e4 c3 a9 the lead e4
    // stands alone and becomes U+FFFD, then c3 a9 is still read as U+00E9.
    while (j <= need && i + j < s.size() && (static_cast<unsigned char>(s[i + j]) & 0xc0) == 0x80)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + j++]) & 0x3fu);
    // The smallest code point each length may encode, indexed by need. Anything lower is overlong:
    // c0 80 decodes to 0, which is below 0x80.
    const std::uint32_t min[] = {0, 0x80, 0x800, 0x10000};
    // Advances before the verdict, so a rejected sequence is consumed whole: e0 80 af gives one
    // U+FFFD, not three.
    i += j;
    if (j != need + 1 || cp < min[need] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) {
      out += u'\xfffd';
    } else if (cp >= 0x10000) {
      // For U+1F600 the remainder is 0xf600: its upper bits 0x3d give d83d, its low ten bits 0x200
      // give de00.
      out += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Counts lead bytes, two for those from f0 up, without validating. On malformed input this can
// differ from the length of the converted text: bf 80 counts 0, yet converts to two U+FFFD. The
// tests therefore compare utf16_length on such input with this function, not with the converted
// size.
std::size_t ref_utf16_length(std::string_view s) {
  std::size_t n = 0;
  // The loop variable must be unsigned: where char is signed, a lead byte such as f0 would be
  // negative and never compare >= 0xf0.
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) n += c >= 0xf0 ? 2 : 1;
  return n;
}

// Into buffers of exactly the promised size, so the sanitizers see any write
// past the end.
std::u16string via_buffer(std::string_view utf8) {
  // One unit per byte is always enough: sequences of one to three bytes give one unit, four bytes
  // give two, and each U+FFFD stands for at least one byte. The text may be shorter, so the
  // returned end pointer sets the length.
  std::vector<char16_t> buf(utf8.size());
  char16_t* end = write_utf16(utf8, buf.data());
  return {buf.data(), static_cast<std::size_t>(end - buf.data())};
}

// Here the size must be exact, not just an upper bound: utf8_size and write_utf8 have to agree on
// every unit, lone surrogates included.
std::string via_buffer(std::u16string_view utf16) {
  std::vector<char> buf(utf8_size(utf16));
  char* end = write_utf8(utf16, buf.data());
  EXPECT_EQ(end, buf.data() + buf.size());
  return {buf.data(), buf.size()};
}

// Holds for well-formed text only. A replaced sequence would not convert back to its original, and
// the length check would not hold for every malformed input.
void expect_both_ways(const std::string& utf8, const std::u16string& utf16) {
  EXPECT_EQ(utf8_to_utf16(utf8), utf16);
  EXPECT_EQ(utf16_to_utf8(utf16), utf8);
  EXPECT_EQ(via_buffer(utf8), utf16);
  EXPECT_EQ(via_buffer(utf16), utf8);
  EXPECT_EQ(utf16_length(utf8), utf16.size());
}

struct Sequence {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Mostly values at the edges of the encoding lengths and on both sides of the surrogate gap, where
// a wrong bound would show. Built on first use and kept, so the returned reference stays valid.
const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> all = {
      {"two bytes", "\xc3\xa9", u"\u00e9"},
      {"two bytes, highest", "\xdf\xbf", u"\u07ff"},
      {"three bytes", "\xe4\xb8\xad", u"\u4e2d"},
      {"three bytes, below surrogates", "\xed\x9f\xbf", u"\ud7ff"},
      {"three bytes, above surrogates", "\xee\x80\x80", u"\ue000"},
      {"three bytes, highest", "\xef\xbf\xbf", u"\uffff"},
      {"four bytes", "\xf0\x9f\x98\x80", u"\U0001f600"},
      {"four bytes, highest", "\xf4\x8f\xbf\xbf", u"\U0010ffff"},
      {"mixed", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", u"\u00e9\u4e2d\U0001f600"},
  };
  return all;
}

TEST(UtfConversion, AsciiRunOfEveryLengthThenMultiByte) {
  for (const auto& seq : sequences()) {
    // Forty-one run lengths put the sequence at every offset within blocks of up to 32 bytes; run
    // 0 also sends the empty string through each conversion.
    for (std::size_t run = 0; run <= 40; ++run) {
      SCOPED_TRACE(std::string(seq.name) + " after " + std::to_string(run) + " ASCII");
      std::string ascii8;
      std::u16string ascii16;
      for (std::size_t i = 0; i < run; ++i) {
        // The characters differ throughout a run of up to 40 ('!' to 'H'), so a block copied twice
        // or to the wrong place changes the result.
        ascii8 += static_cast<char>('!' + i % 90);
        ascii16 += static_cast<char16_t>('!' + i % 90);
      }
      expect_both_ways(ascii8, ascii16);
      expect_both_ways(ascii8 + seq.utf8, ascii16 + seq.utf16);
      // and a long ASCII tail, so the block loops resume after the sequence
      expect_both_ways(ascii8 + seq.utf8 + ascii8 + ascii8, ascii16 + seq.utf16 + ascii16 + ascii16);
    }
  }
}

TEST(UtfConversion, SequencesBackToBackAtEveryAlignment) {
  for (const auto& seq : sequences()) {
    // Twenty copies of a four-byte sequence start only at multiples of four from the first one;
    // the offset moves them to the other alignments.
    for (std::size_t offset = 0; offset < 32; ++offset) {
      SCOPED_TRACE(std::string(seq.name) + " at " + std::to_string(offset));
      std::string utf8(offset, 'x');
      std::u16string utf16(offset, u'x');
      for (int k = 0; k < 20; ++k) utf8 += seq.utf8, utf16 += seq.utf16;
      expect_both_ways(utf8, utf16);
    }
  }
}

TEST(UtfConversion, MalformedUtf8BecomesReplacement) {
  // The z behind many inputs shows that decoding resumes at the right byte. Not being a hex digit,
  // it also ends the \x escape before it.
  const struct {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"lone continuation", "a\x80z", u"a\ufffdz"},
      {"two continuations", "\xbf\x80", u"\ufffd\ufffd"},
      {"bytes that never lead", "\xf8\xfe\xff", u"\ufffd\ufffd\ufffd"},
      {"five-byte lead and its tail", "\xf8\x88\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {"overlong two bytes", "\xc0\x80z", u"\ufffdz"},
      {"overlong three bytes", "\xe0\x80\xafz", u"\ufffdz"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbfz", u"\ufffdz"},
      {"encoded surrogate", "\xed\xa0\x80z", u"\ufffdz"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80z", u"\ufffdz"},
      {"truncated at the end", "ab\xe4\xb8", u"ab\ufffd"},
      {"truncated four bytes at the end", "\xf0\x9f\x98", u"\ufffd"},
      {"truncated before ASCII", "\xe4\xb8z", u"\ufffdz"},
      {"truncated before a lead", "\xe4\xc3\xa9", u"\ufffd\u00e9"},
      {"lead at the very end", "abc\xc3", u"abc\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_to_utf16(c.in), c.out);
    // The reference is held to the same handwritten results, since the random test below relies on
    // it alone.
    EXPECT_EQ(ref_utf8_to_utf16(c.in), c.out);
    EXPECT_EQ(utf16_length(c.in), ref_utf16_length(c.in));
    // the same inside and after long ASCII runs
    for (std::size_t run : {15, 16, 17, 31, 33}) {
      // The lengths lie around 16 and 32. The padding behind also turns a sequence cut off by the
      // end of the text into one cut off by ASCII.
      std::string pad(run, 'p');
      std::u16string pad16(run, u'p');
      EXPECT_EQ(utf8_to_utf16(pad + c.in + pad), pad16 + c.out + pad16) << run;
    }
  }
}

TEST(UtfConversion, LoneSurrogatesBecomeReplacement) {
  const struct {
    const char* name;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"lone high", u"a\xd800z", "a\xef\xbf\xbdz"},
      {"lone low", u"a\xdc00z", "a\xef\xbf\xbdz"},
      {"high at the end", u"ab\xdbff", "ab\xef\xbf\xbd"},
      {"low before high", u"\xdc00\xd800", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"high, then a pair", u"\xd800\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"pair, then a low", u"\xd83d\xde00\xde00", "\xf0\x9f\x98\x80\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_utf8(c.in), c.out);
    EXPECT_EQ(ref_utf16_to_utf8(c.in), c.out);
    // Lengths around 8 and 16 units, and one past 32, so the surrogate falls just before, on and
    // just after such boundaries.
    for (std::size_t run : {7, 8, 9, 15, 16, 17, 33}) {
      std::string pad(run, 'p');
      std::u16string pad16(run, u'p');
      EXPECT_EQ(utf16_to_utf8(pad16 + c.in + pad16), pad + c.out + pad) << run;
    }
  }
}

// Units and bytes drawn so that ASCII runs of all lengths meet every kind of
// sequence, well-formed or not.
TEST(UtfConversion, RandomTextMatchesReference) {
  std::mt19937 rng(20261215);
  // A plain remainder instead of a standard distribution, whose results vary between libraries, so
  // the fixed seed gives the same texts everywhere. n must not be 0.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 400; ++round) {
    std::u16string units;
    std::string bytes;
    std::size_t len = pick(300);
    // The text may overshoot len, as one draw can add up to 39 units.
    while (units.size() < len) {
      switch (pick(8)) {
        case 0:
        case 1:
        case 2:
          for (std::uint32_t k = pick(40); k > 0; --k) units += static_cast<char16_t>(pick(0x80));
          break;
        case 3: units += static_cast<char16_t>(0x80 + pick(0x780)); break;
        case 4: units += static_cast<char16_t>(0x800 + pick(0xf800)); break;  // surrogates included
        case 5: units += static_cast<char16_t>(0xd800 + pick(0x800)); break;
        default: {
          // cp already stands for the code point minus 0x10000, so its two halves are used
          // directly: 0xfffff gives dbff dfff, which is U+10FFFF.
          std::uint32_t cp = pick(0x100000);  // above U+FFFF
          units += static_cast<char16_t>(0xd800 + (cp >> 10));
          units += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        }
      }
    }
    std::string utf8 = ref_utf16_to_utf8(units);
    ASSERT_EQ(utf16_to_utf8(units), utf8);
    ASSERT_EQ(via_buffer(units), utf8);
    // Compared with the reference decoding and not with units, because lone surrogates in units
    // have become U+FFFD by now.
    ASSERT_EQ(utf8_to_utf16(utf8), ref_utf8_to_utf16(utf8));
    ASSERT_EQ(utf16_length(utf8), ref_utf16_length(utf8));

    // UTF-8 with random damage: bytes dropped, flipped or inserted
    std::string damaged = utf8;
    // Up to five changes. An erase can empty the string, and pick(0) would divide by zero, hence
    // the check before each change.
    for (std::uint32_t k = pick(6); k > 0 && !damaged.empty(); --k) {
      std::size_t at = pick(static_cast<std::uint32_t>(damaged.size()));
      switch (pick(3)) {
        case 0: damaged.erase(at, 1); break;
        case 1: damaged[at] = static_cast<char>(pick(256)); break;
        default: damaged.insert(at, 1, static_cast<char>(0x80 + pick(0x80)));
      }
    }
    ASSERT_EQ(utf8_to_utf16(damaged), ref_utf8_to_utf16(damaged));
    ASSERT_EQ(via_buffer(damaged), ref_utf8_to_utf16(damaged));
    ASSERT_EQ(utf16_length(damaged), ref_utf16_length(damaged));
  }
  // and plain random bytes
  for (int round = 0; round < 200; ++round) {
    std::string junk(pick(200), '\0');
    // About one byte in eight is not ASCII, which leaves ASCII runs between the stray bytes.
    for (auto& c : junk) c = static_cast<char>(pick(4) == 0 ? pick(256) : pick(0x80));
    ASSERT_EQ(utf8_to_utf16(junk), ref_utf8_to_utf16(junk));
    ASSERT_EQ(utf16_length(junk), ref_utf16_length(junk));
  }
}

TEST(UtfConversion, LongTextsCrossTheLaneFolding) {
  // utf16_length sums lanes in groups of words; texts longer than a group
  std::string text;
  std::u16string units;
  for (int i = 0; i < 3000; ++i) {
    // Nine bytes for five units: the odd length shifts the pattern by one byte against any word
    // boundary on each repeat.
    text += "ab\xf0\x9f\x98\x80\xe4\xb8\xad";
    units += u"ab\U0001f600\u4e2d";
  }
  expect_both_ways(text, units);
  std::string ascii(5000, 'q');
  EXPECT_EQ(utf16_length(ascii), 5000u);
  std::string fours;
  // Every lead counts two and recurs at each fourth byte, so the counts pile up in the same
  // positions: 8000 bytes, 4000 units.
  for (int i = 0; i < 2000; ++i) fours += "\xf4\x8f\xbf\xbf";
  EXPECT_EQ(utf16_length(fours), 4000u);
}

TEST(UtfConversion, EncoderWritesJsStringsAsTheirUtf8) {
  // The long text has 304 units but 309 bytes in UTF-8, so mistaking one count for the other would
  // show.
  const std::u16string texts[] = {u"", u"plain", std::u16string(300, u'a') + u"\u00e9\U0001f600\xd800", u"\xdc00"};
  for (const auto& t : texts) {
    Encoder direct, via_utf8;
    // A byte written first makes the string start after existing output, not at the beginning of
    // the buffer.
    direct.u8(7);
    via_utf8.u8(7);
    direct.var_string(std::u16string_view(t));
    via_utf8.var_string(ref_utf16_to_utf8(t));
    EXPECT_EQ(direct.take(), via_utf8.take());
  }
}

}  // namespace
}  // namespace tarvel::crdt::detail

TEST(UtfConversion, ValidityIsWhatAFatalDecoderAccepts) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The refused inputs include kinds that the converters above replace with U+FFFD; here one bad
  // sequence makes the whole text invalid. The last case checks that a valid ASCII block does not
  // hide a cut-off tail.
  const Case cases[] = {
      {"", true},
      {"plain ascii, longer than one block", true},
      {"\xd1\x8f\xd0\xb1", true},              // Cyrillic
      {"\xef\xbb\xbf" "bom", true},              // a BOM is text like any other
      {"\xf0\x9f\x98\x80", true},              // U+1F600
      {"\xf4\x8f\xbf\xbf", true},              // U+10FFFF
      {"\xed\x9f\xbf", true},                   // U+D7FF, just below the surrogates
      {"\x80", false},                            // a lone continuation byte
      {"abc\xc3", false},                         // cut short at the end
      {"\xc3\x28", false},                       // a lead byte without its continuation
      {"\xc0\xaf", false},                       // overlong '/'
      {"\xe0\x80\xaf", false},                  // overlong, three bytes
      {"\xed\xa0\x80", false},                  // an encoded high surrogate
      {"\xf4\x90\x80\x80", false},              // beyond U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},          // five-byte form
      {"\xff", false},
      {"12345678\xe2\x82", false},               // cut short after a full ASCII block
  };
  for (const auto& c : cases)
    EXPECT_EQ(tarvel::crdt::detail::valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}
