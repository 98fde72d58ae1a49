// Seeds for the pdf fuzz targets: the pages of the fixture PDF as the converter writes them,
// the hostile pages, and page components written by our own writer.
#include <unistd.h>

#include <filesystem>

#include "tarvel/utils/json.hpp"

#include "pdf_fixtures.hpp"
#include "seed_corpus.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pdf/page.hpp"

using namespace tarvel;

namespace {

// Returns false if the PDF could not be made, but the hostile pages are added even then. The
// process id in the directory name keeps runs at the same time apart.
bool write_pages(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_pdf_page_svg");
  const auto dir = std::filesystem::temp_directory_path() / ("tarvel-pdf-seeds-" + std::to_string(::getpid()));
  const auto pdf = pdf_fixture::make_pdf(dir, pdf_fixture::solid_png(8, 8, 0x80FF0080u),
                                         pdf_fixture::solid_png(8, 8, 0x00FF00FFu));
  bool ok = pdf.has_value();
  if (pdf)
    for (const auto& page : pdf_fixture::convert_to_svg(*pdf)) corpus.add(page);
  // Removed only once the conversion loop is done with the PDF, and also when making it failed.
  std::filesystem::remove_all(dir);
  for (const auto& page : pdf_fixture::hostile_pages()) corpus.add(page);
  return ok && corpus.ok();
}

bool write_components(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_pdf_page_component");
  core::World world;
  const auto factory = plugin_pdf::make_pdf_page_factory();
  const auto e = world.spawn_empty_entity();
  // nlohmann reads a braced list as an object only if each element is a pair starting with a
  // string, so the outer list becomes an object and {2.0, 1.0} an array.
  const nlohmann::json page = {{"type", "pdf.page"},      {"svgUrl", "/boards/b/pdf/d/pages/1.svg"},
                               {"docId", "d"},            {"pageIndex", 0},
                               {"pageCount", 3},          {"urlTemplate", "/boards/b/pdf/d/pages/{n}.svg"},
                               {"width", 612.0},          {"height", 792.0},
                               {"rotation", 0.5},         {"scale", {2.0, 1.0}},
                               {"zIndex", 4}};
  (void)factory->insert_from_json(world, e, page);
  // The seed is what the factory writes back from the entity, not the literal above.
  if (auto written = factory->to_json(world, e)) corpus.add(written->dump());
  // Unlike the object above, this one has snake_case keys and a position; the next has no type.
  corpus.add(nlohmann::json{{"type", "pdf.page"}, {"svg_url", "p.svg"}, {"doc_id", "x"}, {"position", {1, 2}}}.dump());
  corpus.add(nlohmann::json{{"pageIndex", 3}, {"svgUrl", "q.svg"}}.dump());
  return corpus.ok();
}

// Stops at the first failure: without the pages, no components are written.
bool write_all(const std::filesystem::path& root) { return write_pages(root) && write_components(root); }

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_all); }
