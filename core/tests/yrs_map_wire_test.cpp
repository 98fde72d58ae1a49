/*
 * Tests the decoder for a buffer of length-prefixed update frames against a small encoder written
 * here. body_of lays out one frame, framed puts the length in front, and encode joins the results;
 * header builds bodies whose length fields may lie. Fixed cases pin each error text, and a random
 * test edits encoded buffers and checks that whatever still decodes encodes back to the same
 * bytes. The encoder must follow any change of the format, or these checks compare against the
 * wrong layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tarvel/core/yrs_map/wire.hpp"

namespace {

using tarvel::core::yrs_map::decode_update_frames;
using tarvel::core::yrs_map::UpdateFrame;
using Bytes = std::vector<std::uint8_t>;

// Appends the low `bytes` bytes of v, highest first, and drops any bits above them: put_be(out,
// 42, 8) adds seven zero bytes and then 0x2A. At most 8 bytes may be asked for, since a shift of
// 64 or more is undefined.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The fixed part is 21 bytes: version 1, then 8 for seq, 4 for header_value, 4 for the id length
// and 4 for the update length. The id and the update follow without separators. A negative seq is
// written in two's complement, so -5 ends in 0xFB after seven 0xFF bytes.
Bytes body_of(const UpdateFrame& f) {
  Bytes body{1};
  put_be(body, static_cast<std::uint64_t>(f.seq), 8);
  put_be(body, f.header_value, 4);
  put_be(body, f.client_event_id.size(), 4);
  put_be(body, f.update_bytes.size(), 4);
  body.insert(body.end(), f.client_event_id.begin(), f.client_event_id.end());
  body.insert(body.end(), f.update_bytes.begin(), f.update_bytes.end());
  return body;
}

// The prefix counts the body alone, not its own four bytes: a 21-byte body gets 00 00 00 15.
Bytes framed(const Bytes& body) {
  Bytes out(4 + body.size());
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body.size() >> (8 * (3 - i)));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// There is no frame count and no end mark, so an empty list encodes to an empty buffer.
Bytes encode(const std::vector<UpdateFrame>& frames) {
  Bytes out;
  for (const auto& f : frames) {
    const Bytes one = framed(body_of(f));
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 21-byte header with free g and n.
Bytes header(std::uint8_t version, std::uint64_t g, std::uint64_t n) {
  Bytes body{version};
  put_be(body, 42, 8);
  put_be(body, 7, 4);
  put_be(body, g, 4);
  put_be(body, n, 4);
  return body;
}

const UpdateFrame kA{"evt-1", {0x01, 0x02, 0x03}, 42, 7};
// Takes the edges at once: empty id, empty update, a negative seq and the largest 32-bit
// header_value.
const UpdateFrame kB{"", {}, -5, 0xFFFFFFFF};

TEST(UpdateFrames, DecodesFramesInOrder) {
  // Empty input is a valid list of no frames, not a truncated one.
  EXPECT_TRUE(decode_update_frames({})->empty());

  const auto two = decode_update_frames(encode({kA, kB}));
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(*two, (std::vector<UpdateFrame>{kA, kB}));

  // Fields are big-endian; a zero byte inside a valid id is kept.
  Bytes body = header(1, 3, 1);
  // With g = 3 the id is a, NUL, b, and with n = 1 the update is the single byte 0x99. The
  // expected string below needs its explicit length 3, or it would stop at the NUL.
  body.insert(body.end(), {'a', 0, 'b', 0x99});
  const auto one = decode_update_frames(framed(body));
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->at(0).seq, 42);
  EXPECT_EQ(one->at(0).header_value, 7u);
  EXPECT_EQ(one->at(0).client_event_id, std::string("a\0b", 3));
  EXPECT_EQ(one->at(0).update_bytes, Bytes{0x99});

  // Minimal body: 21 bytes, empty id, empty update.
  const auto empty = decode_update_frames(framed(header(1, 0, 0)));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->at(0).client_event_id, "");
  EXPECT_TRUE(empty->at(0).update_bytes.empty());
}

TEST(UpdateFrames, ReportsEachFault) {
  const Bytes valid = encode({kA});
  Bytes body_plus_one = body_of(kA);
  body_plus_one.push_back(0);
  Bytes bad_id = header(1, 2, 0);
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 can't continue one. The lengths agree (g = 2, n
  // = 0), so only the text check can refuse this frame.
  bad_id.insert(bad_id.end(), {0xC3, 0x28});
  // Each input is meant to break one rule. The 20-byte body is filled with 1, so its version is
  // right and only its length is wrong. For g = 0xFFFFFFFF and n = 1, a 32-bit sum 21 + g + n
  // wraps to 21 and would match the 21-byte body, so the decoder has to add in a wider type. In
  // the last case the two good frames are lost with the bad third.
  const struct {
    const char* name;
    Bytes input;
    const char* error;
  } cases[] = {
      {"one byte", {0}, "truncated frame length"},
      {"three bytes", {0, 0, 0}, "truncated frame length"},
      {"bytes after a whole frame", cat({valid, {0, 0}}), "truncated frame length"},
      {"length promises more", cat({{0, 0, 0, 30}, header(1, 0, 0)}), "truncated frame body"},
      {"length near 2^32", cat({{0xFF, 0xFF, 0xFF, 0xFF}, header(1, 0, 0)}), "truncated frame body"},
      {"zero length", {0, 0, 0, 0}, "invalid update envelope version/length"},
      {"20-byte body", framed(Bytes(20, 1)), "invalid update envelope version/length"},
      {"version 2", framed(header(2, 0, 0)), "invalid update envelope version/length"},
      {"version 0", framed(header(0, 0, 0)), "invalid update envelope version/length"},
      {"one trailing byte in the body", framed(body_plus_one), "update envelope length mismatch"},
      {"body shorter than g + n", framed(header(1, 1, 0)), "update envelope length mismatch"},
      {"g and n of 2^32-1 do not wrap", framed(header(1, 0xFFFFFFFF, 0xFFFFFFFF)), "update envelope length mismatch"},
      {"g wraps only in 32 bits", framed(cat({header(1, 0xFFFFFFFF, 1)})), "update envelope length mismatch"},
      {"id not UTF-8", framed(bad_id), "client_event_id is not UTF-8"},
      {"third frame bad, two good discarded", cat({valid, valid, framed(header(9, 0, 0))}),
       "invalid update envelope version/length"},
  };
  for (const auto& c : cases) {
    const auto got = decode_update_frames(c.input);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

TEST(UpdateFrames, MutatedBuffersDecodeToThemselvesOrFailCleanly) {
  // The format has one encoding per frame list, so anything that decodes must re-encode to the
  // exact input; anything else must fail with one of the five texts.
  const std::set<std::string> texts = {"truncated frame length", "truncated frame body",
                                       "invalid update envelope version/length", "update envelope length mismatch",
                                       "client_event_id is not UTF-8"};
  std::mt19937 rng(20261215);
  auto random_frame = [&] {
    UpdateFrame f;
    const char* ids[] = {"", "c1", "доска", "x\xF0\x9F\x98\x80"};
    f.client_event_id = ids[rng() % 4];
    f.update_bytes.resize(rng() % 12);
    for (auto& b : f.update_bytes) b = static_cast<std::uint8_t>(rng());
    // The generator yields 32 bits per call, so two calls fill seq, and about half the values are
    // negative.
    f.seq = static_cast<std::int64_t>((std::uint64_t{rng()} << 32) | rng());
    f.header_value = static_cast<std::uint32_t>(rng());
    return f;
  };
  int decoded = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<UpdateFrame> frames(rng() % 4);
    for (auto& f : frames) f = random_frame();
    Bytes buf = encode(frames);
    const int edits = static_cast<int>(rng() % 3);
    // The emptiness test matters because an edit may cut the buffer to nothing, and the next rng()
    // % buf.size() would then divide by zero.
    for (int e = 0; e < edits && !buf.empty(); ++e) {
      const std::size_t at = rng() % buf.size();
      switch (rng() % 4) {
        case 0: buf[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: buf.resize(at); break;
        case 2: buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        // Overwriting with 0xFF can inflate a length field, but it changes nothing where the byte
        // already is 0xFF.
        default: buf[at] = 0xFF; break;
      }
    }
    const auto got = decode_update_frames(buf);
    if (got) {
      ++decoded;
      EXPECT_EQ(encode(*got), buf);
      // An edited buffer may still decode, for example after a flipped bit in seq, but to other
      // frames; only untouched input must give back the original list.
      if (edits == 0) {
        EXPECT_EQ(*got, frames);
      }
    } else {
      EXPECT_TRUE(texts.count(got.error())) << got.error();
    }
  }
  // About a third of the 4000 rounds make no edit, some 1333, so a decoder that refused good input
  // would miss this bound.
  EXPECT_GT(decoded, 1000);
}

}  // namespace
