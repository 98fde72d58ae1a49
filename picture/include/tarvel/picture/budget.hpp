#pragma once
// One board's budget for every picture a peer can name (images, card faces, video posters,
// favicons, icon atlases): what their textures hold in texels, and in bytes what they hold
// anywhere, loads in flight counted. The board makes one and hands it to every plugin that
// draws pictures; each picture holds a lease of its cost for as long as it keeps it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tarvel::picture {

struct PictureCost {
  std::uint64_t pixels = 0;  // texels of the textures
  std::uint64_t bytes = 0;   // every byte: textures, decoded and downloaded buffers
  friend bool operator==(const PictureCost&, const PictureCost&) = default;
};

// The figures of one board: 24 Mi texels (96 MiB at four bytes each, a 4096 × 4096 photo with
// its levels), and 144 MiB in all, which leaves full textures 48 MiB for the levels still
// waiting for the device and the loads in flight.
inline constexpr PictureCost kBoardPictureBudget{std::uint64_t{24} << 20, std::uint64_t{144} << 20};
// A picture that would be held smaller than this is not held: its placeholder is drawn.
inline constexpr std::uint64_t kMinPicturePixels = 64 * 64;

// The cost of an RGBA8 texture of `texels` texels.
constexpr PictureCost rgba_cost(std::uint64_t texels) { return {texels, texels * 4}; }
// Texels of a w × h level 0 and its `levels` − 1 halvings (rounding down, at least 1).
std::uint64_t level_texels(std::uint32_t width, std::uint32_t height, std::uint32_t levels);

inline constexpr std::string_view kBudgetLogTarget = "tarvel_picture::budget";
// The most a download is given before its size is known.
inline constexpr std::uint64_t kDownloadRoomBytes = std::uint64_t{8} << 20;

class PictureBudget : public std::enable_shared_from_this<PictureBudget> {
 public:
  // Held until the last copy goes; null when the cost does not fit.
  using Lease = std::shared_ptr<const void>;
  explicit PictureBudget(PictureCost total = kBoardPictureBudget) : total_(total) {}

  PictureCost total() const { return total_; }
  // What the leases hold, the room a load is handing to its picture's leases counted once.
  PictureCost held() const;
  PictureCost room() const;
  // Taken on any thread; the budget must be owned by a shared_ptr. `own`: what the caller holds
  // under leases it gives back as soon as this one is taken, counted as room, so that a load
  // hands its room to what it keeps without another load taking it in between.
  Lease take(PictureCost cost, PictureCost own = {});
  // A lease whose giving back is not counted in returns(): room a load keeps only while it
  // reads, so that a load refused after it gives nothing back that would start loads again.
  Lease take_quietly(PictureCost cost);
  // A picture was drawn smaller or as its placeholder: the first time, one warning for the board.
  void note_cut();
  bool cut() const { return cut_.load(); }
  // Grows with every lease given back, a load's own included: a picture cut earlier may fit now.
  std::uint64_t returns() const { return returns_.load(); }

 private:
  Lease take_counted(PictureCost cost, PictureCost own, bool counted);

  PictureCost total_;
  std::atomic<std::uint64_t> pixels_{0}, bytes_{0}, returns_{0};
  // Bytes over the total that a take counted as the taker's own room: counted twice until the
  // taker gives that room back (the next leases given back end it).
  std::atomic<std::uint64_t> handing_{0};
  std::atomic<bool> cut_{false};
};

// A file of unknown size is read under a lease taken before it is read, so that loads in
// parallel cannot pass the budget with files they have not weighed yet: the room a download
// is given (kDownloadRoomBytes, at most an eighth of the budget's bytes); none without it.
std::uint64_t download_room_bytes(const PictureBudget& budget);
PictureBudget::Lease take_download_room(PictureBudget& budget);
// Once read: the room grown to the file's size; false, the room given back, when that does not fit.
bool fit_download(PictureBudget& budget, PictureBudget::Lease& room, std::uint64_t size);

}  // namespace tarvel::picture
