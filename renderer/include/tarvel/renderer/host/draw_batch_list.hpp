#pragma once
// A frame's draw batches, shared with the draw-list cache that built them: a
// frame whose draw list did not change hands the stored batches on instead of
// copying them. The list never changes once built; copy it into a vector to
// edit it.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "tarvel/scene/render_records.hpp"

namespace tarvel::renderer {

class DrawBatchList {
public:
  using value_type = scene::DrawBatch;
  using const_iterator = std::vector<scene::DrawBatch>::const_iterator;

  DrawBatchList() = default;
  explicit DrawBatchList(std::vector<scene::DrawBatch> batches)
      : batches_(std::make_shared<const std::vector<scene::DrawBatch>>(std::move(batches))) {}

  const std::vector<scene::DrawBatch>& vector() const { return batches_ ? *batches_ : none(); }
  operator const std::vector<scene::DrawBatch>&() const { return vector(); }
  operator std::span<const scene::DrawBatch>() const { return vector(); }

  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }
  std::size_t size() const { return vector().size(); }
  bool empty() const { return vector().empty(); }
  const scene::DrawBatch& operator[](std::size_t i) const { return vector()[i]; }
  // The storage, the same for every list that shares it.
  const scene::DrawBatch* data() const { return vector().data(); }

private:
  static const std::vector<scene::DrawBatch>& none() {
    static const std::vector<scene::DrawBatch> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<scene::DrawBatch>> batches_;
};

} // namespace tarvel::renderer
