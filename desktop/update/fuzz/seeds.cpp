// Seeds for the web embed input (iframe snippets and addresses of every form the editor reads)
// and for the clipboard payload (payloads as the copy writes them, the array form, the refusals).
#include "seed_corpus.hpp"

namespace {

// Fills one seed folder per fuzz target under the given root and answers true only if both corpora
// report ok. The first set holds addresses and iframe markup, the second clipboard payloads, well
// formed and malformed. The function is handed to seed_main, which main uses as its whole body.
bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_embed_input");
  // A hex escape swallows every hex digit after it, so the character following \xBC must not be
  // 0-9 or a-f; here it is "=" and "n".
  for (const char* input : {
           "youtube.com/watch?v=abc",
           "https://m.youtube.com/watch?feature=x&v=a%2Fb%25c",
           "https://youtu.be/xyz/more?t=10",
           "https://www.youtube.com/embed/e1?start=3",
           "https://vimeo.com/channels/123456",
           "https://user:pw@www.Example.com:443/a/../b?q=1#f",
           "http://[2001:db8:0:0:1:0:0:1]:8080/%2e%2E/y?\xC3\xBC=<>#`x`",
           "http://0x7f.1/./x",
           "HTTP:\\\\m\xC3\xBCnchen.de\\b\\s",
           "localhost:3000",
           "<IFRAME WIDTH=5 SRC='https://www.youtube.com/embed/Cap'></IFRAME>",
           "<iframe data-src=\"https://a.test/\" src=\"https://b.test/p?x=1&amp;y=2\">",
           "<iframe srcset=\"x\" src=&#x68;ttps://c.test/>",
           "<iframe src=//player.test/v/1 width=1>",
           "<iframe src=\"javascript:alert(1)\">",
       })
    corpus.add(input);

  tarvel::fuzz::SeedCorpus clipboard(root, "fuzz_clipboard_payload");
  // The second list's parent names 4294967296 (2^32, too big for 32 bits), which is also the first
  // source, so the link stays inside the payload.
  clipboard.add(R"({"schema_version":1,"components":[[{"type":"transform","position":[1,2],"rotation":0,"scale":[1,1]},)"
             R"({"type":"shape","shape":"rect","size":[24,24]}],[{"type":"parent","entity":4294967296}]],)"
             R"("source_entities":[4294967296,4294967297],"selected_sources":[4294967296],)"
             R"("follower_leader_sources":[null,4294967296],"center":[12,2],"groups":[[0,1]]})");
  clipboard.add(R"([1,[[{"type":"transform","x":1}]],[7],null,null,[2,3],[[0,5]]])");
  clipboard.add(R"({"schema_version":2,"components":[],"source_entities":[],"center":[0,0],"groups":[]})");
  clipboard.add(R"({"schema_version":1,"components":[[{"type":5}]],"source_entities":[1],"center":[0,0],"groups":[]})");
  clipboard.add(R"({"schema_version":1,"components":[[{"type":"x","s":"\u00e9\ud83d\ude00\n","n":[-0,1.5e3,-1,18446744073709551616]}]],)"
             R"("source_entities":[-0],"center":[1e-400,2],"groups":[],"schema_version":1})");
  // Deep nesting that is never closed.
  clipboard.add("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[");
  return corpus.ok() && clipboard.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
