// Seeds for the web embed input: iframe snippets and addresses of every form the editor reads.
#include "seed_corpus.hpp"

namespace {

bool write_seeds(const std::filesystem::path& root) {
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_embed_input");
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
  return corpus.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
