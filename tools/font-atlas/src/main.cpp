// tarvel_font_atlas <families.json> <output folder>
// Writes the font configuration "fonts.json" and, for every variant of every family, the
// folders "<stem>-sdf" and "<stem>-vector" that the canvas text loads.
#include <fstream>
#include "tarvel/utils/json.hpp"
#include <sstream>

#include "face.hpp"
#include "sdf_writer.hpp"
#include "vector_writer.hpp"

using namespace tarvel::font_atlas;
using nlohmann::json;

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: tarvel_font_atlas <families.json> <output folder>");
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON yields a discarded value. A file that cannot be opened leaves
  // the text empty, which is not valid JSON either, so both cases end in the message below.
  const json manifest = json::parse(text.str(), nullptr, false);
  if (manifest.is_discarded()) fail(std::string("cannot read ") + argv[1]);
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);

  // Declared before the loop so that it outlives each Face opened inside it.
  FreeType ft;
  json fonts = json::array();
  for (const auto& family : manifest.at("families")) {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    for (const auto& r : family.at("charset")) ranges.emplace_back(r.at(0).get<char32_t>(), r.at(1).get<char32_t>());
    json variants = json::object();
    for (const char* name : {"regular", "bold", "italic", "boldItalic"}) {
      // A family may leave out variants; only those present are written and listed in fonts.json.
      if (!family.at("variants").contains(name)) continue;
      const auto& v = family.at("variants").at(name);
      // The stem names the output folders, so two variants sharing one would overwrite each
      // other's atlas.
      const std::string stem = v.at("stem").get<std::string>();
      Face face(ft, v.at("file").get<std::string>());
      const auto chars = present_chars(face.get(), ranges);
      write_sdf_atlas(face.get(), chars, out / (stem + "-sdf"), stem);
      write_vector_atlas(face.get(), chars, out / (stem + "-vector"));
      variants[name] = stem;
    }
    fonts.push_back({{"id", family.at("id")},
                     {"name", family.at("name")},
                     {"variants", variants},
                     {"sdf", true},
                     {"vector", true}});
  }
  // Written after the atlases, so the configuration is reached only once the folders it names have
  // been written.
  write_text(out / "fonts.json", json{{"fonts", fonts}, {"defaultFont", manifest.at("defaultFont")}}.dump(2) + "\n");
  return 0;
}
